// The cache-list widget: layout, value exchange, the refresh of the list of
// cache folders, the commands, and the registration of the value's data
// type with the widget.
#include "C4D/data_types/cache_list_widget.h"

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>

#include "C4D/common/fluid_container_view.h"
#include "C4D/common/plugin_registration.h"
#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache.h"
#include "Core/ui/host_main_window.h"
#include "Core/util/exception.h"
#include "Core/util/folder_removal.h"
#include "Core/util/logger.h"
#include "Core/util/string_util.h"

namespace fs = boost::filesystem;

namespace {

// Resource strings of the widget.
enum : Int32 {
  kChooseFolderTitle = 10014,
  kNewText = 10052,
  kRenameText = 10053,
  kRemoveText = 10054,
  kBrowseText = 10055,
  kRemoveCaption = 10056,
  kRemoveQuestion = 10057,
  kAlternateLabelText = 10141,
};

constexpr const char* kUpdateFailed = "Exception during CacheListGui::updateCacheList: ";
constexpr const char* kCommandFailed = "Exception during CacheListGui::Command: ";
constexpr const char* kSumFailed = "Exception during sum_file_sizes: ";
constexpr const char* kSumUnknown = "Unknown exception during sum_file_sizes";
constexpr const char* kRenameCaption = "Failed to rename cache folder";
constexpr const char* kRemoveFailedCaption = "Failed to remove cache folder";
constexpr const char* kRedraw = "CacheListGui::CustomGuiRedraw()";

// The largest row id a selection range is read up to.
constexpr Int32 kMaxRows = 1 << 30;

String res(Int32 id) { return GeLoadString(id); }
std::string res_utf8(Int32 id) { return GeLoadString(id).GetUtf8(); }

// Lexically normalised (normal_path).
fs::path normal_form(const fs::path& p) { return fs::path(normal_path(p.string())); }

// Two folders match when their normalised paths are equal element by element, so "/a/b/" and
// "/a/./b" are the same. The comparison is lexical and never asks the disk. An empty path matches
// nothing, not even another empty one, because "no folder" must not count as a folder in use.
bool same_folder(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && normal_form(a).compare(normal_form(b)) == 0;
}

}  // namespace

// Adds up the regular files directly inside the folder, without descending: files of 100 and 50
// bytes beside a subfolder give 150. It doesn't throw on a folder it can't read; it logs the
// failure and returns what it had summed so far, so one bad cache folder can't abort the listing
// in updateCacheList.
uint64_t sum_file_sizes(const std::string& folder) {
  uint64_t sum = 0;
  try {
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
      // The error code keeps an entry that vanishes or can't be queried from throwing: it is
      // skipped and the sum goes on.
      boost::system::error_code ec;
      const fs::file_status st = it->status(ec);
      if (ec || !fs::is_regular_file(st)) continue;
      const uintmax_t size = fs::file_size(it->path(), ec);
      // On failure file_size returns the largest uintmax_t, which would wrap the sum, so the size
      // counts only without an error.
      if (!ec) sum += uint64_t(size);
    }
  } catch (const std::exception& e) {
    vlx::log_message(std::string(kSumFailed) + e.what(), vlx::LogLevel::Error);
  } catch (...) {
    vlx::log_message(kSumUnknown, vlx::LogLevel::Error);
  }
  return sum;
}

// The lock file decides first; after that the folder is compared with the running simulation's
// cache folder and its "_upres" neighbour. The running folder is normalised before the suffix is
// added, so "/c/Cache 001/" gives "/c/Cache 001_upres" and not a child named "_upres". The test
// for an empty folder text is needed there because the suffix alone would make a non-empty path.
bool cache_folder_in_use(const std::string& folder) {
  boost::system::error_code ec;
  // symlink_status looks at the entry itself, so a link under the lock's name counts as a lock
  // even when it leads nowhere.
  if (fs::exists(fs::symlink_status(fs::path(folder) / vlx::SimulationCache::kLockFileName, ec))) return true;
  std::string dir;
  if (!running_simulation_cache_dir(dir)) return false;
  // An up-resolution reads the cache folder and writes beside it.
  return same_folder(dir, folder) || (!dir.empty() && same_folder(normal_form(dir).string() + "_upres", folder));
}

// --- The widget --------------------------------------------------------------------

CacheListGui::CacheListGui(const BaseContainer& settings, CustomGuiData* plugin)
    : iCustomGui(settings, plugin), settings_(settings) {}

Bool CacheListGui::CreateLayout() {
  GroupBegin(kClGroup, BFH_SCALEFIT | BFV_SCALEFIT, 1, 2, String(), 0);
  GroupBegin(kClRowGroup, BFH_SCALEFIT | BFV_SCALEFIT, 2, 1, String(), 3);
  AddEditText(kClBaseField, BFH_SCALEFIT, 0, 0, 0);
  AddButton(kClBaseBrowse, 0, 0, 0, res(kBrowseText));
  GroupEnd();
  GroupBegin(kClRowGroup, BFH_SCALEFIT | BFV_SCALEFIT, 3, 1, String(), 3);
  AddStaticText(kClAlternateLabel, BFH_LEFT, 0, 0, res(kAlternateLabelText));
  AddEditText(kClAlternateField, BFH_SCALEFIT, 0, 0, 0);
  AddButton(kClAlternateBrowse, 0, 0, 0, res(kBrowseText));
  GroupEnd();
  AddListView(kClList, BFH_SCALEFIT, 0, 80);
  GroupBegin(kClButtonGroup, BFH_SCALEFIT | BFV_SCALEFIT, 3, 1, String(), 3);
  AddButton(kClNewButton, BFH_SCALEFIT, 0, 0, res(kNewText));
  AddButton(kClRenameButton, BFH_SCALEFIT, 0, 0, res(kRenameText));
  AddButton(kClRemoveButton, BFH_SCALEFIT, 0, 0, res(kRemoveText));
  GroupEnd();
  GroupEnd();
  // The list view object binds to the gadget made by AddListView above, so it can only be attached
  // once the layout has that gadget.
  list_.AttachListView(this, kClList);
  BaseContainer columns;
  // Column 0 holds the folder name and column 1 its size, the same keys updateCacheList fills in
  // each row. first_selected_name and the commands read the name back from column 0, so the order
  // can't change in one place alone.
  columns.SetInt32(0, LV_COLUMN_TEXT);
  columns.SetInt32(1, LV_COLUMN_TEXT);
  list_.SetLayout(2, columns);
  return true;
}

Bool CacheListGui::InitValues() {
  updateCacheList();
  return true;
}

void CacheListGui::CustomGuiRedraw() {
  // Every redraw of the attribute manager comes here: a routine event.
  vlx::log_message(kRedraw, vlx::LogLevel::Detail);
}

Bool CacheListGui::SetData(const TriState<GeData>& tristate) {
  const auto* v = static_cast<const CacheList*>(tristate.GetValue().GetCustomDataType(kCacheListTypeId));
  if (!v) return false;
  // The fields are copied one by one, not through setBasePath, which would clear the cache name
  // whenever the base differs from the one held before.
  value_.basePath = v->basePath;
  value_.alternateBasePath = v->alternateBasePath;
  value_.cacheName = v->cacheName;
  updateCacheList();
  return true;
}

// The answer comes from value_ alone, not from the gadgets; text typed into a field counts only
// after command has copied it into value_.
TriState<GeData> CacheListGui::GetData() { return TriState<GeData>(GeData(kCacheListTypeId, value_)); }

// Rebuilds the gadgets and the list from value_ and never changes value_ itself. Each call lists
// the base folder anew and sums the files of every folder in it, so its cost grows with the caches
// on disk.
void CacheListGui::updateCacheList() {
  // Rows go from the last to the first, so that removing one doesn't shift the lines still to be
  // visited.
  for (Int32 line = list_.GetItemCount() - 1; line >= 0; --line) {
    Int32 id = 0;
    if (list_.GetItemLine(line, &id, nullptr)) list_.RemoveItem(id);
  }
  // Both buttons go off before the early returns below, and only a selected row at the end turns
  // them on again.
  Enable(kClRenameButton, false);
  Enable(kClRemoveButton, false);
  SetString(kClBaseField, String::FromUtf8(value_.basePath));
  SetString(kClAlternateField, String::FromUtf8(value_.alternateBasePath));
  // An empty base must stop here: resolve_path would turn it into the document's own folder and
  // list that folder's contents as caches.
  if (value_.basePath.empty()) {
    list_.DataChanged();
    return;
  }
  const fs::path base(resolve_path(GetActiveDocument(), value_.basePath));
  try {
    if (!fs::exists(base)) {
      list_.DataChanged();
      return;
    }
    // Row ids count up from 0 over the folders alone, in the order the file system yields them;
    // skipped files use up no id.
    Int32 next = 0;
    for (fs::directory_iterator it(base), end; it != end; ++it) {
      boost::system::error_code ec;
      // status follows links, so a link to a folder is listed like a folder. remove_selected
      // therefore has to tell the two apart.
      const fs::file_status st = it->status(ec);
      if (ec || !fs::is_directory(st)) continue;
      const std::string size = vlx::format_byte_size(sum_file_sizes(it->path().string()), "B", 2);
      BaseContainer row;
      row.SetString(0, String::FromUtf8(it->path().filename().string()));
      row.SetString(1, String::FromUtf8(size));
      list_.SetItem(next++, row);
    }
  } catch (const fs::filesystem_error& e) {
    // A base that cannot be listed (not a folder, unreadable) shows no
    // caches; what was listed before the failure goes too.
    for (Int32 line = list_.GetItemCount() - 1; line >= 0; --line) {
      Int32 id = 0;
      if (list_.GetItemLine(line, &id, nullptr)) list_.RemoveItem(id);
    }
    vlx::log_message(std::string(kUpdateFailed) + e.what(), vlx::LogLevel::Error);
    return;
  } catch (const vlx::Exception& e) {
    vlx::log_message(std::string(kUpdateFailed) + e.what(), vlx::LogLevel::Error);
    return;
  }
  // The row whose name equals the cache name is selected. A nested name such as "sub/Cache 001"
  // matches no row, since the rows are single folder names directly below the base.
  if (!value_.cacheName.empty()) {
    for (Int32 line = 0; line < list_.GetItemCount(); ++line) {
      Int32 id = 0;
      BaseContainer row;
      list_.GetItemLine(line, &id, &row);
      if (compare_paths(row.GetString(0).GetUtf8(), value_.cacheName) == 0) {
        BaseSelect only;
        only.Select(id);
        list_.SetSelection(&only);
        break;
      }
    }
  }
  BaseSelect selection;
  if (list_.GetSelection(&selection) > 0) {
    Enable(kClRenameButton, true);
    Enable(kClRemoveButton, true);
    Int32 first = 0, last = 0;
    if (selection.GetRange(0, kMaxRows, &first, &last)) list_.ShowCell(first, 0);
  }
  list_.DataChanged();
}

// With several rows selected this gives the name of the lowest row id. An empty result means no
// selection or a row that can't be read.
std::string CacheListGui::first_selected_name() const {
  BaseSelect selection;
  if (list_.GetSelection(&selection) == 0) return std::string();
  Int32 first = 0, last = 0;
  BaseContainer row;
  if (!selection.GetRange(0, kMaxRows, &first, &last) || !list_.GetItem(first, &row)) return std::string();
  return row.GetString(0).GetUtf8();
}

// A file-system error ends the command with false after a log entry. The parent then gets no
// notice, because command sends it as its last step.
Bool CacheListGui::Command(Int32 id, const BaseContainer& msg) {
  if (id < kClBaseField || id > kClAlternateBrowse) return false;
  try {
    return command(id, msg);
  } catch (const fs::filesystem_error& e) {
    vlx::log_message(std::string(kCommandFailed) + e.what(), vlx::LogLevel::Error);
    return false;
  }
}

// Each case edits value_ and then falls through to one shared notice to the parent. The notice
// also goes out after a cancelled dialog or a refused rename, then with the value as it was.
bool CacheListGui::command(Int32 id, const BaseContainer& msg) {
  BaseDocument* doc = GetActiveDocument();
  switch (id) {
    case kClBaseField: {
      String text;
      GetString(kClBaseField, text);
      // The cache name survives when the new text names the same base: changing "caches" to
      // "./caches/" keeps it, "caches2" clears it.
      value_.setBasePath(text.GetUtf8());
      break;
    }
    case kClAlternateField: {
      String text;
      GetString(kClAlternateField, text);
      value_.alternateBasePath = text.GetUtf8();
      break;
    }
    case kClList: on_selection(); break;
    case kClNewButton:
      // The empty name is what makes getCacheDir create a numbered folder and store its name:
      // beside "Cache 001" and "Cache 002" it becomes "Cache 003". If the base is empty too, a
      // base folder is made and stored first. The refresh after it then finds and selects the new
      // row.
      value_.cacheName.clear();
      value_.getCacheDir(doc, true, false);
      updateCacheList();
      break;
    case kClRenameButton: rename_selected(); break;
    case kClRemoveButton: remove_selected(); break;
    case kClBaseBrowse: choose_base(); break;
    case kClAlternateBrowse: choose_alternate_base(); break;
    default: return false;
  }
  return value_notice(msg);
}

void CacheListGui::on_selection() {
  const std::string name = first_selected_name();
  if (name.empty()) {
    value_.cacheName.clear();
    Enable(kClRenameButton, false);
    return;
  }
  // A row name is relative, so setCacheDir replaces only the cache name and leaves the base as it
  // is.
  value_.setCacheDir(GetActiveDocument(), name);
}

// The gate before a rename or removal: it returns the normalised folder, or an empty text when the
// action must not go on. It needs exactly one selected row. A mismatch with the row is only
// logged, while a folder in use is also reported to the user under `caption`; `verb` completes
// both texts.
std::string CacheListGui::selected_folder(const char* caption, const char* verb) {
  BaseSelect selection;
  if (list_.GetSelection(&selection) != 1) return std::string();
  BaseDocument* doc = GetActiveDocument();
  // Creation is off, so asking for the folder neither makes one nor fills in empty fields.
  const std::string folder = value_.getCacheDir(doc, false, false);
  if (folder.empty()) return std::string();
  // Only the listed folder of the selected row, directly inside the base
  // folder, is renamed or removed: never a path the value's texts make up.
  const std::string row = first_selected_name();
  const fs::path path = normal_form(folder);
  const fs::path base = normal_form(resolve_path(doc, value_.basePath));
  // Value and list can disagree. With base "/p/caches", name "sub/Cache 001" and the row "Cache
  // 001", the last elements match but the parent is "/p/caches/sub", so the folder is refused.
  if (!is_plain_folder_name(row) || path.filename().string() != row || path.parent_path().compare(base) != 0) {
    vlx::log_message(std::string("Refused to ") + verb + " " + quoted_path(folder) +
                         ": it is not the selected cache folder of the base folder " + quoted_path(base.string()),
                     vlx::LogLevel::Error);
    return std::string();
  }
  if (cache_folder_in_use(path.string())) {
    const std::string text = std::string("Cannot ") + verb + " " + quoted_path(path.string()) +
                             ": the cache folder is locked or a simulation uses it.";
    vlx::log_message(text, vlx::LogLevel::Warning);
    vlx::show_message(caption, text);
    return std::string();
  }
  return path.string();
}

void CacheListGui::rename_selected() {
  const std::string folder = selected_folder(kRenameCaption, "rename");
  if (folder.empty()) return;
  const fs::path old_folder(folder);
  String entered = String::FromUtf8(old_folder.filename().string());
  if (!RenameDialog(&entered)) return;
  const std::string name = entered.GetUtf8();
  // An unchanged name ends quietly here; further down the folder itself would be reported as a
  // name already taken.
  if (name == old_folder.filename().string()) return;
  const fs::path parent = old_folder.parent_path();
  // Built before the try block so that both handlers can use it.
  const std::string failure = "Failed to rename " + quoted_path(old_folder.string()) + " to " +
                              quoted_path(parent.string()) + "/" + name;
  try {
    // The new name is one folder beside the old one, and never an entry
    // that exists already (a rename would replace an empty folder).
    if (!is_plain_folder_name(name))
      throw fs::filesystem_error("not a folder name", fs::path(name),
                                 boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
    const fs::path new_folder = parent / name;
    boost::system::error_code ec;
    // Looking at the entry itself makes a link that leads nowhere count as a taken name too.
    if (fs::exists(fs::symlink_status(new_folder, ec)))
      throw fs::filesystem_error("the name is taken", new_folder,
                                 boost::system::errc::make_error_code(boost::system::errc::file_exists));
    fs::rename(old_folder, new_folder);
    // Reached only when the rename succeeded; a failed one leaves the hive, the value and the list
    // untouched.
    vlx::CacheHive::instance()->remove(old_folder.string());
    // The full path still lets a relative base survive: with base "caches" in a document folder
    // "/p", the parent "/p/caches" is the same folder, so only the cache name changes.
    value_.setCacheDir(GetActiveDocument(), new_folder.string());
    updateCacheList();
  } catch (const fs::filesystem_error& e) {
    vlx::log_message(failure + ": " + e.what(), vlx::LogLevel::Error);
    vlx::show_message(kRenameCaption, failure + ": " + e.what());
  } catch (...) {
    vlx::log_message(failure, vlx::LogLevel::Error);
    vlx::show_message(kRenameCaption, failure);
  }
}

void CacheListGui::remove_selected() {
  BaseSelect selection;
  if (list_.GetSelection(&selection) != 1) return;
  const std::string folder = selected_folder(kRemoveFailedCaption, "remove");
  // An empty folder can mean a refusal or a value that resolves to no folder. Asking the value
  // again tells them apart: a refusal ends here, while without a folder the command goes on but
  // changes only the value, nothing on disk.
  if (folder.empty() && !value_.getCacheDir(GetActiveDocument(), false, false).empty()) return;  // refused
  if (vlx::ask_question(res_utf8(kRemoveCaption), res_utf8(kRemoveQuestion), vlx::kAnswerYes | vlx::kAnswerNo) !=
      vlx::kAnswerYes)
    return;
  Int32 first = 0, last = 0;
  selection.GetRange(0, kMaxRows, &first, &last);
  // The selection holds a row id, but the choice of the next row needs a line, so the line is
  // looked up before the row is gone.
  Int32 index = 0;
  for (Int32 line = 0; line < list_.GetItemCount(); ++line) {
    Int32 id = 0;
    if (list_.GetItemLine(line, &id, nullptr) && id == first) index = line;
  }
  try {
    if (!folder.empty()) {
      boost::system::error_code ec;
      if (fs::is_symlink(fs::symlink_status(folder, ec))) {
        // A cache folder that is a link: the link goes, what it leads to
        // stays as it is.
        const std::string target = fs::read_symlink(folder, ec).string();
        // unlink never follows the name, and refuses a folder put there
        // meanwhile.
        if (::unlink(folder.c_str()) != 0)
          throw fs::filesystem_error("unlink", fs::path(folder),
                                     boost::system::error_code(errno, boost::system::system_category()));
        vlx::log_message("Removed the cache folder " + quoted_path(folder) + ", a link to " + quoted_path(target) +
                             ": the link alone, the folder it leads to is left as it is",
                         vlx::LogLevel::Info);
      } else {
        // From descriptors: a subfolder swapped for a link meanwhile is
        // removed as a link, never followed out of the cache folder.
        vlx::remove_folder_tree(folder);
      }
      vlx::CacheHive::instance()->remove(folder);
      updateCacheList();
    }
    // Cleared only after the removal went through, and before a neighbour is chosen, so that an
    // emptied list leaves no name behind.
    value_.cacheName.clear();
    const Int32 rows = list_.GetItemCount();
    if (rows > 0) {
      BaseContainer row;
      list_.GetItemLine(index < rows ? index : rows - 1, nullptr, &row);
      value_.setCacheDir(GetActiveDocument(), row.GetString(0).GetUtf8());
    }
  } catch (const fs::filesystem_error& e) {
    // The value still names the folder here when the removal itself threw, because its name is
    // cleared only afterwards.
    const std::string text =
        "Failed to remove " + quoted_path(value_.getCacheDir(GetActiveDocument(), false, false)) + " " + e.what();
    vlx::log_message(text, vlx::LogLevel::Error);
    vlx::show_message(kRemoveFailedCaption, text);
  } catch (...) {
    const std::string text = "Failed to remove " + quoted_path(value_.getCacheDir(GetActiveDocument(), false, false));
    vlx::log_message(text, vlx::LogLevel::Error);
    vlx::show_message(kRemoveFailedCaption, text);
  }
}

// The dialog starts at the current base, made absolute, and cancelling it changes nothing.
void CacheListGui::choose_base() {
  BaseDocument* doc = GetActiveDocument();
  std::string path = resolve_path(doc, value_.basePath);
  if (!vlx::choose_directory(path, res_utf8(kChooseFolderTitle))) return;
  value_.setBasePath(path);
  // setBasePath keeps the name when the same folder is chosen again; this clears it in that case
  // too, so the selection starts afresh.
  value_.cacheName.clear();
  updateCacheList();
  BaseSelect selection;
  // The first listed cache becomes the chosen one, in the list and in the value alike. A base
  // without folders leaves the cache name empty.
  if (list_.GetItemCount() > 0 && list_.GetSelection(&selection) == 0) {
    Int32 id = 0;
    BaseContainer row;
    list_.GetItemLine(0, &id, &row);
    BaseSelect only;
    only.Select(id);
    list_.SetSelection(&only);
    value_.setCacheDir(doc, row.GetString(0).GetUtf8());
  }
}

// The cache name and the list belong to the main base, so neither is touched here.
void CacheListGui::choose_alternate_base() {
  std::string path = resolve_path(GetActiveDocument(), value_.alternateBasePath);
  if (vlx::choose_directory(path, res_utf8(kChooseFolderTitle))) value_.alternateBasePath = path;
}

// Passes the gadget's message on as a change of the whole parameter: the copy keeps the other
// entries, while the id becomes this widget's own and the value the complete cache list.
Bool CacheListGui::value_notice(const BaseContainer& msg) {
  BaseContainer notice(msg);
  notice.SetInt32(BFM_ACTION_ID, GetId());
  // Whatever value the inner gadget sent under this key goes first, so that the parent finds only
  // the cache list there.
  notice.RemoveData(BFM_ACTION_VALUE);
  notice.SetData(BFM_ACTION_VALUE, GetData().GetValue());
  SendParentMessage(notice);
  return true;
}

Int32 CacheListGuiData::GetResourceDataType(Int32*& table) {
  // Static because the caller receives only a pointer to the table and reads it after this
  // function has returned.
  static Int32 types[] = {kCacheListTypeId};
  table = types;
  return 1;
}

Bool RegisterCacheList() {
  // The widget's id here is the one GetDefaultProperties stores as the data type's custom GUI; the
  // two must stay equal for a parameter of this type to get this widget by default.
  return register_data_type_with_gui({kCacheListGuiId, "VLX_CACHE_LIST", 128, 1, "VLX_CACHE_LIST_GUI", 0},
                                     new CacheListDataType, new CacheListGuiData);
}
