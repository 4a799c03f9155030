#pragma once
// Stand-in of the host SDK: dialogs (GeDialog) with their gadgets, the
// progress-bar custom gadget, core messages (SpecialEventAdd) and the
// messages the host sends to dialogs.
//
// The host here has no screen: a dialog keeps a gadget model that records
// what the plug-in lays out and sets (texts, values, enable states, the
// entries of combo boxes, the progress bar's last message), and that a test
// reads and drives like a user (host_gui_stub.h). An asynchronous dialog
// stays open after Open returns; a modal one runs the host loop inside Open
// until it is closed. Everything here runs on the host's main thread, except
// SpecialEventAdd.
#include <deque>
#include <string>
#include <vector>

#include "c4d_basecontainer.h"

class GeUserArea;

// The host's pointer-sized unsigned integer.
using UInt = uint64_t;

enum class DLG_TYPE : Int32 { MODAL = 10, MODAL_RESIZEABLE = 11, ASYNC = 20, ASYNC_POPUP_RESIZEABLE = 21 };
enum class OPENDIALOGFLAGS : Int32 { NONE = 0 };

// Layout flags of gadgets and groups: horizontal bits 3-5, vertical bits
// 0-2.
enum : Int32 {
  BFH_CENTER = 0,
  BFH_LEFT = 8,
  BFH_RIGHT = 16,
  BFH_FIT = 24,
  BFH_SCALE = 32,
  BFH_SCALEFIT = 56,
  BFV_CENTER = 0,
  BFV_TOP = 1,
  BFV_BOTTOM = 2,
  BFV_FIT = 3,
  BFV_SCALE = 4,
  BFV_SCALEFIT = 7,
};
// Group flag: the columns of a grid group share one width.
enum : Int32 { BFV_GRIDGROUP_EQUALCOLS = 1 };

// The host's progress-bar gadget and the message that sets it: entry
// PROGRESSON shows the bar, PROGRESS is the fraction shown (a float in
// [0, 1]), PROGRESSFULLSIZE lets the bar take the gadget's whole size.
enum : Int32 { CUSTOMGUI_PROGRESSBAR = 200000265 };
enum : Int32 {
  BFM_SETSTATUSBAR = 0x73746174,  // 'stat'
  BFM_STATUSBAR_PROGRESSON = 1,
  BFM_STATUSBAR_PROGRESS = 3,
  BFM_STATUSBAR_PROGRESSFULLSIZE = 6,
};

// Messages to dialogs: a gadget's action (Command), the size the host gave
// the window (Message; entries 3 and 4 width and height), the two
// parameters of a core message, and the core message of a change in the
// host's scene or state (EventAdd).
enum : Int32 {
  BFM_ACTION = 0x41637420,      // 'Act '
  BFM_ADJUSTSIZE = 0x6641444a,  // 'fADJ'
  BFM_CORE = 0x4d63694d,        // 'MciM': a core message as Message receives it
  BFM_CORE_ID = 0x4d636949,     // 'MciI': its id (the default Message calls CoreMessage)
  BFM_CORE_PAR1 = 0x4d636931,   // 'Mci1'
  BFM_CORE_PAR2 = 0x4d636932,   // 'Mci2'
  EVMSG_CHANGE = 604,
};

// Posts a core message to every open dialog (CoreMessage on the main
// thread, at the host loop's next turn). Any thread.
void SpecialEventAdd(Int32 message_id, UInt p1 = 0, UInt p2 = 0);

// One gadget of a dialog's layout as the host keeps it.
struct DialogGadget {
  Int32 id = 0;
  // "group", "static", "button", "checkbox", "combobox", "customgui".
  std::string kind;
  Int32 flags = 0;
  // The group it was laid out in (0 for the dialog itself).
  Int32 parent = 0;
  Int32 columns = 0, rows = 0, group_flags = 0;
  Int32 space_x = 0, space_y = 0;
  Int32 border[4] = {0, 0, 0, 0};
  Int32 min_width = 0, min_height = 0;
  Int32 custom_type = 0;
  // The caption or text; a group's title.
  std::string text;
  // Every text set after the layout, in order.
  std::vector<std::string> history;
  // A checkbox's state or a combo box's selected entry.
  Int32 value = 0;
  bool enabled = true;
  // A combo box's entries, in order: (entry id, text).
  std::vector<std::pair<Int32, std::string>> entries;
  // Re-layouts asked for the gadget (LayoutChanged).
  int layouts = 0;
  // The messages sent to the gadget (SendMessage), the last one kept.
  int messages = 0;
  BaseContainer last_message;
};

class GeDialog {
 public:
  GeDialog();
  virtual ~GeDialog();
  GeDialog(const GeDialog&) = delete;
  GeDialog& operator=(const GeDialog&) = delete;

  // Opens the window: lays it out (CreateLayout; false refuses the open)
  // and sets its values (InitValues). An open window stays as it is and
  // answers true. A modal dialog returns only when it has been closed.
  Bool Open(DLG_TYPE type, Int32 plugin_id, Int32 x = -1, Int32 y = -1, Int32 width = 0, Int32 height = 0,
            Int32 sub_id = 0, OPENDIALOGFLAGS flags = OPENDIALOGFLAGS::NONE);
  // Closes the window without asking (DestroyWindow first); true when it
  // was open.
  Bool Close();
  Bool IsOpen() const { return open_; }
  // The host reopens the window of a saved layout: `secret` is the host's
  // layout data (null: nothing to restore).
  Bool RestoreLayout(Int32 plugin_id, Int32 sub_id, void* secret);

  // Layout: only inside CreateLayout. Groups nest; every gadget lands in
  // the innermost open group.
  void SetTitle(const String& title);
  Bool GroupBegin(Int32 id, Int32 flags, Int32 columns, Int32 rows, const String& title, Int32 group_flags,
                  Int32 init_width = 0, Int32 init_height = 0);
  Bool GroupEnd();
  Bool GroupSpace(Int32 x, Int32 y);
  Bool GroupBorderSpace(Int32 left, Int32 top, Int32 right, Int32 bottom);
  Bool AddStaticText(Int32 id, Int32 flags, Int32 init_width = 0, Int32 init_height = 0, const String& name = String(),
                     Int32 border = 0);
  Bool AddButton(Int32 id, Int32 flags, Int32 init_width = 0, Int32 init_height = 0, const String& name = String());
  Bool AddCheckbox(Int32 id, Int32 flags, Int32 init_width = 0, Int32 init_height = 0, const String& name = String());
  Bool AddComboBox(Int32 id, Int32 flags, Int32 init_width = 0, Int32 init_height = 0);
  // An entry of a combo box.
  Bool AddChild(Int32 id, Int32 sub_id, const String& text);
  Bool FreeChildren(Int32 id);
  // A gadget of a registered custom GUI type; null when the layout refuses
  // it (no open layout, an id in use).
  DialogGadget* AddCustomGui(Int32 id, Int32 type, const String& name, Int32 flags, Int32 min_width,
                             Int32 min_height, const BaseContainer& settings);

  // Gadgets of parameter widgets and user areas (c4d_customgui.cpp): a
  // text field, a list view (SimpleListView), a user area and the binding
  // of a GeUserArea to it (false when the gadget is no user area).
  Bool AddEditText(Int32 id, Int32 flags, Int32 init_width = 0, Int32 init_height = 0, Int32 edit_flags = 0);
  Bool AddListView(Int32 id, Int32 flags, Int32 init_width = 0, Int32 init_height = 0);
  Bool AddUserArea(Int32 id, Int32 flags, Int32 init_width = 0, Int32 init_height = 0);
  Bool AttachUserArea(GeUserArea& area, Int32 id, Int32 userarea_flags = 0);
  // The window's timer: Timer about every `ms` milliseconds at the host
  // loop's turns while the window is open; 0 stops it.
  void SetTimer(Int32 ms);
  Int32 timer_interval() const { return timer_ms_; }

  // Values; false when the dialog has no such gadget.
  Bool SetString(Int32 id, const String& text);
  Bool SetInt32(Int32 id, Int32 value);
  Bool SetBool(Int32 id, Bool value);
  Bool GetInt32(Int32 id, Int32& value) const;
  Bool GetBool(Int32 id, Bool& value) const;
  Bool GetString(Int32 id, String& value) const;
  Bool Enable(Int32 id, Bool enabled);
  Bool LayoutChanged(Int32 id);
  // Hands a message to a gadget (the progress bar takes BFM_SETSTATUSBAR).
  Int32 SendMessage(Int32 id, const BaseContainer& msg);

  // The window's place on the screen; false (and -1, -1) when the host
  // does not know it.
  Bool GetPosition(Int32& x, Int32& y) const;

  // Virtual operations in the host's order; each default is the host's.
  virtual Bool CreateLayout() { return true; }
  virtual Bool InitValues() { return true; }
  virtual Bool CoreMessage(Int32 /*id*/, const BaseContainer& /*msg*/) { return true; }
  virtual Bool Command(Int32 /*id*/, const BaseContainer& /*msg*/) { return true; }
  // The user asks to close the window: true keeps it open.
  virtual Bool AskClose() { return false; }
  virtual void Timer(const BaseContainer& /*msg*/) {}
  virtual void DestroyWindow() {}
  // The host's messages; the default hands a core message (BFM_CORE) to
  // CoreMessage.
  virtual Int32 Message(const BaseContainer& msg, BaseContainer& result);

  // --- What the host keeps of the window --------------------------------------
  const std::string& title() const { return title_; }
  DLG_TYPE type() const { return type_; }
  Int32 plugin_id() const { return plugin_id_; }
  Int32 sub_id() const { return sub_id_; }
  // Where and how large it was asked to open.
  Int32 open_x() const { return x_; }
  Int32 open_y() const { return y_; }
  Int32 open_width() const { return width_; }
  Int32 open_height() const { return height_; }
  const std::deque<DialogGadget>& gadgets() const { return gadgets_; }
  // Null when the layout has no such gadget.
  const DialogGadget* gadget(Int32 id) const;
  DialogGadget* gadget(Int32 id);
  // The screen position the user moved the window to.
  void set_screen_position(Int32 x, Int32 y) { screen_x_ = x, screen_y_ = y; }
  // The host loop's turn: Timer when the window's timer is due.
  void host_timer_turn();

 private:
  DialogGadget* add(DialogGadget g);

  bool open_ = false;
  bool laying_out_ = false;
  DLG_TYPE type_ = DLG_TYPE::ASYNC;
  Int32 plugin_id_ = 0, sub_id_ = 0;
  Int32 x_ = -1, y_ = -1, width_ = 0, height_ = 0;
  Int32 screen_x_ = -1, screen_y_ = -1;
  std::string title_;
  std::deque<DialogGadget> gadgets_;  // stable addresses
  std::vector<Int32> groups_;
  Int32 timer_ms_ = 0;
  int64_t timer_due_ms_ = 0;  // steady clock
};
