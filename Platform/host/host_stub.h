#pragma once
// The host application of this build, seen from its driver: the stand-in
// of the host that loads the plug-in, calls its entry routine on the host's
// main thread (the thread that drives it), runs the host loop that pumps the
// windowing toolkit's pending events, and records what the plug-in asked of
// it: registrations, console lines, message boxes, redraw events, saved
// documents. Tests drive it like the host would and read the records.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "c4d_general.h"

class BaseDocument;

namespace host_stub {

// One registration call, whether it succeeded or not. `kind` is one of
// "command", "object", "tag", "videopost", "datatype", "customgui",
// "preferences", "opgroup", "operator", "library"; `icon` is the file the
// icon bitmap was loaded from (empty: no icon, or an empty bitmap).
// `extra` holds what only some kinds pass: "disk_level", "priority",
// "parent", "sort", "class", "group", "owner", "version", "size".
struct Registration {
  std::string kind;
  Int32 id = 0;
  std::string name;
  Int32 info = 0;
  std::string description;
  std::string help;
  std::string icon;
  std::map<std::string, Int64> extra;
  bool ok = false;
};

struct MessageBoxRecord {
  std::string text;
  GEMB flags = GEMB::OK;
};

struct FileSelectRecord {
  std::string title;
  std::string start;
};

struct SavedDocument {
  BaseDocument* doc = nullptr;
  std::string path;
};

// A fresh host: version 26000, API 26000, a user-interface host, no
// plug-in path, resources, libraries, registrations or records, empty world
// preferences, one empty active document, console lines captured.
void reset();

void set_version(Int32 version);
void set_api_version(Int32 version);
void set_application_type(VERSIONTYPE type);
void set_plugin_path(const std::string& path);
// The system description of GetMachineFeatures (filled from the machine).
BaseContainer& machine_info();
// Resource strings, as if read by the plug-in's resource initialisation
// (which reloads them from the file); set after it to override.
void set_resource_string(Int32 id, const std::string& text);
void remove_resource_string(Int32 id);
void set_icon_available(Int32 id, bool available);

// The registration of that kind and id fails (is recorded, nothing is
// registered, the data object is freed).
void fail_registration(const std::string& kind, Int32 id);
// The next such host operation fails: "clone" (document clone), "bitmap"
// (bitmap initialisation).
void fail_next(const std::string& what);
// Answers of the next host message boxes (default V_OK) and folder choosers
// (default: cancelled).
void answer_message_box(GEMB_R answer);
void answer_file_select(const std::string& path);
// Whether SaveDocument also writes the document's file as the host does:
// opened by its path for writing (a link there followed, a pipe waited
// on, a file there emptied, its other names too) and the scene written.
// Off after reset: a save is only recorded.
void write_saved_documents(bool on);
// The bytes such a save writes.
inline constexpr const char* kSavedDocumentText = "host scene file\n";

const std::vector<Registration>& registrations();
const std::vector<std::string>& console();
const std::vector<MessageBoxRecord>& message_boxes();
const std::vector<FileSelectRecord>& file_selects();
const std::vector<SavedDocument>& saved_documents();
int event_adds();
// The library installed under `id`, or null.
C4DLibrary* installed_library(Int32 id);

// The plug-in's exported entry routine (see c4d_plugin_main.h).
using Entry = Int32 (*)(Int32 action, void* p1, void* p2, void* p3);
// Loads the plug-in: asks the entry whether it accepts the host's API
// version. The other calls do nothing (and return false) unless it did.
bool load_plugin(Entry entry);
bool start_plugin();
bool send_plugin_message(Int32 id, void* data = nullptr);
void end_plugin();

// A description resource of that name (as a plug-in's resource files would
// hold it): the parameters it lists, each an entry without properties.
void define_description(const std::string& name, const std::vector<Int32>& parameters);

// The node messages that reached the host's default handling, in order, and
// the answer that handling gives (true after reset).
const std::vector<Int32>& default_messages();
void set_default_message_answer(bool answer);

// The host loop: handles what is pending in the main loop (the toolkit's
// events among it) without waiting.
void pump_events();
// Pumps until `done` is true (true) or the time is over (false).
bool run_loop_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace host_stub
