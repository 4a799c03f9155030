/*
 * Asks the update server for a newer build on a worker thread and shows the outcome on the main
 * thread. start_update_check stamps the time, then starts run_check, which performs the request
 * and gets back a closure holding the box to show, or an empty one for silence. That closure is
 * posted to the main thread together with a dropped flag, which is read just before the box would
 * open. Worker's mutex guards its running state, while the thread object itself is handled by the
 * starting and stopping calls, outside the lock.
 */
#include "C4D/shell/update_check.h"

#include <time.h>

#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <wx/msgdlg.h>

#include "C4D/shell/web_service_request.h"
#include "Core/ui/host_main_window.h"
#include "Core/ui/plugin_app.h"
#include "Core/util/signal.h"
#include "Core/ui/wx_string.h"
#include "Core/util/logger.h"
#include "Core/util/settings.h"
#include "Core/util/thread_id.h"
#include "c4d.h"

namespace pt = boost::posix_time;

namespace {

// The build's identity as the update server knows it.
const std::pair<const char*, const char*> kParameters[] = {
    {"operating_system", "mac"},
    {"host_package", "c4d"},
    {"host_package_version", "API_VERSION"},
    {"product", "slv"},
    {"edition", "professional"},
    {"version", "1.0.1484le"},
    {"version_major", "1"},
    {"version_minor", "0"},
    {"build", "1484"},
    {"revision", "1484"},
};

constexpr const char* kLatestText = "You are using the latest version.";
constexpr const char* kLatestCaption = "No update available";
constexpr const char* kFailedText = "Failed to check for updates.";
constexpr const char* kErrorCaption = "Error";
constexpr const char* kUpdateCaption = "Update available";

// The service, read by the main thread when a check starts.
std::mutex& service_mutex() {
  // Allocated once and not deleted, so the mutex stays valid for code that runs during static
  // destruction.
  static std::mutex* m = new std::mutex;
  return *m;
}
UpdateService& service() {
  static UpdateService* s = new UpdateService;
  return *s;
}

enum class BoxKind { Information, Error, Question };

// A modal box of the toolkit over the host's main window (the host's own
// box when the toolkit does not run); true for Yes.
bool update_box(BoxKind kind, const std::string& caption, const std::string& text) {
  if (!vlx::wx_app_running()) {
    GEMB flags = kind == BoxKind::Question ? GEMB::YESNO : GEMB::OK;
    flags = flags | (kind == BoxKind::Error ? GEMB::ICONSTOP : GEMB::ICONASTERISK);
    // The host's box takes no caption, so the caption becomes the first paragraph of the text.
    return GeOutString(String::FromUtf8(caption + "\n\n" + text), flags) == GEMB_R::V_YES;
  }
  vlx::HostMainWindow parent(0);
  long style = wxCENTRE | (kind == BoxKind::Error ? wxICON_ERROR : wxICON_INFORMATION);
  style |= kind == BoxKind::Question ? wxYES_NO : wxOK;
  return wxMessageBox(vlx::to_wx_string(text), vlx::to_wx_string(caption), style, &parent) == wxYES;
}

// The current UTC time of the calendar clock.
pt::ptime calendar_now() {
  // Has a resolution of whole seconds. gmtime_r fills the caller's own tm, so no static buffer is
  // shared between threads.
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) throw std::runtime_error("could not convert calendar time to UTC time");
  return pt::ptime_from_tm(tm);
}

// The check's thread: at most one at a time.
struct Worker {
  std::mutex mutex;
  std::condition_variable finished;
  std::thread thread;
  bool running = false;
  // Polled by the transfer's progress callback. It is cleared only after the previous thread has
  // been joined, so a new check cannot revive an old one.
  std::atomic<bool> abort{false};
  // Set when the check's answer is no longer wanted (the plug-in ends).
  std::shared_ptr<std::atomic<bool>> dropped;
};
Worker& worker() {
  // Not deleted: destroying a std::thread that is still joinable would call std::terminate.
  static Worker* w = new Worker;
  return *w;
}

// An automatic check fails silently, hence the empty function. known tells whether there is an
// exception text to add to the message.
std::function<void()> failure_reply(bool manual, const std::string& what, bool known) {
  if (!manual) return {};
  const std::string text = known ? std::string(kFailedText) + " Error:\n" + what : std::string(kFailedText);
  return [text] { update_box(BoxKind::Error, kErrorCaption, text); };
}

// Steps before the request, on the main thread: false when an automatic
// check is not due.
bool stamp_check(bool manual, const UpdateService& s) {
  const pt::ptime now = s.now ? s.now() : calendar_now();
  std::shared_ptr<vlx::Settings> settings = vlx::Settings::instance();
  if (!manual) {
    // Exactly 24 hours still counts as too soon: after a check at 10:00:00, one at 10:00:00 the
    // next day is skipped and one at 10:00:01 runs. A missing or special stored time makes the
    // check due.
    const std::unique_ptr<pt::ptime> last = settings->get_time(kLastUpdateCheckKey);
    // A stored time in the future (a clock set back, a copied file) does
    // not hold the checks off.
    if (last && !last->is_special() && *last <= now && now - *last <= pt::hours(24)) return false;
  }
  // Saved before the request, so an automatic check that fails also waits for the next day.
  settings->set_time(kLastUpdateCheckKey, now);
  settings->save();
  return true;
}

void run_check(bool manual, UpdateService s, std::shared_ptr<std::atomic<bool>> dropped) {
  Worker& w = worker();
  std::function<void()> reply;
  try {
    WebServiceRequest request;
    request.set_ca_file(s.ca_file);
    request.set_abort_flag(&w.abort);
    reply = check_for_updates(request, manual);
  } catch (const std::exception& e) {
    // Only making the request can fail here.
    reply = failure_reply(manual, e.what(), true);
  } catch (...) {
    reply = failure_reply(manual, std::string(), false);
  }
  // Posted before running turns false, so whoever sees the check as finished can rely on the
  // answer being queued already.
  if (reply)
    vlx::post_to_main_thread([reply, dropped] {
      // Read when the main thread gets to the reply, not when it was posted: a stop in between
      // still suppresses the box, even though the worker has ended.
      if (!dropped->load()) reply();
    });
  std::lock_guard<std::mutex> lock(w.mutex);
  w.running = false;
  w.finished.notify_all();
}

}  // namespace

void set_update_service(const UpdateService& s) {
  std::lock_guard<std::mutex> lock(service_mutex());
  service() = s;
}

void add_update_parameters(WebServiceRequest& request) {
  for (const auto& [key, value] : kParameters) request.add_parameter(key, value);
}

std::function<void()> check_for_updates(WebServiceRequest& request, bool manual) {
  std::string url;
  {
    // The lock covers only the copy of the address, so set_update_service does not have to wait
    // for the network.
    std::lock_guard<std::mutex> lock(service_mutex());
    url = service().url;
  }
  try {
    add_update_parameters(request);
    request.perform(url);
    return update_reply(request.response(), manual);
  } catch (const std::exception& e) {
    return failure_reply(manual, e.what(), true);
  } catch (...) {
    return failure_reply(manual, std::string(), false);
  }
}

std::function<void()> update_reply(const std::map<std::string, std::string>& answer, bool manual) {
  const auto find = [&answer](const char* key) {
    const auto it = answer.find(key);
    return it == answer.end() ? std::string() : it->second;
  };
  const std::string download = find("download_url");
  if (!download.empty()) {
    bool https = false;
    try {
      // url_scheme throws for an address without a colon; https then stays false and the address
      // is ignored like one of another scheme.
      https = url_scheme(download) == "https";
    } catch (const std::exception&) {
    }
    if (https) {
      const std::string name = find("version_name");
      // Captures copies, because the answer map belongs to the worker's side and may be gone when
      // the main thread runs this.
      return [download, name] { ask_download_update(download, name); };
    }
    vlx::log_message("Ignored the update's download address \"" + download + "\": it is not an https address", vlx::LogLevel::Warning);
  }
  if (!manual) return {};
  return [] { update_box(BoxKind::Information, kLatestCaption, kLatestText); };
}

void ask_download_update(const std::string& url, const std::string& version_name) {
  const std::string text = (version_name.empty() ? std::string("An update") : "Update " + version_name) +
                           " is available.\nDo you want to download it now?";
  if (update_box(BoxKind::Question, kUpdateCaption, text)) GeOpenHTML(String::FromUtf8(url));
}

void start_update_check(bool manual) {
  if (!vlx::is_main_thread()) return;
  Worker& w = worker();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.running) {
      vlx::log_message("An update check is running already", vlx::LogLevel::Detail);
      return;
    }
  }
  // The last worker has cleared running but may still be returning, so this join is short. It is
  // required, since assigning to a joinable std::thread terminates the process.
  if (w.thread.joinable()) w.thread.join();
  UpdateService s;
  {
    std::lock_guard<std::mutex> lock(service_mutex());
    s = service();
  }
  try {
    if (!stamp_check(manual, s)) return;
  } catch (const std::exception& e) {
    if (manual) update_box(BoxKind::Error, kErrorCaption, std::string(kFailedText) + " Error:\n" + e.what());
    return;
  } catch (...) {
    if (manual) update_box(BoxKind::Error, kErrorCaption, kFailedText);
    return;
  }
  // Each check gets a flag of its own, so an answer dropped by an earlier stop stays dropped when
  // a new check begins.
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    // Set before the thread exists; set afterwards, it could overwrite the false of a worker that
    // has already finished.
    w.running = true;
    w.abort = false;
    w.dropped = dropped;
  }
  try {
    w.thread = std::thread(run_check, manual, s, dropped);
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> lock(w.mutex);
      // No worker will clear the flag in this case, and left set it would turn away later checks
      // as already running.
      w.running = false;
    }
    vlx::log_message(std::string("Failed to start the update check: ") + e.what(), vlx::LogLevel::Error);
  }
}

bool update_check_running() {
  Worker& w = worker();
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.running;
}

bool wait_for_update_check(int milliseconds) {
  Worker& w = worker();
  std::unique_lock<std::mutex> lock(w.mutex);
  // The predicate covers a check that ended before the wait began as well as spurious wake-ups.
  return w.finished.wait_for(lock, std::chrono::milliseconds(milliseconds), [&w] { return !w.running; });
}

void stop_update_check() {
  Worker& w = worker();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.abort = true;
    if (w.dropped) w.dropped->store(true);
  }
  // Joined outside the lock, because run_check takes the same mutex as its last step and would
  // otherwise wait for this thread forever.
  if (w.thread.joinable()) w.thread.join();
}
