/*
 * Answers a plug-in's process-level calls from the shared state() record. Version, path and
 * machine queries return its fields, while message boxes and file selections log the request and
 * take the next queued answer. GeResource::Init fills the string table that GeLoadString reads,
 * and libraries and icons are looked up by id. EventAdd goes through the core message queue, so
 * dialogs hear of it at a later loop turn.
 */
#include "c4d_general.h"

#include <fstream>
#include <vector>

#include "c4d_bitmap.h"
#include "c4d_gedialog.h"
#include "host_state.h"

using host_stub::detail::state;

Int32 GetC4DVersion() { return state().version; }

VERSIONTYPE GeGetVersionType() { return state().app_type; }

BaseContainer GetMachineFeatures(MACHINEFEATURESTYPE type) {
  return type == MACHINEFEATURESTYPE::SYSTEM ? state().machine_info : BaseContainer();
}

BaseContainer* GetWorldContainerInstance() { return &state().world; }

Filename GeGetPluginPath() { return Filename(state().plugin_path.c_str()); }

GeResource g_resource;

Bool GeResource::Init() { return Init(GeGetPluginPath()); }

Bool GeResource::Init(const Filename& path) {
  std::ifstream in((path + Filename("res/strings.txt")).GetUtf8());
  if (!in) return false;
  std::map<Int32, std::string> table;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t open = line.find('"');
    const size_t close = line.rfind('"');
    // The text runs from the first quote to the last, so inner quotes need no escape: 12 "say
    // "hi"" gives say "hi". A line with a single quote has close equal to open and is skipped.
    if (open == std::string::npos || close <= open) continue;
    try {
      // stol throws when the line has no leading number or one out of range, and the line is then
      // skipped. A repeated id keeps the last text.
      table[Int32(std::stol(line.substr(0, open)))] = line.substr(open + 1, close - open - 1);
    } catch (...) {
    }
  }
  // Replaced only after reading, so a missing file leaves the earlier strings in place.
  state().resources = std::move(table);
  return true;
}

String GeResource::LoadString(Int32 id) const {
  auto it = state().resources.find(id);
  return it == state().resources.end() ? String() : String::FromUtf8(it->second);
}

String GeLoadString(Int32 id) { return g_resource.LoadString(id); }

void EventAdd(EVENT) {
  ++state().event_adds;
  SpecialEventAdd(EVMSG_CHANGE);
}

GEMB_R GeOutString(const String& str, GEMB flags) {
  auto& s = state();
  s.message_boxes.push_back({str.GetUtf8(), flags});
  // Without a queued answer the box returns OK, whatever buttons the flags ask for.
  if (s.message_box_answers.empty()) return GEMB_R::V_OK;
  const GEMB_R r = s.message_box_answers.front();
  s.message_box_answers.pop_front();
  return r;
}

Bool Filename::FileSelect(FILESELECTTYPE, FILESELECT, const String& title) {
  auto& s = state();
  s.file_selects.push_back({title.GetUtf8(), path_});
  // No queued answer acts as a cancel: path_ stays as it was.
  if (s.file_select_answers.empty()) return false;
  path_ = s.file_select_answers.front();
  s.file_select_answers.pop_front();
  return true;
}

namespace {

// Every table a plug-in installed. The host keeps them for the life of the
// process (the plug-in never frees one), also past a reset of the stand-in
// between tests.
std::vector<C4DLibrary*>& kept_tables() {
  static auto* tables = new std::vector<C4DLibrary*>;
  return *tables;
}

}  // namespace

Bool InstallLibrary(Int32 id, C4DLibrary* lib, Int32 version, Int32 size) {
  host_stub::Registration r;
  r.kind = "library";
  r.id = id;
  r.extra = {{"version", version}, {"size", size}};
  const bool valid = lib && size >= Int32(sizeof(C4DLibrary)) && !state().libraries.count(id);
  if (!valid) return host_stub::detail::refuse(r);
  if (!host_stub::detail::record(r)) return false;
  // The table's header is written only once the installation is accepted.
  lib->size = size;
  lib->version = version;
  state().libraries[id] = {lib, version, size};
  kept_tables().push_back(lib);
  return true;
}

C4DLibrary* CheckLib(Int32 id, Int32 offset, C4DLibrary** cache) {
  auto it = state().libraries.find(id);
  // A table installed with size 24 satisfies offset 24 but not 32. A miss also writes null to the
  // cache.
  C4DLibrary* lib = it != state().libraries.end() && it->second.size >= offset ? it->second.table : nullptr;
  if (cache) *cache = lib;
  return lib;
}

Bool GetIcon(Int32 id, IconData* data) {
  auto& s = state();
  if (!data || s.missing_icons.count(id)) return false;
  // The bitmap is made at the first request and stays owned by the state; IconData only borrows
  // it.
  std::unique_ptr<BaseBitmap>& bmp = s.icons[id];
  if (!bmp) {
    bmp = std::make_unique<BaseBitmap>();
    bmp->Init(32, 32);
    bmp->source_ = Filename(("icon:" + std::to_string(id)).c_str());
  }
  *data = IconData{bmp.get(), 0, 0, 32, 32};
  return true;
}
