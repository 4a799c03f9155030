#include "Core/ui/plugin_app.h"

#include <atomic>
#include <mutex>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include "Core/io/cache_hive.h"
#include "Core/math/field_pool.h"
#include "Core/util/cuda_host_util.h"
#include "Core/util/logger.h"
#include "Core/util/settings.h"
#include "Core/util/signal.h"
#include "Core/util/thread_id.h"
#include "Core/util/version.h"

namespace vlx {

namespace {

// While the holder exists the application runs. Destroying it uninitialises
// the toolkit when the initialisation succeeded, which deletes the
// application.
struct StartHolder {
  bool initialised = false;
  ~StartHolder() {
    if (initialised) wxUninitialize();
  }
};
std::unique_ptr<StartHolder> g_holder;  // main thread only

// The running state as the wake reads it. The wake queues its event under
// the same lock that the stop takes to clear the state, so a wake never
// reaches an application that is being deleted.
std::atomic<bool> g_running{false};
std::mutex& wake_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// At most one thread event waits at a time (under the wake's lock). The
// toolkit handles every event queued while it handles its pending ones
// before the host loop has its turn again, so one event per post would let
// a thread that keeps posting hold the main thread there. The idle turn
// after the drain clears the mark and wakes again for what was posted
// meanwhile, which the next turn of the loop then drains.
bool g_wake_pending = false;

void set_running(bool on) {
  std::lock_guard<std::mutex> lock(wake_mutex());
  g_running.store(on, std::memory_order_release);
  g_wake_pending = false;
}

wxAppConsole* create_app() {
  wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "KorvelWxApp");
  return new PluginApp;
}

}  // namespace

PluginApp::PluginApp() : locale_(wxLANGUAGE_ENGLISH, wxLOCALE_LOAD_DEFAULT), event_loop_(new wxGUIEventLoop) {
  wxEventLoopBase::SetActive(event_loop_.get());
}

PluginApp::~PluginApp() {
  wxEventLoopBase::SetActive(nullptr);
  event_loop_.reset();
}

bool PluginApp::OnInit() {
  wxImage::AddHandler(new wxPNGHandler);
  Bind(wxEVT_THREAD, &PluginApp::on_thread_event, this);
  Bind(wxEVT_IDLE, &PluginApp::on_idle, this);
  log_message(std::string("Solvane ") + kProductVersion + " " + kBuildDate, LogLevel::Info);
  log_message("Linux", LogLevel::Detail);
  print_cuda_device_info();
  print_cuda_memory_info();
  init_main_thread();
  return true;
}

void PluginApp::on_thread_event(wxThreadEvent&) {
  // A callback's exception must not unwind through the platform's main
  // loop: it is logged, and the callbacks behind it get another wake at
  // the idle turn.
  try {
    SignalQueue::instance()->process();
  } catch (const std::exception& e) {
    log_message(std::string("Exception in main-thread callback: ") + e.what(), LogLevel::Error);
  } catch (...) {
    log_message("Exception in main-thread callback", LogLevel::Error);
  }
}

void PluginApp::on_idle(wxIdleEvent& event) {
  event.Skip();
  {
    std::lock_guard<std::mutex> lock(wake_mutex());
    if (!g_wake_pending) return;
    g_wake_pending = false;
  }
  // Posts since the drain found the mark set and queued no event.
  if (SignalQueue::instance()->size() > 0) wake_wx_app();
}

int PluginApp::OnExit() {
  // The queue is drained first: its callbacks may still use the caches and
  // the settings, and would make them anew after their release. Nothing
  // runs after the exit, so a throwing callback does not stop the drain.
  for (;;) {
    try {
      SignalQueue::instance()->process();
      break;
    } catch (const std::exception& e) {
      log_message(std::string("Exception in main-thread callback at exit: ") + e.what(), LogLevel::Error);
    } catch (...) {
      log_message("Exception in main-thread callback at exit", LogLevel::Error);
    }
  }
  CacheHive::release_instance();
  Settings::instance().reset();
  clear_field_pools();
  SignalQueue::release_instance();
  return 0;
}

bool start_wx() {
  if (g_holder) return true;
  // Posts to the main-thread queue wake the application from now on (the
  // wake does nothing while the application is not running).
  set_main_thread_wake(&wake_wx_app);
  wxApp::SetInitializerFunction(create_app);
  wxLog::EnableLogging(false);
  // The application is embedded: it never runs a loop of its own. The GTK
  // toolkit has no separate embedded mode; the host's main loop serves it.
  auto holder = std::make_unique<StartHolder>();
  int argc = 0;
  holder->initialised = wxInitialize(argc, static_cast<wxChar**>(nullptr));
  // A toolkit whose earlier start failed counts itself initialised without
  // an application.
  if (!holder->initialised || !wxTheApp) return false;
  bool ok = false;
  try {
    ok = wxTheApp->CallOnInit();
  } catch (...) {
    wxTheApp->OnUnhandledException();
  }
  if (!ok) return false;
  g_holder = std::move(holder);
  set_running(true);
  return true;
}

void stop_wx() {
  if (!g_holder) return;
  set_running(false);
  try {
    wxTheApp->OnExit();
  } catch (...) {
    wxTheApp->OnUnhandledException();
  }
  g_holder.reset();
}

void wake_wx_app() {
  std::lock_guard<std::mutex> lock(wake_mutex());
  if (!g_running.load(std::memory_order_acquire) || g_wake_pending) return;
  g_wake_pending = true;
  wxQueueEvent(wxTheApp, new wxThreadEvent());
}

bool wx_app_running() { return g_running.load(std::memory_order_acquire); }

}  // namespace vlx
