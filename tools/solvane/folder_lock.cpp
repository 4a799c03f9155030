/*
 * Holds a directory by an open descriptor with a non-blocking flock on it, and does the work
 * inside it relative to that descriptor instead of by path. FolderLock::acquire opens, locks and
 * duplicates in that order, and a HeldSubfolder is then opened from the lock's descriptor and owns
 * its own. Both classes list, check and remove through the same helpers in the unnamed namespace.
 * A descriptor of -1 means nothing is held: listings are then empty, checks answer false, and
 * removals fail with a reason.
 */
#include "tools/solvane/folder_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Core/util/held_folder.h"
#include "Core/util/string_util.h"

namespace solvane {
namespace {

// O_CLOEXEC matters for the lock: a flock lasts while any copy of its descriptor is open, so a
// program started from here would otherwise keep it.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The entries of an open folder (the descriptor stays open).
std::vector<std::string> entries_of(int folder) {
  std::vector<std::string> out;
  if (folder < 0) return out;
  // Opening "." gives a separate read position, so each listing starts at the first entry, and
  // closedir leaves the caller's descriptor and its flock alone.
  const int fd = ::openat(folder, ".", kFolderFlags);
  if (fd < 0) return out;
  DIR* dir = ::fdopendir(fd);  // owns fd from here on
  if (!dir) {
    ::close(fd);
    return out;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(dir);
  return out;
}

bool regular_file_in(int folder, const std::string& name) {
  struct stat st {};
  return folder >= 0 && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool remove_entry(int folder, const std::string& name, std::string& error) {
  if (folder < 0) {
    error = "the folder is not held";
    return false;
  }
  // Without AT_REMOVEDIR a subfolder is not removed but reported as an error.
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

// Why the entry `name` of a folder that should be a folder is none: "it is
// a link, not a folder", "it is a file, not a folder", or the system's
// cause.
std::string not_a_folder(int folder, const std::string& name, int cause) {
  struct stat st {};
  // The failed open's errno alone may not tell a link from a file, so the entry is looked at
  // again; `cause` was passed by value because this call can overwrite errno.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return "it is a link, not a folder";
    if (!S_ISDIR(st.st_mode)) return "it is a file, not a folder";
  }
  return std::strerror(cause);
}

}  // namespace

FolderLock::~FolderLock() { release(); }

bool FolderLock::acquire(const std::string& folder, Mode mode, Links links) {
  // A lock already held is given up first, even if the new attempt then fails.
  release();
  busy_ = false;
  error_.clear();
  const int fd = ::open(folder.c_str(), kFolderFlags | (links == kNoLink ? O_NOFOLLOW : 0));
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    error_ = links == kNoLink && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? "it is a link, not a folder"
                                                                                        : std::strerror(e);
    return false;
  }
  // Shared locks coexist, an exclusive one conflicts with both kinds, and a second FolderLock in
  // this same process conflicts too, since each open counts separately.
  if (::flock(fd, (mode == kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    busy_ = e == EWOULDBLOCK;
    error_ = std::strerror(e);
    return false;
  }
  int e = 0;
  folder_ = vlx::HeldFolder::duplicate(fd, folder, e);
  if (!folder_) {
    ::close(fd);
    error_ = std::strerror(e);
    return false;
  }
  // Set last, so that held() stays false after every failure above.
  fd_ = fd;
  return true;
}

void FolderLock::release() {
  if (fd_ < 0) return;
  // Callers may still share the duplicate from folder(), which would keep the flock alive past
  // close; hence the explicit LOCK_UN.
  folder_.reset();
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

bool FolderLock::identity(uint64_t& device, uint64_t& inode) const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  device = uint64_t(st.st_dev);
  inode = uint64_t(st.st_ino);
  return true;
}

bool FolderLock::removed() const {
  struct stat st {};
  // A folder merely renamed keeps its links and answers false here; named_by notices that case.
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

bool FolderLock::named_by(const std::string& path, std::string& why) const {
  uint64_t device = 0, inode = 0;
  if (!identity(device, inode)) {
    why = "the folder is not held";
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  // Inode numbers are unique only within one device, so both must match.
  if (uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode) {
    why = "another folder stands under its name";
    return false;
  }
  return true;
}

std::vector<std::string> FolderLock::names() const { return entries_of(fd_); }

bool FolderLock::holds(const std::string& name) const { return regular_file_in(fd_, name); }

bool FolderLock::remove(const std::string& name, std::string& error) const { return remove_entry(fd_, name, error); }

bool FolderLock::write(const std::string& name, const std::string& bytes, std::string& error) const {
  if (fd_ < 0) {
    error = "the folder is not held";
    return false;
  }
  std::string failed;
  if (const int e = vlx::write_kept_file(fd_, name, bytes, &failed)) {
    error = std::strerror(e);
    // Every temporary name tried was taken: the last one is named.
    if (e == EEXIST && failed != name) error += ": " + vlx::shell_quote(failed) + " is in the way";
    return false;
  }
  return true;
}

HeldSubfolder::~HeldSubfolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool HeldSubfolder::open(const FolderLock& folder, const std::string& name, bool create, std::string& error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const int parent = folder.descriptor();
  if (parent < 0) {
    error = "the folder is not held";
    return false;
  }
  // EEXIST says only that something has the name; the openat below decides whether it is a real
  // folder.
  if (create && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
    error = std::strerror(errno);
    return false;
  }
  fd_ = ::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd_ < 0) {
    error = not_a_folder(parent, name, errno);
    return false;
  }
  return true;
}

std::vector<std::string> HeldSubfolder::names() const { return entries_of(fd_); }

bool HeldSubfolder::holds(const std::string& name) const { return regular_file_in(fd_, name); }

bool HeldSubfolder::remove(const std::string& name, std::string& error) const { return remove_entry(fd_, name, error); }

}  // namespace solvane
