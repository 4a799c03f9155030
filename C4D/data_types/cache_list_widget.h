#pragma once
// The cache-list widget of the attribute manager: the base folder and the
// alternate base folder with their browse buttons, the cache folders that
// the base folder holds with their sizes, and the buttons that create,
// rename and remove a cache folder. Its value is a copy of the container's
// cache-list parameter, which reaches the container through the notice
// every command sends the widget's parent.
#include <cstdint>
#include <string>

#include "C4D/data_types/cache_list.h"
#include "c4d.h"

// Gadgets of the widget.
enum : Int32 {
  kClBaseField = 1000,
  kClAlternateField = 1001,
  kClList = 1002,
  kClNewButton = 1003,
  kClRenameButton = 1004,
  kClRemoveButton = 1005,
  kClBaseBrowse = 1006,
  kClAlternateBrowse = 1007,
  kClAlternateLabel = 1008,
  kClGroup = 100010,
  kClRowGroup = 100011,
  kClButtonGroup = 100012,
};

// The bytes of the regular files directly inside `folder` (subfolders not
// counted; entries that cannot be queried skipped). Never throws: a failure
// is logged and the sum so far returned.
uint64_t sum_file_sizes(const std::string& folder);

// True when the folder may not be renamed or removed: it holds the cache
// lock "CacheLock.lck", or a running simulation of the simulation window
// reads or writes it.
bool cache_folder_in_use(const std::string& folder);
// The cache folder of the container that the simulation window's running
// simulation works on (empty when the container has none); false when no
// simulation runs. Defined by the simulation window.
bool running_simulation_cache_dir(std::string& dir);

class CacheListGui : public iCustomGui {
 public:
  CacheListGui(const BaseContainer& settings, CustomGuiData* plugin);

  Bool CreateLayout() override;
  Bool InitValues() override;
  // Gadgets 1000 to 1007; every handled command ends with the value notice
  // to the parent. False for other ids and when a file-system error
  // escaped the command.
  Bool Command(Int32 id, const BaseContainer& msg) override;
  void CustomGuiRedraw() override;
  // Takes a cache-list value (type 1024587) and refreshes; false for any
  // other value.
  Bool SetData(const TriState<GeData>& tristate) override;
  TriState<GeData> GetData() override;

  // Refills the two text fields, the list of cache folders of the base
  // folder and the states of the rename and remove buttons from the value.
  void updateCacheList();

  const CacheList& value() const { return value_; }
  const SimpleListView& list() const { return list_; }

 private:
  bool command(Int32 id, const BaseContainer& msg);
  void on_selection();
  void rename_selected();
  void remove_selected();
  void choose_base();
  void choose_alternate_base();
  // The cache folder of the one selected row, when it is the value's cache
  // folder directly inside the resolved base folder and no run or lock
  // holds it; otherwise empty (a refusal is shown under `caption`).
  std::string selected_folder(const char* caption, const char* verb);
  // The column 0 text of the first selected row; empty without a selection.
  std::string first_selected_name() const;
  Bool value_notice(const BaseContainer& msg);

  SimpleListView list_;
  BaseContainer settings_;
  CacheList value_;
};

// The class of the widget (custom GUI 1024585).
class CacheListGuiData : public CustomGuiData {
 public:
  Int32 GetId() override { return kCacheListGuiId; }
  iCustomGui* Alloc(const BaseContainer& settings) override { return new CacheListGui(settings, this); }
  void Free(iCustomGui* gui) override { delete gui; }
  const char* GetResourceSym() override { return "VLX_CACHE_LIST"; }
  Int32 GetResourceDataType(Int32*& table) override;
};
