#pragma once
// The host's main window as the parent of the plug-in's windows, and the
// message boxes and the folder chooser built on it.
#include <functional>
#include <string>
#include <wx/nativewin.h>

typedef struct _GdkWindow GdkWindow;

namespace vlx {

// What the windowing layer asks of the application that hosts it. The
// plug-in installs these when it starts (main thread); each one missing
// counts as the host having none.
struct HostWindowServices {
  // The host's main window as the toolkit's native handle; null when the
  // host has none.
  std::function<wxNativeContainerWindowHandle()> main_window;
  // The host's own question box, used while the toolkit is not running:
  // caption, message and the flag bits of ask_question in, its answer code
  // out.
  std::function<int(const std::string& caption, const std::string& message, unsigned flags)> message_box;
  // The host's own folder chooser, used while the toolkit is not running;
  // the same contract as choose_directory.
  std::function<bool(std::string& path, const std::string& prompt)> choose_directory;
};
// Replaces the installed services. Main thread.
void install_host_window_services(HostWindowServices services);

// A toolkit top-level window that wraps the host's existing main window
// without owning it: destroying it leaves the host's window open. Made on
// the main thread only; elsewhere, or when the host has no main window, it
// logs the reason and attaches to nothing.
class HostMainWindow : public wxNativeContainerWindow {
 public:
  explicit HostMainWindow(int mode);
  ~HostMainWindow() override;

  int mode() const { return mode_; }
  bool attached() const { return attached_; }

 private:
  int mode_;
  bool attached_ = false;
  GdkWindow* host_window_ = nullptr;
};

// Answers of ask_question; its flag bits are the same values.
enum : int { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 4, kAnswerNo = 8 };
// Flag bit of ask_question: No is the default button.
enum : unsigned { kQuestionNoDefault = 16 };

// A modal, centred message box with an OK button over the host's main
// window; returns when it is closed. Main thread. Without the windowing
// toolkit (it did not start) the host's own message box serves, for this
// and for ask_question; without that nothing is shown and ask_question
// answers Cancel.
void show_message(const std::string& caption, const std::string& message);

// A modal, centred question box; flags 1 OK, 2 Cancel, 4 or 8 Yes and No,
// 16 No as the default. Returns 1 OK, 4 Yes, 8 No, 2 anything else.
int ask_question(const std::string& caption, const std::string& message, unsigned flags);

// The modal folder chooser, starting in `path`. True when a folder was
// chosen; it is then in `path` as UTF-8. Cancelled: false, `path` as it
// was. Without the windowing toolkit the host's folder chooser serves (and
// without that nothing is chosen).
bool choose_directory(std::string& path, const std::string& prompt);

}  // namespace vlx
