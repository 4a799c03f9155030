/*
 * Writes files so that their names change only once the data is on disk, and clears away
 * temporaries left by dead processes. An OutputFile first settles the real target and opens a
 * temporary for it; the caller fills that, and commit() syncs, renames and syncs the folder, while
 * destruction without a commit removes it. Errors travel as errno values up to the sync functions,
 * which throw. Cleanup goes by the process id in a file's name.
 */
#include "Core/io/frame_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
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

[[noreturn]] void fail_sync(const std::string& path, int error, int line) {
  throw IOException("Failed to write " + quote_path(path) + ": " + std::error_code(error, std::generic_category()).message(),
                    __FILE__, line);
}

// 0, or the errno of the failed step.
int sync_path(const std::string& path, int flags, bool release_pages) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  if (::fsync(fd) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return error;
  }
  // Clean pages go at once; a failure only leaves them cached.
  if (release_pages) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  return 0;
}

constexpr int kFileFlags = O_RDONLY;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY;

// The path a symbolic link's text leads to, from the folder of the link.
std::string link_destination(const std::string& link, const std::string& text) {
  // An absolute text stands alone; a relative one counts from the link's folder: link a/b with
  // text c gives a/c, link /b gives /c.
  if (!text.empty() && text[0] == '/') return text;
  if (link.find('/') == std::string::npos) return text;
  const std::string folder = folder_of(link);
  return folder == "/" ? "/" + text : folder + "/" + text;
}

// The text of the link at `path`; false with errno set on failure.
bool read_link(const std::string& path, std::string& text) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    // readlink cuts a long text silently, so a completely filled buffer may hold only part of it
    // and is doubled for another try.
    if (size_t(n) < buf.size()) {
      text.assign(buf.data(), size_t(n));
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

bool process_runs(long pid) {
  if (pid <= 0) return true;  // not a process of its own: leave the file alone
  if (pid == long(::getpid())) return true;
  // Signal 0 delivers nothing and only tests for existence. Only ESRCH means the process is gone;
  // EPERM, for example, means it runs under another user.
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

void sync_file(const std::string& path) {
  if (const int error = sync_path(path, kFileFlags, true)) fail_sync(path, error, __LINE__);
}

void sync_folder(const std::string& folder) {
  if (const int error = sync_path(folder, kFolderFlags, false)) fail_sync(folder, error, __LINE__);
}

OutputFile::OutputFile(const std::string& path) : target_(path) {
  struct stat entry;
  if (::lstat(path.c_str(), &entry) != 0) {
    // A new name (or one whose open will tell what is wrong with it).
    entry.st_mode = S_IFREG;
  } else if (S_ISLNK(entry.st_mode)) {
    // The system follows the link (its own links under /proc included); a
    // regular file at its end is replaced under its real name.
    struct stat end;
    if (::stat(path.c_str(), &end) == 0) {
      if (S_ISREG(end.st_mode)) {
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real) == nullptr) {
          problem_ = errno;
          return;
        }
        // With the real path, the rename replaces the file itself and not the link.
        target_ = real;
      }
      entry = end;
    } else if (errno == ENOENT) {
      // A link that leads nowhere yet: the name at its end is made.
      std::string at = path, text;
      for (int hops = 0;; ++hops) {
        // Bounds the walk, so links that change into a loop meanwhile cannot hold it forever.
        if (hops == 40) {
          problem_ = ELOOP;
          return;
        }
        if (!read_link(at, text)) {
          problem_ = errno;
          return;
        }
        at = link_destination(at, text);
        if (::lstat(at.c_str(), &entry) != 0) {
          entry.st_mode = S_IFREG;
          break;
        }
        if (!S_ISLNK(entry.st_mode)) break;
      }
      target_ = at;
    } else {
      problem_ = errno;
      return;
    }
  }
  if (S_ISDIR(entry.st_mode)) {
    problem_ = EISDIR;
    return;
  }
  in_place_ = !S_ISREG(entry.st_mode);
  if (in_place_) return;
  NewTemporary temp = create_temporary(AT_FDCWD, target_);
  temporary_ = std::move(temp.name);
  fd_ = temp.fd;
  if (fd_ < 0) {
    problem_ = temp.error;
    // Kept for failed_file() before temporary_ is emptied, which stops discard() from unlinking a
    // file this object never made.
    failed_ = temporary_;
    temporary_.clear();  // not made: nothing to remove
  }
}

OutputFile::~OutputFile() { discard(); }

int OutputFile::commit() {
  if (problem_) return problem_;
  // Set before any step can fail: from here on discard() removes nothing, so the failure paths up
  // to the rename unlink the temporary themselves.
  done_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (in_place_) return 0;
  // Must come before the rename; otherwise a power cut could leave the target's name on data that
  // never reached the disk.
  if (const int error = sync_path(temporary_, kFileFlags, true)) {
    failed_ = temporary_;
    (void)::unlink(temporary_.c_str());
    return error;
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    failed_ = target_;
    (void)::unlink(temporary_.c_str());
    return error;
  }
  const std::string folder = folder_of(target_);
  // The rename has already happened, so on this error the target holds the new data, though its
  // folder entry may not survive a power cut.
  if (const int error = sync_path(folder, kFolderFlags, false)) {
    failed_ = folder;
    return error;
  }
  return 0;
}

void OutputFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // May run repeatedly: after a commit or an earlier discard it does nothing more. A target
  // written in place keeps whatever it received.
  if (done_ || in_place_ || temporary_.empty()) return;
  done_ = true;
  (void)::unlink(temporary_.c_str());
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_stale_temporary(const std::string& file_name) {
  long pid = 0;
  // The process is looked up only when the name parsed, since pid is meaningful only then.
  return temporary_name_owner(file_name, pid) && !process_runs(pid);
}

bool remove_if_stale_temporary(const std::string& path) {
  try {
    if (!is_stale_temporary(fs::path(path).filename().string())) return false;
    boost::system::error_code ec;
    // symlink_status does not follow links, so a link that bears a temporary's name is left alone.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
    return fs::remove(path, ec) && !ec;
  } catch (...) {
    return false;
  }
}

bool remove_if_stale_temporary(int folder, const std::string& name) {
  try {
    if (!is_stale_temporary(name)) return false;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlinkat(folder, name.c_str(), 0) == 0;
  } catch (...) {
    return false;
  }
}

void remove_stale_temporaries(const std::string& folder) {
  boost::system::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    remove_if_stale_temporary(it->path().string());
}

size_t remove_stale_temporaries(int folder) {
  size_t removed = 0;
  try {
    // The names are collected before the first removal, so unlinking cannot disturb the listing.
    // An exception ends the sweep, and the count so far is still returned.
    for (const std::string& name : folder_entry_names(folder))
      if (remove_if_stale_temporary(folder, name)) ++removed;
  } catch (...) {
  }
  return removed;
}

}  // namespace vlx
