#pragma once
// The host stand-in's parameter widgets, user areas, list views, rename
// dialog, web addresses and shortcuts seen from its driver: a test plays
// the attribute manager (shows a parameter with a widget, hands it values,
// frees it), lays out and clicks user areas, picks list rows, types into
// text fields, answers rename dialogs and reads what the plug-in drew,
// sent and asked the host to open.
#include <optional>
#include <string>
#include <vector>

#include "c4d_customgui.h"

namespace host_stub {

// The attribute manager shows a parameter with the registered widget
// `gui_id`: the widget's class makes it (Alloc with the settings), the host
// gives it the gadget id and opens it (CreateLayout, InitValues). Null when
// no such widget is registered or its class makes none.
iCustomGui* open_custom_gui(Int32 gui_id, const BaseContainer& settings, Int32 gadget_id = 1);
// The registered widget class of that id; null when there is none.
CustomGuiData* registered_gui(Int32 gui_id);
// The attribute manager drops the widget: closes it and has its class free
// it.
void free_custom_gui(iCustomGui* gui);

// Every message a widget sent its parent, in order, with the widget's id.
struct ParentMessage {
  Int32 gadget = 0;
  BaseContainer msg;
};
const std::vector<ParentMessage>& parent_messages();

// The user area attached to a dialog's gadget, and the list view; null when
// there is none.
GeUserArea* user_area(const GeDialog& dialog, Int32 id);
SimpleListView* list_view(const GeDialog& dialog, Int32 id);

// The user clicks the left mouse button at (x, y) of the area (InputEvent);
// the area's answer.
bool click(GeUserArea& area, Int32 x, Int32 y);
// The user types `text` into a text field of an open dialog and leaves it
// (Command). False for a missing, disabled or other gadget.
bool type_text(GeDialog& dialog, Int32 id, const std::string& text);
// The user picks the rows `ids` of a list view (Command of its dialog).
bool select_rows(GeDialog& dialog, Int32 id, const std::vector<Int32>& ids);

// The answer of the next rename dialog: the entered name, or none
// (cancelled, also the default).
void answer_rename(std::optional<std::string> name);
// The names the rename dialogs were filled with, in order.
const std::vector<std::string>& rename_dialogs();

// The web addresses the plug-in asked the host to open (never opened).
const std::vector<std::string>& opened_urls();

// A keyboard shortcut of the host (see GetShortcut).
void add_shortcut(Int32 qualifier, Int32 key, Int32 command);

namespace detail {
void reset_widgets();
}

}  // namespace host_stub
