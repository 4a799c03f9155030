#pragma once
// The state of the host stand-in, shared by its source files.
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "c4d_baselist.h"
#include "c4d_bitmap.h"
#include "host_stub.h"

class BaseDocument;
class CommandData;
class CustomDataTypeClass;
class CustomGuiData;

namespace host_stub::detail {

// A registered node class: what the host allocates for a node of that type.
struct PluginClass {
  std::string kind;
  DataAllocator* allocator = nullptr;
  // The name of the class's description resource.
  std::string description;
};

struct LibraryEntry {
  C4DLibrary* table = nullptr;
  Int32 version = 0;
  Int32 size = 0;
};

struct HostState {
  Int32 version = 26000;
  Int32 api_version = 26000;
  VERSIONTYPE app_type = VERSIONTYPE::STUDIO;
  std::string plugin_path;
  BaseContainer machine_info;
  BaseContainer world;
  std::map<Int32, std::string> resources;
  std::map<Int32, LibraryEntry> libraries;
  std::map<Int32, PluginClass> classes;
  std::set<std::pair<std::string, Int32>> failing_registrations;
  std::multiset<std::string> failing_next;
  std::set<Int32> missing_icons;
  std::map<Int32, std::unique_ptr<BaseBitmap>> icons;
  std::vector<Registration> registrations;
  std::vector<std::unique_ptr<CommandData>> commands;
  std::vector<std::unique_ptr<CustomDataTypeClass>> data_types;
  std::vector<std::unique_ptr<CustomGuiData>> guis;
  std::vector<std::string> console;
  std::vector<MessageBoxRecord> message_boxes;
  std::deque<GEMB_R> message_box_answers;
  std::vector<FileSelectRecord> file_selects;
  std::deque<std::string> file_select_answers;
  std::vector<SavedDocument> saved_documents;
  bool write_saved_documents = false;
  std::vector<std::unique_ptr<BaseDocument>> documents;
  BaseDocument* active_document = nullptr;
  int event_adds = 0;
  Entry entry = nullptr;
  bool loaded = false;
  std::set<const BaseList2D*> live_nodes;
  // Description resources by name: the parameters each one lists.
  std::map<std::string, std::vector<Int32>> descriptions;
  std::vector<Int32> default_messages;
  bool default_message_answer = true;
};

// Made on first use, never destroyed (nodes may go during static
// destruction).
HostState& state();
const PluginClass* plugin_class(Int32 type);
// Takes one injected failure of `what`; true when there was one.
bool take_failure(const std::string& what);
// Records a registration; false (and nothing registered) when it is to fail.
bool record(Registration r);
// Records a registration that the host refuses; false.
bool refuse(Registration r);
BaseDocument* active_document();
void adopt_document(BaseDocument* doc);
// While a document is cloned on this thread, the copies of its nodes are
// noted in the clone, so that links into the source find the copies.
void begin_document_copy(BaseDocument* clone);
void end_document_copy();
void note_copy(const BaseList2D* source, BaseList2D* copy);

}  // namespace host_stub::detail

// Inserts `node` after `pred`, or first under `parent` when there is none.
void insert_into(GeListNode* node, GeListNode* parent, GeListNode* pred);
