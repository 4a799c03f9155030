#include "tools/solvane/folder_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace solvane {

FolderLock::~FolderLock() { release(); }

bool FolderLock::acquire(const std::string& folder, Mode mode) {
  release();
  busy_ = false;
  error_.clear();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  if (::flock(fd, (mode == kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    busy_ = e == EWOULDBLOCK;
    error_ = std::strerror(e);
    return false;
  }
  fd_ = fd;
  return true;
}

void FolderLock::release() {
  if (fd_ < 0) return;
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
  if (uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode) {
    why = "another folder stands under its name";
    return false;
  }
  return true;
}

std::vector<std::string> FolderLock::names(const std::string& sub) const {
  std::vector<std::string> out;
  if (fd_ < 0) return out;
  const int fd = ::openat(fd_, sub.empty() ? "." : sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

bool FolderLock::holds(const std::string& name) const {
  struct stat st {};
  return fd_ >= 0 && ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool FolderLock::remove(const std::string& name, std::string& error) const {
  if (fd_ < 0) {
    error = "the folder is not held";
    return false;
  }
  if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool FolderLock::write(const std::string& name, const std::string& bytes, std::string& error) const {
  if (fd_ < 0) {
    error = "the folder is not held";
    return false;
  }
  const std::string temp = name + "." + std::to_string(::getpid()) + ".tmp";
  const int fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  int failure = 0;
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    at += size_t(n);
  }
  if (!failure && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && !failure) failure = errno;
  if (!failure && ::renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) failure = errno;
  if (!failure) {
    ::fsync(fd_);
    return true;
  }
  error = std::strerror(failure);
  ::unlinkat(fd_, temp.c_str(), 0);
  return false;
}

}  // namespace solvane
