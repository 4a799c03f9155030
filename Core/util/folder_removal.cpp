#include "Core/util/folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include <boost/filesystem/exception.hpp>

namespace vlx {

namespace {

// How often an entry is tried again when it changed while it was removed
// (a folder that became a link or a file, or that was filled again).
constexpr int kAttempts = 64;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class TreeRemoval {
 public:
  uintmax_t removed = 0;
  int error = 0;
  std::string failed_path;

  // Removes the entry `name` of the folder open as `parent`; `path` names
  // it in a failure. The top entry must be a folder; below it, anything
  // that is no folder is unlinked as what it is.
  bool remove_entry(int parent, const char* name, const std::string& path, bool top) {
    int last = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (!top) {
        if (::unlinkat(parent, name, 0) == 0) return count();
        last = errno;
        if (last == ENOENT) return true;
        // A folder: Linux answers EISDIR, other systems EPERM.
        if (last != EISDIR && last != EPERM) return fail(last, path);
      }
      const int fd = ::openat(parent, name, kFolderFlags);
      if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) return true;
        // No folder, or no longer one: a link is never followed.
        if (!top && (e == ELOOP || e == ENOTDIR)) continue;
        return fail(e, path);
      }
      if (!empty_folder(fd, path)) return false;
      if (::unlinkat(parent, name, AT_REMOVEDIR) == 0) return count();
      last = errno;
      if (last == ENOENT) return true;
      // Filled again meanwhile, or swapped for a link: the next attempt
      // sees what is there now (a link at the top stays, refused).
      if (last == ENOTEMPTY || last == EEXIST || (!top && last == ENOTDIR)) continue;
      return fail(last, path);
    }
    return fail(last ? last : EAGAIN, path);
  }

  bool fail(int e, const std::string& path) {
    error = e;
    failed_path = path;
    return false;
  }

 private:
  bool count() {
    ++removed;
    return true;
  }

  // Removes every entry of the folder open as `fd` (which it closes).
  bool empty_folder(int fd, const std::string& path) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      const int e = errno;
      ::close(fd);
      return fail(e, path);
    }
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) break;
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    bool ok = errno == 0 || fail(errno, path);
    for (size_t i = 0; ok && i < names.size(); ++i)
      ok = remove_entry(::dirfd(dir), names[i].c_str(), path + "/" + names[i], false);
    ::closedir(dir);
    return ok;
  }
};

// Runs the removal of the folder at `path`; false with the failure in `r`.
bool remove_tree(const std::string& path, TreeRemoval& r) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return r.fail(EINVAL, path);
  // The folder that holds it is the one path resolved, once.
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) {
    const int e = errno;
    return e == ENOENT || r.fail(e, parent);
  }
  const bool ok = r.remove_entry(parent_fd, name.c_str(), p, true);
  ::close(parent_fd);
  return ok;
}

}  // namespace

uintmax_t remove_folder_tree(const std::string& path, boost::system::error_code& ec) noexcept {
  ec.clear();
  try {
    TreeRemoval r;
    if (!remove_tree(path, r)) ec.assign(r.error, boost::system::system_category());
    return r.removed;
  } catch (const std::bad_alloc&) {
    ec.assign(ENOMEM, boost::system::system_category());
    return 0;
  }
}

uintmax_t remove_folder_tree(const std::string& path) {
  TreeRemoval r;
  if (!remove_tree(path, r))
    throw boost::filesystem::filesystem_error("remove_folder_tree", boost::filesystem::path(r.failed_path),
                                              boost::system::error_code(r.error, boost::system::system_category()));
  return r.removed;
}

}  // namespace vlx
