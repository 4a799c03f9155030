#include "Core/util/derived_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vlx {

int open_derived_folder(int parent, const std::string& name, int& error, bool* created) {
  error = 0;
  if (created) *created = false;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    error = EINVAL;
    return -1;
  }
  // The creation itself never follows a link: a link, even one that leads
  // nowhere, makes it answer EEXIST, and the open below refuses it.
  if (::mkdirat(parent, name.c_str(), 0777) == 0) {
    if (created) *created = true;
  } else if (errno != EEXIST) {
    error = errno;
    return -1;
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  error = errno;
  // The cause named by what stands there (systems differ in the errno of a
  // link refused by O_NOFOLLOW together with O_DIRECTORY).
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode))
      error = ELOOP;
    else if (!S_ISDIR(st.st_mode))
      error = ENOTDIR;
  }
  return -1;
}

int open_derived_folder(const std::string& parent, const std::string& name, int& error, bool* created) {
  if (created) *created = false;
  const int folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    error = errno;
    return -1;
  }
  const int fd = open_derived_folder(folder, name, error, created);
  ::close(folder);
  return fd;
}

std::string derived_folder_problem(int error) {
  if (error == ELOOP) return "it is a link, not a folder";
  if (error == ENOTDIR) return "it is not a folder";
  return std::strerror(error);
}

}  // namespace vlx
