/*
 * Carries progress from working code to a modal window, and the wish to stop back again.
 * progress() posts the two step counts as a core message, CoreMessage() turns them into the bar's
 * fraction, and closed_ is the flag that both sides share. open() clears that flag before the
 * modal call, because the call does not return until the window has gone.
 */
#include "C4D/windows/progress_dialog.h"

namespace vlx {

std::unique_ptr<ProgressDialogImpl> C4DProgressDialog::create() { return std::make_unique<C4DProgressDialog>(); }

bool C4DProgressDialog::progress(uint32_t done, uint32_t total) {
  // Relaxed order is enough, since the flag guards no other data; at worst a few more reports are
  // posted before the change is seen.
  if (closed_.load(std::memory_order_relaxed)) return true;
  SpecialEventAdd(kProgressMessage, UInt(done), UInt(total));
  return false;
}

bool C4DProgressDialog::open(const std::string& title, bool abortable) {
  title_ = String::FromUtf8(title);
  abortable_ = abortable;
  closed_.store(false, std::memory_order_relaxed);
  return Open(DLG_TYPE::MODAL, 0, -1, -1, 400, 40, 0);
}

void C4DProgressDialog::close() {
  Close();
  closed_.store(true, std::memory_order_relaxed);
}

Bool C4DProgressDialog::AskClose() {
  // This path does not run through close(), so it sets the flag itself; the false below lets the
  // host close the window.
  closed_.store(true, std::memory_order_relaxed);
  return false;
}

Bool C4DProgressDialog::CreateLayout() {
  SetTitle(title_);
  GroupBegin(kGroup, BFH_SCALEFIT | BFV_SCALEFIT, 1, 2, String(), 0);
  GroupSpace(4, 4);
  GroupBorderSpace(4, 4, 4, 4);
  // Minimum sizes in the host's size codes: 75 and 3 units.
  AddCustomGui(kBar, CUSTOMGUI_PROGRESSBAR, String(), BFH_SCALEFIT | BFV_FIT, 75 << 16, 3 << 16, BaseContainer());
  GroupBegin(kButtonGroup, BFH_SCALEFIT | BFV_SCALEFIT, 1, 1, String(), 0);
  if (abortable_) AddButton(kAbortButton, 0, 0, 0, String("Abort"));
  GroupEnd();
  GroupEnd();
  return true;
}

Bool C4DProgressDialog::Command(Int32 id, const BaseContainer&) {
  if (id == kAbortButton) close();
  return true;
}

Bool C4DProgressDialog::CoreMessage(Int32 id, const BaseContainer& msg) {
  if (id == kProgressMessage) {
    const uint64_t done = uint64_t(msg.GetInt64(BFM_CORE_PAR1));
    const uint64_t total = uint64_t(msg.GetInt64(BFM_CORE_PAR2));
    bar_message_.SetBool(BFM_STATUSBAR_PROGRESSFULLSIZE, true);
    bar_message_.SetBool(BFM_STATUSBAR_PROGRESSON, true);
    // A report of no steps at all, or of more steps than the total, counts
    // as complete: the bar stops full and the window closes.
    const float fraction = total != 0 && done < total ? float(done) / float(total) : 1.0f;
    bar_message_.SetFloat(BFM_STATUSBAR_PROGRESS, double(fraction));
    SendMessage(kBar, bar_message_);
    // With 3 of 4 steps the bar shows 0.75 and the window stays; 4 of 4 or 0 of 0 closes it.
    if (done >= total) close();
  }
  return GeDialog::CoreMessage(id, msg);
}

}  // namespace vlx
