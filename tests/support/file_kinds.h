#pragma once
// What a name of the file system is, without following a link, and where a
// link points: for tests of writers that must keep links, pipes and devices.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace test_support {

// "nothing", "link", "file", "pipe", "character device", "folder" or "other".
inline std::string kind_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  if (S_ISCHR(st.st_mode)) return "character device";
  if (S_ISDIR(st.st_mode)) return "folder";
  return "other";
}

// The text of a link; empty for a name that is no link.
inline std::string link_text(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace test_support
