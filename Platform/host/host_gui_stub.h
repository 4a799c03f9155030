#pragma once
// The host stand-in's dialogs, commands and plug-in storage seen from its
// driver: a test acts like the user (presses buttons, picks entries, closes
// windows, runs commands from the menu, restores a layout) and reads what
// the plug-in showed and asked the host to do.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "c4d_gedialog.h"

class CommandData;

namespace host_stub {

// The dialogs open now, in the order they were opened.
std::vector<GeDialog*> open_dialogs();

// The user presses a button or clicks a checkbox (which toggles it), then
// the dialog hears of it (Command). False, and nothing happens, when the
// gadget is missing, disabled or of another kind.
bool press(GeDialog& dialog, Int32 id);
// The user picks the entry `value` of a combo box (then Command). False for
// a missing or disabled box or an entry it does not hold.
bool choose(GeDialog& dialog, Int32 id, Int32 value);
// The user closes the window: AskClose, then the close when it allows it.
// True when the window closed.
bool user_close(GeDialog& dialog);
// The user resizes the window: the host tells the dialog its new size.
void resize(GeDialog& dialog, Int32 width, Int32 height);

// Called at every turn of the host loop after the host's own events (the
// plug-in's main-thread queue, for instance), and at every turn of a modal
// dialog's loop with that dialog.
void set_main_loop_hook(std::function<void()> hook);
void set_modal_hook(std::function<void(GeDialog&)> hook);

// Commands: the registered command of that id (null when none), running it
// from the menu (Execute with the active document; false without one), its
// state as the menu shows it (0 without one), and the host restoring its
// window from a saved layout (RestoreLayout with the host's layout data).
CommandData* command(Int32 id);
bool execute_command(Int32 id);
Int32 command_state(Int32 id);
bool restore_layout(Int32 id);

// Every CallCommand of the plug-in, in order.
struct CalledCommand {
  Int32 id = 0;
  Int32 sub_id = 0;
};
const std::vector<CalledCommand>& called_commands();

// The plug-in storage of an id (empty when nothing was written).
std::vector<char> plugin_info(Int32 id);

namespace detail {
// The host stand-in's own hooks: a registered command, a turn of the host
// loop, and a fresh host (reset_gui forgets the windows and, through
// reset_commands, the commands and the plug-in storage).
void note_command(Int32 id, CommandData* command);
void run_gui_turn();
void reset_gui();
void reset_commands();
}  // namespace detail

}  // namespace host_stub
