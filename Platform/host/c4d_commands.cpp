/*
 * Keeps plug-in commands by id and runs them on the active document, logs the calls made through
 * CallCommand, and holds plug-in storage in memory. note_command fills the registry; CallCommand
 * and the host_stub functions look ids up there, and an id without an entry runs nothing.
 * Everything sits in one shared state object, which reset_commands empties.
 */
#include "c4d_commands.h"

#include <cstring>
#include <map>
#include <vector>

#include "c4d_basedocument.h"
#include "c4d_plugin.h"
#include "host_gui_stub.h"

namespace host_stub::detail {
namespace {

struct CommandState {
  // The host owns the command objects (HostState::commands); these are
  // their ids.
  std::map<Int32, CommandData*> by_id;
  std::vector<CalledCommand> called;
  std::map<Int32, std::vector<char>> storage;
};

CommandState& commands() {
  static CommandState* s = new CommandState;
  return *s;
}

// The host's layout data handed to RestoreLayout.
int g_layout_data = 0;

}  // namespace

void note_command(Int32 id, CommandData* command) { commands().by_id[id] = command; }

void reset_commands() {
  CommandState& s = commands();
  s.by_id.clear();
  s.called.clear();
  s.storage.clear();
}

}  // namespace host_stub::detail

namespace hd = host_stub::detail;

void CallCommand(Int32 id, Int32 sub_id) {
  // Recorded before the lookup, so ids without a registered command are logged too, and a command
  // that calls another one appears ahead of it.
  hd::commands().called.push_back({id, sub_id});
  if (CommandData* c = host_stub::command(id)) c->Execute(GetActiveDocument(), nullptr);
}

Bool WritePluginInfo(Int32 plugin_id, const void* buffer, Int32 size) {
  if (!buffer || size < 0) return false;
  const char* bytes = static_cast<const char*>(buffer);
  // Replaces the earlier value whole, its length included.
  hd::commands().storage[plugin_id].assign(bytes, bytes + size);
  return true;
}

Bool ReadPluginInfo(Int32 plugin_id, void* buffer, Int32 size) {
  auto& storage = hd::commands().storage;
  auto it = storage.find(plugin_id);
  // The size has to match exactly: after a write of 8 bytes, a read of 4 answers false and leaves
  // the buffer untouched.
  if (!buffer || it == storage.end() || Int32(it->second.size()) != size) return false;
  std::memcpy(buffer, it->second.data(), size_t(size));
  return true;
}

namespace host_stub {

CommandData* command(Int32 id) {
  auto& by_id = detail::commands().by_id;
  auto it = by_id.find(id);
  return it == by_id.end() ? nullptr : it->second;
}

// False for an unknown id as well as for an Execute that answers false. Unlike CallCommand, this
// leaves no entry in the log.
bool execute_command(Int32 id) {
  CommandData* c = command(id);
  return c && c->Execute(GetActiveDocument(), nullptr);
}

Int32 command_state(Int32 id) {
  CommandData* c = command(id);
  return c ? c->GetState(GetActiveDocument(), nullptr) : 0;
}

bool restore_layout(Int32 id) {
  CommandData* c = command(id);
  return c && c->RestoreLayout(&detail::g_layout_data);
}

const std::vector<CalledCommand>& called_commands() { return detail::commands().called; }

std::vector<char> plugin_info(Int32 id) {
  auto& storage = detail::commands().storage;
  auto it = storage.find(id);
  return it == storage.end() ? std::vector<char>() : it->second;
}

}  // namespace host_stub
