#pragma once
// Stand-in of the host SDK: parameter widgets (iCustomGui) with the value
// they exchange with the host, the host's simple list view gadget, the
// rename dialog, the host's call that opens a web address and its keyboard
// shortcuts.
//
// A widget is a dialog of its own inside the host's attribute manager: the
// host makes it through its plug-in class (CustomGuiData::Alloc), lays it
// out and keeps it open while the parameter is shown, hands it the
// parameter's value (SetData) and hears of changes through the messages the
// widget sends its parent (SendParentMessage). A test plays the attribute
// manager (host_widget_stub.h).
#include <set>
#include <string>
#include <vector>

#include "c4d_gedialog.h"
#include "c4d_plugin.h"
#include "c4d_pointobject.h"
#include "c4d_userarea.h"

// Entries of a widget's action message to its parent: the message id, the
// widget's gadget id and its value.
enum : Int32 {
  BFM_ACTION_MESSAGE = 0x62414354,  // 'bACT'
  BFM_ACTION_ID = 0x6d656964,       // 'meid'
  BFM_ACTION_VALUE = 0x6d657661,    // 'meva'
};

// A value the host hands a widget: one value, or several that differ (the
// mixed state of a multiple selection).
template <typename T>
class TriState {
 public:
  TriState() = default;
  explicit TriState(const T& value) { Add(value); }
  void Add(const T& value) {
    if (count_ == 0) value_ = value;
    else tri_ = true;
    ++count_;
  }
  const T& GetValue() const { return value_; }
  // True when the values differ.
  Bool GetTri() const { return tri_; }
  Bool IsEmpty() const { return count_ == 0; }

 private:
  T value_{};
  bool tri_ = false;
  int count_ = 0;
};

class iCustomGui : public GeDialog {
 public:
  iCustomGui(const BaseContainer& settings, CustomGuiData* plugin);
  ~iCustomGui() override;

  // The parameter's value from the host; false when the widget refuses it.
  virtual Bool SetData(const TriState<GeData>& /*tristate*/) { return false; }
  // The widget's value for the host.
  virtual TriState<GeData> GetData() { return TriState<GeData>(); }
  // The host redraws the widget.
  virtual void CustomGuiRedraw() {}

  // The widget's gadget id in its parent's layout (0 until the host gives
  // it one).
  Int32 GetId() const { return id_; }
  CustomGuiData* plugin() const { return plugin_; }
  // Hands a message to the parent (the attribute manager), which stores
  // the value of an action message into the parameter.
  Bool SendParentMessage(const BaseContainer& msg);

  // The host gives the widget its gadget id.
  void host_set_id(Int32 id) { id_ = id; }

 private:
  CustomGuiData* plugin_;
  Int32 id_ = 0;
};

// The host's list view gadget of text columns. Rows are items with an id
// and a container of column id → text; the selection is a set of item ids.
class SimpleListView {
 public:
  SimpleListView() = default;
  ~SimpleListView();
  SimpleListView(const SimpleListView&) = delete;
  SimpleListView& operator=(const SimpleListView&) = delete;

  // Binds the view to the list-view gadget `id` of the dialog; false when
  // the dialog has no such gadget.
  Bool AttachListView(GeDialog* dialog, Int32 id);
  // `layout` maps each column id to its column type (LV_COLUMN_TEXT).
  Bool SetLayout(Int32 columns, const BaseContainer& layout);
  // Adds the item, or replaces the one of that id.
  Bool SetItem(Int32 id, const BaseContainer& data);
  // Removes the item and its selection; false when there is none.
  Bool RemoveItem(Int32 id);
  Int32 GetItemCount() const { return Int32(rows_.size()); }
  // The item at position `line`; false past the end.
  Bool GetItemLine(Int32 line, Int32* id, BaseContainer* data) const;
  Bool GetItem(Int32 id, BaseContainer* data) const;
  // The selected item ids; their count.
  Int32 GetSelection(BaseSelect* selection) const;
  // Selects exactly the items of the selection (ids without an item are
  // left out).
  Bool SetSelection(BaseSelect* selection);
  // Tells the host that the rows changed (it redraws the gadget).
  void DataChanged() { ++data_changes_; }
  // Scrolls the gadget so that the cell is visible.
  Bool ShowCell(Int32 id, Int32 column);

  // --- What the host keeps of the view ------------------------------------------
  GeDialog* dialog() const { return dialog_; }
  Int32 id() const { return id_; }
  Int32 columns() const { return columns_; }
  const BaseContainer& layout() const { return layout_; }
  // The text of a column of the item at `line`; empty when missing.
  std::string text(Int32 line, Int32 column) const;
  const std::set<Int32>& selected() const { return selection_; }
  int data_changes() const { return data_changes_; }
  // The item and column of the last ShowCell (-1, -1 for none).
  std::pair<Int32, Int32> shown_cell() const { return shown_; }
  // The user selects the items (the dialog then hears of it, Command).
  void host_select(const std::vector<Int32>& ids);

 private:
  GeDialog* dialog_ = nullptr;
  Int32 id_ = 0;
  Int32 columns_ = 0;
  BaseContainer layout_;
  std::vector<std::pair<Int32, BaseContainer>> rows_;
  std::set<Int32> selection_;
  int data_changes_ = 0;
  std::pair<Int32, Int32> shown_{-1, -1};
};

// The host's text column type of a list view.
enum : Int32 { LV_COLUMN_TEXT = 7633012 };

// The host's rename dialog, filled with `*name`; the entered name replaces
// it when the user confirms (true). Main thread.
Bool RenameDialog(String* name);

// Opens a web address in the system's default browser. Main thread.
Bool GeOpenHTML(const String& url);

// The host's keyboard shortcuts: each a container with the qualifier keys
// (entry 0: 1 shift, 2 control, 4 alt), the key code (entry 1) and the
// command it runs (entry 1000).
Int32 GetShortcutCount();
BaseContainer GetShortcut(Int32 index);
