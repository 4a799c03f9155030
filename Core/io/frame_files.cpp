#include "Core/io/frame_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <system_error>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include "Core/io/binary_container_file.h"
#include "Core/util/exception.h"

namespace fs = boost::filesystem;

namespace vlx {

namespace {

std::atomic<unsigned> g_temp_counter{0};

[[noreturn]] void fail_sync(const std::string& path, int error, int line) {
  throw IOException("Failed to write " + quote_path(path) + ": " + std::error_code(error, std::generic_category()).message(),
                    __FILE__, line);
}

void sync_path(const std::string& path, int flags, bool release_pages) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) fail_sync(path, errno, __LINE__);
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    fail_sync(path, error, __LINE__);
  }
  // Clean pages go at once; a failure only leaves them cached.
  if (release_pages) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

bool process_runs(long pid) {
  if (pid <= 0) return true;  // not a process of its own: leave the file alone
  if (pid == long(::getpid())) return true;
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

std::string temporary_path(const std::string& path) {
  return path + "." + std::to_string(::getpid()) + "." + std::to_string(g_temp_counter++) + ".tmp";
}

void sync_file(const std::string& path) { sync_path(path, O_RDONLY, true); }

void sync_folder(const std::string& folder) { sync_path(folder, O_RDONLY | O_DIRECTORY, false); }

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_stale_temporary(const std::string& file_name) {
  static const boost::regex pattern(".+\\.bcf\\.([0-9]{1,10})\\.[0-9]+\\.tmp");
  boost::smatch m;
  if (!boost::regex_match(file_name, m, pattern)) return false;
  const std::string digits = m[1].str();
  long pid = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (r.ec != std::errc() || pid > long(INT32_MAX)) return false;
  return !process_runs(pid);
}

bool remove_if_stale_temporary(const std::string& path) {
  try {
    if (!is_stale_temporary(fs::path(path).filename().string())) return false;
    boost::system::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
    return fs::remove(path, ec) && !ec;
  } catch (...) {
    return false;
  }
}

void remove_stale_temporaries(const std::string& folder) {
  boost::system::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    remove_if_stale_temporary(it->path().string());
}

}  // namespace vlx
