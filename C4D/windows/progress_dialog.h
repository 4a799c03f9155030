#pragma once
// The host's progress window for long work: a progress bar and, when the
// work can be stopped, an "Abort" button. The work reports from any thread
// through progress(), which only posts a core message; the window turns
// each into a bar update on the main thread and closes itself when the
// work is complete. Once closed, by itself, the user or "Abort", every
// progress call asks the work to stop.
#include <atomic>
#include <memory>
#include <string>

#include "Core/util/progress_receiver.h"
#include "c4d.h"

namespace vlx {

// The core message of a progress report; its two parameters are done and
// total.
inline constexpr Int32 kProgressMessage = 1026768;

class C4DProgressDialog : public ProgressDialogImpl, public GeDialog {
 public:
  // A new dialog, not open yet.
  static std::unique_ptr<ProgressDialogImpl> create();

  C4DProgressDialog() = default;
  ~C4DProgressDialog() override = default;

  bool progress(uint32_t done, uint32_t total) override;
  // Opens the window as a modal dialog: returns when it has closed.
  bool open(const std::string& title, bool abortable) override;
  void close() override;

  Bool AskClose() override;
  Bool CreateLayout() override;
  Bool Command(Int32 id, const BaseContainer& msg) override;
  Bool CoreMessage(Int32 id, const BaseContainer& msg) override;

  // Gadgets.
  enum : Int32 { kGroup = 100010, kBar = 100011, kButtonGroup = 100012, kAbortButton = 100013 };

 private:
  BaseContainer bar_message_{BFM_SETSTATUSBAR};
  String title_;
  std::atomic<bool> closed_{false};
  bool abortable_ = false;
};

}  // namespace vlx
