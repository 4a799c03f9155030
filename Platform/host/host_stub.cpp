#include "host_stub.h"

#include <gtk/gtk.h>
#include <sys/utsname.h>

#include <cstdint>
#include <thread>

#include "c4d_basedocument.h"
#include "c4d_console.h"
#include "c4d_plugin.h"
#include "c4d_plugin_main.h"
#include "host_gui_stub.h"
#include "host_state.h"
#include "host_widget_stub.h"
#include "host_window.h"

namespace host_stub {
namespace detail {

HostState& state() {
  static HostState* s = new HostState;
  return *s;
}

const PluginClass* plugin_class(Int32 type) {
  auto it = state().classes.find(type);
  // Map entries do not move, so the pointer survives later insertions and ends when its entry is
  // erased, as reset does.
  return it == state().classes.end() ? nullptr : &it->second;
}

bool take_failure(const std::string& what) {
  auto it = state().failing_next.find(what);
  if (it == state().failing_next.end()) return false;
  // Erasing by iterator removes one entry; erasing by value would drop all equal ones. Two
  // fail_next("clone") calls therefore make two takes succeed.
  state().failing_next.erase(it);
  return true;
}

bool record(Registration r) {
  // The lookup does not use the entry up: a kind and id set to fail keeps failing until reset. The
  // result is stored before the copy, so the record shows it too.
  r.ok = !state().failing_registrations.count({r.kind, r.id});
  state().registrations.push_back(r);
  return r.ok;
}

bool refuse(Registration r) {
  r.ok = false;
  state().registrations.push_back(std::move(r));
  return false;
}

BaseDocument* active_document() {
  HostState& s = state();
  // After reset there is no document yet; the first call here creates it, and adopt_document makes
  // it active because none is.
  if (!s.active_document) adopt_document(BaseDocument::Alloc());
  return s.active_document;
}

void adopt_document(BaseDocument* doc) {
  if (!doc) return;
  // The list takes ownership, so the caller must not free the document. The first one adopted
  // becomes active; later ones leave the active one alone.
  state().documents.emplace_back(doc);
  if (!state().active_document) state().active_document = doc;
}

namespace {
// One per thread, so a clone on one thread does not pick up nodes copied on another. Null outside
// a clone, which turns note_copy into a no-op.
thread_local BaseDocument* g_copying_into = nullptr;
}

void begin_document_copy(BaseDocument* clone) { g_copying_into = clone; }
void end_document_copy() { g_copying_into = nullptr; }

void note_copy(const BaseList2D* source, BaseList2D* copy) {
  if (g_copying_into) g_copying_into->record_copy(source, copy);
}

namespace {
void fill_machine_info(BaseContainer& bc) {
  struct utsname u;
  // On failure the container is left as it was, without these three entries.
  if (uname(&u) != 0) return;
  bc.SetString(2000, String(u.sysname));
  bc.SetString(2001, String(u.release));
  bc.SetString(2002, String(u.machine));
}
}  // namespace

}  // namespace detail

using detail::state;

void reset() {
  detail::HostState& s = state();
  // Cleared before the documents are destroyed, so it does not point at a freed one.
  s.active_document = nullptr;
  s.documents.clear();
  s.commands.clear();
  s.data_types.clear();
  s.guis.clear();
  s.classes.clear();
  s.libraries.clear();
  s.registrations.clear();
  s.failing_registrations.clear();
  s.failing_next.clear();
  s.missing_icons.clear();
  s.resources.clear();
  s.console.clear();
  s.message_boxes.clear();
  s.message_box_answers.clear();
  s.file_selects.clear();
  s.file_select_answers.clear();
  s.saved_documents.clear();
  s.write_saved_documents = false;
  s.event_adds = 0;
  s.descriptions.clear();
  s.default_messages.clear();
  s.default_message_answer = true;
  s.version = 26000;
  s.api_version = 26000;
  s.app_type = VERSIONTYPE::STUDIO;
  s.plugin_path.clear();
  s.machine_info = BaseContainer();
  s.world = BaseContainer();
  // Has to follow the assignment of the empty container, which would wipe these entries.
  detail::fill_machine_info(s.machine_info);
  s.entry = nullptr;
  s.loaded = false;
  set_console_capture([](const std::string& line) { state().console.push_back(line); });
  detail::reset_gui();
  detail::reset_widgets();
}

void set_version(Int32 version) { state().version = version; }
void set_api_version(Int32 version) { state().api_version = version; }
void set_application_type(VERSIONTYPE type) { state().app_type = type; }
void set_plugin_path(const std::string& path) { state().plugin_path = path; }
BaseContainer& machine_info() { return state().machine_info; }
void set_resource_string(Int32 id, const std::string& text) { state().resources[id] = text; }
void remove_resource_string(Int32 id) { state().resources.erase(id); }

// Only missing ids are stored, so an icon counts as available until it is marked otherwise.
void set_icon_available(Int32 id, bool available) {
  if (available)
    state().missing_icons.erase(id);
  else
    state().missing_icons.insert(id);
}

void fail_registration(const std::string& kind, Int32 id) { state().failing_registrations.insert({kind, id}); }
void fail_next(const std::string& what) { state().failing_next.insert(what); }
void answer_message_box(GEMB_R answer) { state().message_box_answers.push_back(answer); }
void answer_file_select(const std::string& path) { state().file_select_answers.push_back(path); }
void write_saved_documents(bool on) { state().write_saved_documents = on; }

void define_description(const std::string& name, const std::vector<Int32>& parameters) {
  state().descriptions[name] = parameters;
}
const std::vector<Int32>& default_messages() { return state().default_messages; }
void set_default_message_answer(bool answer) { state().default_message_answer = answer; }

// These references follow the live records: later activity extends them and reset empties them.
// Copy what must outlast that.
const std::vector<Registration>& registrations() { return state().registrations; }
const std::vector<std::string>& console() { return state().console; }
const std::vector<MessageBoxRecord>& message_boxes() { return state().message_boxes; }
const std::vector<FileSelectRecord>& file_selects() { return state().file_selects; }
const std::vector<SavedDocument>& saved_documents() { return state().saved_documents; }
int event_adds() { return state().event_adds; }

C4DLibrary* installed_library(Int32 id) {
  auto it = state().libraries.find(id);
  return it == state().libraries.end() ? nullptr : it->second.table;
}

bool load_plugin(Entry entry) {
  detail::HostState& s = state();
  s.entry = entry;
  // The version travels as the pointer's own value, not as an address: 26000 is passed as a
  // pointer of value 26000. A null entry short-circuits to not loaded.
  s.loaded = entry && entry(C4DPL_INIT_VERSION, reinterpret_cast<void*>(intptr_t(s.api_version)), nullptr, nullptr) != 0;
  return s.loaded;
}

// The result does not change the loaded flag, so messages still reach the entry after a start that
// returned 0.
bool start_plugin() { return state().loaded && state().entry(C4DPL_INIT, nullptr, nullptr, nullptr) != 0; }

bool send_plugin_message(Int32 id, void* data) {
  return state().loaded && state().entry(C4DPL_MESSAGE, reinterpret_cast<void*>(intptr_t(id)), data, nullptr) != 0;
}

void end_plugin() {
  if (state().loaded) state().entry(C4DPL_END, nullptr, nullptr, nullptr);
}

// The cap of 1000 iterations keeps a source that is always ready from holding the loop forever.
// The dialogs' turn runs once per call, even when nothing was pending.
void pump_events() {
  // The toolkit shares the platform's main loop; a wake from another thread
  // arrives here as a pending source of the default main context.
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  detail::run_gui_turn();
}

bool run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump_events();
    // Checked after a pump and before the deadline, so a timeout of 0 still gets one full turn and
    // one check.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // Yields between turns, so other threads can make progress and the wait does not spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace host_stub

GdkWindow* GetHostMainWindow() {
  static GtkWidget* window = nullptr;
  static bool tried = false;
  if (!tried) {
    // Set before the outcome is known, so a failed toolkit start is not retried and later calls
    // return null.
    tried = true;
    if (gtk_init_check(nullptr, nullptr)) {
      window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(window), "Host");
      // Showing a toplevel realizes it; until then gtk_widget_get_window would return null.
      gtk_widget_show(window);
    }
  }
  return window ? gtk_widget_get_window(window) : nullptr;
}
