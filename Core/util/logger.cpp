#include "Core/util/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "Core/util/held_folder.h"
#include "Core/util/settings.h"
#include "Core/util/string_util.h"
#include "Core/util/thread_id.h"

namespace vlx {
namespace {

// The log state is created once and never destroyed, so that objects whose
// destructors run late in the process can still log. The file itself is
// closed by a static closer at exit; messages after that append to the file
// with a short-lived handle.
struct LogState {
  std::mutex mutex;
  std::FILE* file = nullptr;
  bool opened_once = false;  // the first open of the process truncates
  bool shut_down = false;    // set by the static closer at exit
  bool echo = false;
  LogConsole console;        // installed by the plug-in; empty: no echo
  std::string path;          // of the last successful open
  // set_log_file's path, in place of the shared file; under its own mutex,
  // which is taken after `mutex` when both are.
  std::mutex chosen_mutex;
  std::string chosen_path;
  // set_log_file_in_folder's folder (a descriptor of the log's own, never
  // closed: the state outlives every closer) and the file's name in it;
  // under `mutex`.
  int chosen_folder = -1;
  std::string chosen_name;
};

LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

// Taken at load by the static initialiser below (or by an earlier first use
// from another unit's initialiser).
std::chrono::steady_clock::time_point load_time() {
  static const std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
  return t;
}
[[maybe_unused]] const std::chrono::steady_clock::time_point g_load_time = load_time();

std::string header_line() {
  try {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << boost::posix_time::second_clock::universal_time();
    return os.str();
  } catch (...) {
    return std::string();
  }
}

// The log's file, opened in its folder as a file the program keeps there:
// never through a link, never a pipe or device (open_kept_file_to_append).
int open_log_file(LogState& s, const std::string& path, bool truncate) {
  if (s.chosen_folder >= 0) return open_kept_file_to_append(s.chosen_folder, s.chosen_name, truncate);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const int fd = open_kept_file_to_append(dir, name, truncate);
  ::close(dir);
  return fd;
}

// Opens the log: truncating on the first open of the process, appending on
// every later one so that nothing written before is lost.
// After the static closer ran, the path of the last open is reused: the
// toolkit's objects that name the folder may be gone by then.
std::FILE* open_log(LogState& s, bool write_header) {
  std::string path;
  if (s.shut_down) {
    path = s.path;
  } else {
    try {
      path = log_file_path();
    } catch (...) {
      return nullptr;
    }
  }
  if (path.empty()) return nullptr;
  const int fd = open_log_file(s, path, !s.opened_once);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  s.opened_once = true;
  s.path = path;
  if (write_header) {
    const std::string h = header_line();
    if (!h.empty()) std::fprintf(f, "%s\n", h.c_str());
    std::fflush(f);
  }
  return f;
}

std::string stamp() {
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - load_time()).count();
  return "[" + format_duration(15, elapsed) + "] ";
}

struct LogCloser {
  ~LogCloser() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    s.shut_down = true;
  }
} g_closer;

std::mutex& scope_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::map<pthread_t, int>& scope_depths() {
  static auto* m = new std::map<pthread_t, int>;
  return *m;
}

}  // namespace

std::string app_data_dir() {
  // The user's configuration folder as the XDG rules name it: a non-empty
  // $XDG_CONFIG_HOME, else ".config" in the home folder.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string base = config && *config ? std::string(config) : home_dir() + "/.config";
  return (boost::filesystem::path(base) / "korvel").string();
}

std::string log_file_path() {
  {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.chosen_mutex);
    if (!s.chosen_path.empty()) return s.chosen_path;
  }
  boost::filesystem::path p = boost::filesystem::path(app_data_dir()) / "solvane.log";
  if (!boost::filesystem::is_regular_file(p)) boost::filesystem::create_directories(p.parent_path());
  return p.string();
}

void set_log_host_echo(bool on) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.echo = on;
}

void set_log_host_console(LogConsole console) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.console = std::move(console);
}

namespace {
// Sends the log to `path`, in the folder held as `folder` (-1: the path's).
void choose_log_file(const std::string& path, int folder, const std::string& name, bool append) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  {
    std::lock_guard<std::mutex> path_lock(s.chosen_mutex);
    s.chosen_path = path;
  }
  if (s.chosen_folder >= 0) ::close(s.chosen_folder);
  s.chosen_folder = folder;
  s.chosen_name = name;
  s.opened_once = append;
}
}  // namespace

void set_log_file(const std::string& path, bool append) { choose_log_file(path, -1, std::string(), append); }

bool set_log_file_in_folder(int folder_fd, const std::string& name, const std::string& path, bool append) {
  const int folder = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (folder < 0) return false;
  choose_log_file(path, folder, name, append);
  return true;
}

void log_message(const std::string& message, LogLevel level) {
  try {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (level == LogLevel::Error && s.echo && s.console) {
      try {
        s.console("SLV ERROR: " + message);
      } catch (...) {
      }
    }
    const std::string line = stamp() + message + "\n";
    if (s.shut_down) {
      // After the closer ran: append with a handle of this message's own.
      if (std::FILE* f = open_log(s, false)) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
      }
      return;
    }
    if (s.file && std::ferror(s.file)) {
      // A failed stream is closed, so the next open can succeed and append.
      std::fclose(s.file);
      s.file = nullptr;
    }
    if (!s.file) s.file = open_log(s, true);
    if (!s.file) return;
    std::fputs(line.c_str(), s.file);
    std::fflush(s.file);
  } catch (...) {
  }
}

LogScope::LogScope(const std::string& name, const std::string& detail, int number)
    : name_(name), detail_(detail), number_(number) {
  try {
    std::lock_guard<std::mutex> lock(scope_mutex());
    auto& depths = scope_depths();
    auto it = depths.find(current_thread_id());
    int depth = 0;
    if (it != depths.end())
      depth = ++it->second;
    else
      depths[current_thread_id()] = 0;
    log_message(std::string(size_t(depth < 0 ? 0 : depth) * 4, ' ') + "BEGIN " + name_ + " " + detail_ + " " +
                    std::to_string(number_),
                LogLevel::Detail);
  } catch (...) {
  }
}

LogScope::~LogScope() {
  try {
    std::lock_guard<std::mutex> lock(scope_mutex());
    int& depth = scope_depths()[current_thread_id()];
    log_message(std::string(size_t(depth < 0 ? 0 : depth) * 4, ' ') + "END " + name_ + " " + detail_ + " " +
                    std::to_string(number_),
                LogLevel::Detail);
    --depth;
  } catch (...) {
  }
}

}  // namespace vlx
