#pragma once
// The windowing application hosted inside the plug-in. The toolkit runs no
// event loop of its own: the host's loop drives its pending events (on this
// platform the toolkit and the host share the platform's main loop).
#include <memory>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/intl.h>

namespace vlx {

class PluginApp : public wxApp {
 public:
  PluginApp();
  ~PluginApp() override;

  // Registers the PNG image handler, binds the thread event to the drain of
  // the main-thread queue and the idle turn to the next wake, logs the
  // product, the platform and the CUDA devices, and remembers the calling
  // thread as the main thread.
  bool OnInit() override;
  // Drains the main-thread queue, then releases the frame-cache registry and
  // the settings (which saves them), clears the field pools and releases the
  // queue.
  int OnExit() override;

 private:
  void on_thread_event(wxThreadEvent& event);
  // Clears the mark of the waiting thread event and wakes again when
  // callbacks wait.
  void on_idle(wxIdleEvent& event);

  wxLocale locale_;
  // Made the toolkit's active event loop at once; never run.
  std::unique_ptr<wxGUIEventLoop> event_loop_;
};

// Starts the toolkit and the application once; true while it runs (a second
// call returns true at once). False when the toolkit cannot start. Main
// thread.
bool start_wx();
// Ends the application and the toolkit; nothing when it is not running.
// Main thread.
void stop_wx();
// Asks the running application to drain the main-thread queue on the main
// thread; does nothing while it is not running, or while an earlier wake
// still waits. Any thread.
void wake_wx_app();
// True while the application runs (read atomically). Any thread.
bool wx_app_running();

}  // namespace vlx
