/*
 * Keeps a host's dialogs as gadget records in memory and drives them from a loop turn. Open runs
 * CreateLayout, whose Add and Group calls fill gadgets_, then lists the dialog in the shared
 * GuiState. From that list run_gui_turn serves core messages first, timers next and the main loop
 * hook last. SpecialEventAdd only queues a message under the mutex; a later turn passes it through
 * Message to CoreMessage. The host_stub functions at the end play the user: they change a gadget's
 * record and then call Command.
 */
#include "c4d_gedialog.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "c4d_userarea.h"
#include "host_gui_stub.h"
#include "host_stub.h"
#include "host_state.h"

namespace host_stub::detail {
namespace {

struct CoreMessageRecord {
  Int32 id;
  UInt p1, p2;
};

// What the host keeps of its windows. The core-message queue is the only
// part other threads reach.
struct GuiState {
  // Borrowed pointers in opening order. Close and the destructor take a dialog out, so no entry
  // outlives its dialog.
  std::vector<GeDialog*> open;
  std::function<void()> main_loop_hook;
  std::function<void(GeDialog&)> modal_hook;
  std::mutex queue_mutex;
  std::deque<CoreMessageRecord> core_messages;
};

// The static is initialised once, even when the first call comes from a thread that posts a
// message.
GuiState& gui() {
  static GuiState* g = new GuiState;  // outlives the dialogs of static objects
  return *g;
}

bool is_open(const GeDialog* d) {
  const auto& open = gui().open;
  return std::find(open.begin(), open.end(), d) != open.end();
}

// Does nothing for a dialog that is not listed, so the destructor may call it for one that was
// never opened or is already closed.
void forget(const GeDialog* d) {
  auto& open = gui().open;
  open.erase(std::remove(open.begin(), open.end(), d), open.end());
}

// Hands the queued core messages, those posted before this turn, to the
// dialogs open at the time of each.
void deliver_core_messages() {
  std::deque<CoreMessageRecord> batch;
  {
    std::lock_guard<std::mutex> lock(gui().queue_mutex);
    // Swapping keeps the lock short and frees it before handlers run. A handler may call
    // SpecialEventAdd, which takes the same non-recursive mutex; its message lands in the emptied
    // queue and waits for the next turn.
    batch.swap(gui().core_messages);
  }
  for (const CoreMessageRecord& m : batch) {
    BaseContainer msg(BFM_CORE);
    msg.SetInt32(BFM_CORE_ID, m.id);
    // The signed entry keeps the bits of the unsigned parameter: a p1 with all 64 bits set is
    // stored as -1, and a cast back to UInt restores it.
    msg.SetInt64(BFM_CORE_PAR1, Int64(m.p1));
    msg.SetInt64(BFM_CORE_PAR2, Int64(m.p2));
    // A copy, because a handler may open or close dialogs and so change the list under the loop.
    // It is taken anew for each message: a dialog opened by the first message of a batch receives
    // the second.
    const std::vector<GeDialog*> targets = gui().open;
    for (GeDialog* d : targets) {
      BaseContainer result;
      // An earlier handler may have closed or destroyed this dialog. The test compares the pointer
      // without following it, so it must come before the call.
      if (is_open(d)) d->Message(msg, result);
    }
  }
}

void deliver_timers() {
  // Copied and rechecked as for core messages, since a Timer handler may close other dialogs.
  const std::vector<GeDialog*> targets = gui().open;
  for (GeDialog* d : targets)
    if (is_open(d)) d->host_timer_turn();
}

}  // namespace

void run_gui_turn() {
  deliver_core_messages();
  deliver_timers();
  if (gui().main_loop_hook) gui().main_loop_hook();
}

void reset_gui() {
  reset_commands();
  GuiState& g = gui();
  g.open.clear();
  g.main_loop_hook = nullptr;
  g.modal_hook = nullptr;
  // Other threads may still be posting, so the queue is the one field cleared under the lock.
  std::lock_guard<std::mutex> lock(g.queue_mutex);
  g.core_messages.clear();
}

}  // namespace host_stub::detail

namespace hd = host_stub::detail;

void SpecialEventAdd(Int32 message_id, UInt p1, UInt p2) {
  std::lock_guard<std::mutex> lock(hd::gui().queue_mutex);
  hd::gui().core_messages.push_back({message_id, p1, p2});
}

// --- The dialog ------------------------------------------------------------

GeDialog::GeDialog() = default;

// Only unlists the dialog. DestroyWindow is not called; a virtual call from here would no longer
// reach the derived class.
GeDialog::~GeDialog() { hd::forget(this); }

Bool GeDialog::Open(DLG_TYPE type, Int32 plugin_id, Int32 x, Int32 y, Int32 width, Int32 height, Int32 sub_id,
                    OPENDIALOGFLAGS) {
  if (open_) return true;
  // Asked only for a window that is not open yet, and before any member changes, so a refusal
  // leaves the dialog as it was.
  if (hd::take_failure("dialog")) return false;
  type_ = type;
  plugin_id_ = plugin_id;
  sub_id_ = sub_id;
  x_ = x, y_ = y, width_ = width, height_ = height;
  // A reopened dialog starts from an empty model; texts, values and histories of the previous
  // opening are gone.
  gadgets_.clear();
  groups_.clear();
  title_.clear();
  // add and GroupEnd work only while this flag is set, so InitValues and later code can change
  // gadgets but not add any.
  laying_out_ = true;
  const bool laid_out = CreateLayout();
  laying_out_ = false;
  // Drops groups that CreateLayout left open, so that no group counts as current after the layout.
  groups_.clear();
  if (!laid_out) return false;
  open_ = true;
  // Comes before InitValues, so code there already sees an open, listed window.
  hd::gui().open.push_back(this);
  InitValues();
  if (type == DLG_TYPE::MODAL || type == DLG_TYPE::MODAL_RESIZEABLE) {
    // Runs until something inside the loop calls Close, which clears open_. The flag is tested
    // again before each step because the events or the hook may have closed the window; the sleep
    // keeps the wait from spinning.
    while (open_) {
      host_stub::pump_events();
      if (open_ && hd::gui().modal_hook) hd::gui().modal_hook(*this);
      if (open_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

Bool GeDialog::Close() {
  if (!open_) return false;
  // Runs while open_ is still set and the gadgets exist, so an override can read final values. The
  // gadgets stay readable after closing, until the next Open.
  DestroyWindow();
  open_ = false;
  hd::forget(this);
  return true;
}

Bool GeDialog::RestoreLayout(Int32 plugin_id, Int32 sub_id, void* secret) {
  // The layout data is tested for null but not read: the window opens with position -1, -1 and
  // size 0, 0.
  if (!secret) return false;
  return Open(DLG_TYPE::ASYNC, plugin_id, -1, -1, 0, 0, sub_id);
}

DialogGadget* GeDialog::add(DialogGadget g) {
  // Groups may share an id; other gadgets may not.
  if (!laying_out_ || (g.kind != "group" && gadget(g.id))) return nullptr;
  g.parent = groups_.empty() ? 0 : groups_.back();
  gadgets_.push_back(std::move(g));
  // push_back on a deque moves no element, so the pointer stays valid until the next Open clears
  // the gadgets.
  return &gadgets_.back();
}

void GeDialog::SetTitle(const String& title) { title_ = title.GetUtf8(); }

Bool GeDialog::GroupBegin(Int32 id, Int32 flags, Int32 columns, Int32 rows, const String& title, Int32 group_flags,
                          Int32, Int32) {
  DialogGadget g;
  g.id = id;
  g.kind = "group";
  g.flags = flags;
  g.columns = columns;
  g.rows = rows;
  g.group_flags = group_flags;
  g.text = title.GetUtf8();
  if (!add(std::move(g))) return false;
  // Only an accepted group becomes the current one. After a false answer the caller must not call
  // GroupEnd, which would close the enclosing group instead.
  groups_.push_back(id);
  return true;
}

Bool GeDialog::GroupEnd() {
  if (!laying_out_ || groups_.empty()) return false;
  groups_.pop_back();
  return true;
}

Bool GeDialog::GroupSpace(Int32 x, Int32 y) {
  DialogGadget* g = groups_.empty() ? nullptr : gadget(groups_.back());
  if (!g) return false;
  g->space_x = x;
  g->space_y = y;
  return true;
}

Bool GeDialog::GroupBorderSpace(Int32 left, Int32 top, Int32 right, Int32 bottom) {
  DialogGadget* g = groups_.empty() ? nullptr : gadget(groups_.back());
  if (!g) return false;
  g->border[0] = left, g->border[1] = top, g->border[2] = right, g->border[3] = bottom;
  return true;
}

namespace {
DialogGadget simple(Int32 id, const char* kind, Int32 flags, Int32 w, Int32 h, const String& text) {
  DialogGadget g;
  g.id = id;
  g.kind = kind;
  g.flags = flags;
  g.min_width = w;
  g.min_height = h;
  g.text = text.GetUtf8();
  return g;
}
}  // namespace

// --- Gadgets of parameter widgets and user areas, the timer -------------------------

Bool GeDialog::AddEditText(Int32 id, Int32 flags, Int32 w, Int32 h, Int32 edit_flags) {
  DialogGadget g = simple(id, "edit", flags, w, h, String());
  // The record has no field for edit flags, so they share group_flags.
  g.group_flags = edit_flags;
  return add(std::move(g)) != nullptr;
}

Bool GeDialog::AddListView(Int32 id, Int32 flags, Int32 w, Int32 h) {
  return add(simple(id, "listview", flags, w, h, String())) != nullptr;
}

Bool GeDialog::AddUserArea(Int32 id, Int32 flags, Int32 w, Int32 h) {
  return add(simple(id, "userarea", flags, w, h, String())) != nullptr;
}

Bool GeDialog::AttachUserArea(GeUserArea& area, Int32 id, Int32 userarea_flags) {
  DialogGadget* g = gadget(id);
  if (!g || g->kind != "userarea") return false;
  g->value = userarea_flags;
  area.host_attach(this, id);
  area.Init();
  Int32 w = 0, h = 0;
  // Takes the larger value per axis: an area asking for 100 x 20 in a gadget of at least 80 x 30
  // gets 100 x 30.
  if (area.GetMinSize(w, h)) area.host_set_size(std::max(w, g->min_width), std::max(h, g->min_height));
  return true;
}

namespace {
int64_t now_ms() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is changed, so timers neither stall nor
  // fire early.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Negative intervals count as 0, which stops the timer. Each call restarts the wait, so the next
// Timer is a full interval away.
void GeDialog::SetTimer(Int32 ms) {
  timer_ms_ = std::max<Int32>(ms, 0);
  timer_due_ms_ = now_ms() + timer_ms_;
}

void GeDialog::host_timer_turn() {
  if (timer_ms_ <= 0 || !open_) return;
  const int64_t now = now_ms();
  if (now < timer_due_ms_) return;
  // Counts from now, not from the missed time, so a late turn fires once without catching up:
  // interval 100, due at 1000, turn at 1350 gives one Timer and the next at 1450. Set before the
  // call so that a SetTimer inside Timer has the last word.
  timer_due_ms_ = now + timer_ms_;
  Timer(BaseContainer());
}

// An override must pass BFM_CORE on to this method, or CoreMessage is not called. Other messages,
// such as BFM_ADJUSTSIZE, are answered with 0.
Int32 GeDialog::Message(const BaseContainer& msg, BaseContainer&) {
  if (msg.GetId() == BFM_CORE) return CoreMessage(msg.GetInt32(BFM_CORE_ID), msg) ? 1 : 0;
  return 0;
}

Bool GeDialog::AddStaticText(Int32 id, Int32 flags, Int32 w, Int32 h, const String& name, Int32) {
  return add(simple(id, "static", flags, w, h, name)) != nullptr;
}

Bool GeDialog::AddButton(Int32 id, Int32 flags, Int32 w, Int32 h, const String& name) {
  return add(simple(id, "button", flags, w, h, name)) != nullptr;
}

Bool GeDialog::AddCheckbox(Int32 id, Int32 flags, Int32 w, Int32 h, const String& name) {
  return add(simple(id, "checkbox", flags, w, h, name)) != nullptr;
}

Bool GeDialog::AddComboBox(Int32 id, Int32 flags, Int32 w, Int32 h) {
  return add(simple(id, "combobox", flags, w, h, String())) != nullptr;
}

// Not tied to the layout phase, so an open dialog can refill a box after FreeChildren. Neither
// call touches the selected value.
Bool GeDialog::AddChild(Int32 id, Int32 sub_id, const String& text) {
  DialogGadget* g = gadget(id);
  if (!g || g->kind != "combobox") return false;
  g->entries.emplace_back(sub_id, text.GetUtf8());
  return true;
}

Bool GeDialog::FreeChildren(Int32 id) {
  DialogGadget* g = gadget(id);
  if (!g || g->kind != "combobox") return false;
  g->entries.clear();
  return true;
}

DialogGadget* GeDialog::AddCustomGui(Int32 id, Int32 type, const String& name, Int32 flags, Int32 min_width,
                                     Int32 min_height, const BaseContainer& settings) {
  DialogGadget g = simple(id, "customgui", flags, min_width, min_height, name);
  g.custom_type = type;
  // The settings stay here until the first SendMessage replaces them; a message count of 0 tells
  // the two apart.
  g.last_message = settings;
  return add(std::move(g));
}

Bool GeDialog::SetString(Int32 id, const String& text) {
  DialogGadget* g = gadget(id);
  if (!g) return false;
  g->text = text.GetUtf8();
  g->history.push_back(g->text);
  return true;
}

Bool GeDialog::SetInt32(Int32 id, Int32 value) {
  DialogGadget* g = gadget(id);
  if (!g) return false;
  g->value = value;
  return true;
}

Bool GeDialog::SetBool(Int32 id, Bool value) { return SetInt32(id, value ? 1 : 0); }

// For an unknown id `value` keeps what the caller put in it; GetBool and GetString do the same.
Bool GeDialog::GetInt32(Int32 id, Int32& value) const {
  const DialogGadget* g = gadget(id);
  if (!g) return false;
  value = g->value;
  return true;
}

Bool GeDialog::GetBool(Int32 id, Bool& value) const {
  const DialogGadget* g = gadget(id);
  if (!g) return false;
  value = g->value != 0;
  return true;
}

Bool GeDialog::GetString(Int32 id, String& value) const {
  const DialogGadget* g = gadget(id);
  if (!g) return false;
  value = String::FromUtf8(g->text);
  return true;
}

Bool GeDialog::Enable(Int32 id, Bool enabled) {
  DialogGadget* g = gadget(id);
  if (!g) return false;
  g->enabled = enabled;
  return true;
}

Bool GeDialog::LayoutChanged(Int32 id) {
  DialogGadget* g = gadget(id);
  if (!g) return false;
  ++g->layouts;
  return true;
}

Int32 GeDialog::SendMessage(Int32 id, const BaseContainer& msg) {
  DialogGadget* g = gadget(id);
  if (!g) return 0;
  ++g->messages;
  g->last_message = msg;
  return 1;
}

Bool GeDialog::GetPosition(Int32& x, Int32& y) const {
  // Written even when the answer is false, so a closed window still yields its last position.
  x = screen_x_;
  y = screen_y_;
  return open_ && screen_x_ >= 0 && screen_y_ >= 0;
}

// Returns the first match in layout order, which matters for groups sharing an id.
const DialogGadget* GeDialog::gadget(Int32 id) const {
  for (const DialogGadget& g : gadgets_)
    if (g.id == id) return &g;
  return nullptr;
}

DialogGadget* GeDialog::gadget(Int32 id) {
  // Dropping const is allowed here because this overload runs on a non-const dialog and the gadget
  // is its own.
  return const_cast<DialogGadget*>(static_cast<const GeDialog*>(this)->gadget(id));
}

// --- The user and the host loop ----------------------------------------------

namespace host_stub {

std::vector<GeDialog*> open_dialogs() { return detail::gui().open; }

bool press(GeDialog& dialog, Int32 id) {
  DialogGadget* g = dialog.IsOpen() ? dialog.gadget(id) : nullptr;
  if (!g || !g->enabled || (g->kind != "button" && g->kind != "checkbox")) return false;
  // Flipped before Command, so the handler reads the new state with GetBool. Buttons keep their
  // value.
  if (g->kind == "checkbox") g->value = g->value ? 0 : 1;
  BaseContainer msg(BFM_ACTION);
  msg.SetInt32(BFM_ACTION, g->value);
  dialog.Command(id, msg);
  return true;
}

bool choose(GeDialog& dialog, Int32 id, Int32 value) {
  DialogGadget* g = dialog.IsOpen() ? dialog.gadget(id) : nullptr;
  if (!g || !g->enabled || g->kind != "combobox") return false;
  // A user can pick only a listed entry; SetInt32 makes no such check.
  const bool known = std::any_of(g->entries.begin(), g->entries.end(), [&](const auto& e) { return e.first == value; });
  if (!known) return false;
  g->value = value;
  BaseContainer msg(BFM_ACTION);
  msg.SetInt32(BFM_ACTION, value);
  dialog.Command(id, msg);
  return true;
}

bool user_close(GeDialog& dialog) {
  // A closed dialog is not asked.
  if (!dialog.IsOpen() || dialog.AskClose()) return false;
  return dialog.Close();
}

// Only sends the message: the size the dialog was opened with stays unchanged.
void resize(GeDialog& dialog, Int32 width, Int32 height) {
  BaseContainer msg(BFM_ADJUSTSIZE);
  msg.SetInt32(3, width);
  msg.SetInt32(4, height);
  BaseContainer result;
  dialog.Message(msg, result);
}

// An empty function removes a hook, as both are tested before being called.
void set_main_loop_hook(std::function<void()> hook) { detail::gui().main_loop_hook = std::move(hook); }
void set_modal_hook(std::function<void(GeDialog&)> hook) { detail::gui().modal_hook = std::move(hook); }

}  // namespace host_stub
