#pragma once
// Progress of long work: the receiver that the work reports to, and the
// progress window that shows it to the user (made by the host side, which
// knows the host's dialogs).
#include <cstdint>
#include <string>

namespace vlx {

class ProgressReceiver {
 public:
  virtual ~ProgressReceiver() = default;
  // `done` of `total` steps are done; true asks the work to stop. Any
  // thread.
  virtual bool progress(uint32_t done, uint32_t total) = 0;
};

class ProgressDialogImpl : public ProgressReceiver {
 public:
  // Shows the window with the title (UTF-8) and, when abortable, an
  // "Abort" button; the result of the host's open.
  virtual bool open(const std::string& title, bool abortable) = 0;
  virtual void close() = 0;
};

}  // namespace vlx
