#include "Core/util/folder_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <vector>

#include <boost/filesystem/exception.hpp>

#include "Core/util/held_folder.h"

namespace vlx {

namespace {

// How often an entry is tried again when it changed while it was removed
// (a folder that became a link or a file, or that was filled again).
constexpr int kAttempts = 64;

// The folders of the walk kept open at most: the deepest ones. A folder
// above them is opened again through ".." of the one below it when the
// walk comes back to it.
constexpr size_t kOpenLevels = 16;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The levels joined into paths (folder_removal_path_levels).
std::atomic<uintmax_t> g_path_levels{0};

// The removal's own failures, beside the system's errno values.
class RemovalCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "folder removal"; }
  std::string message(int code) const override {
    switch (code) {
      case kMountPointLeft:
        return "another file system is mounted there; it is left with everything on it";
      case kFolderMoved:
        return "the folder was moved away during the removal; what is left of it stays";
    }
    return "folder removal failure";
  }
};

// Where a folder lies: its device and inode, and the mount it belongs to
// (a bind mount of a folder of the same file system has the device of its
// mount point's folder, but a mount of its own).
struct Place {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t mount = 0;
  bool has_mount = false;
};

bool place_of(int fd, Place& p) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &st) == 0) {
    p.device = (uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor;
    p.inode = st.stx_ino;
    p.has_mount = (st.stx_mask & STATX_MNT_ID) != 0;
    p.mount = p.has_mount ? st.stx_mnt_id : 0;
    return true;
  }
  struct stat s {};
  if (::fstat(fd, &s) != 0) return false;
  p.device = uint64_t(s.st_dev);
  p.inode = uint64_t(s.st_ino);
  p.has_mount = false;
  return true;
}

bool same_folder(const Place& a, const Place& b) { return a.device == b.device && a.inode == b.inode; }

bool same_file_system(const Place& a, const Place& b) {
  if (a.device != b.device) return false;
  return !(a.has_mount && b.has_mount) || a.mount == b.mount;
}

// One folder of the walk's way down from the removed folder.
struct Level {
  std::string name;                   // in the folder above
  Place place;                        // as it was opened
  int fd = -1;                        // -1 while closed to bound the descriptors
  std::vector<std::string> pending;   // entries still to remove
  int attempts = 0;                   // refills met so far
  bool keeps_something = false;       // holds a mount point: left in place
};

// The outcome of a removal.
struct Outcome {
  uintmax_t removed = 0;
  int error = 0;
  bool own_error = false;  // error is of the removal's own category
  std::string failed_path;

  bool fail(int e, const std::string& path, bool own = false) {
    error = e;
    own_error = own;
    failed_path = path;
    return false;
  }
};

// Removes a tree by a walk of its own, deepest folder last, so that its
// depth costs memory for the names alone and at most kOpenLevels + 2
// descriptors (the folder that holds the tree and a listing's).
class TreeRemoval {
 public:
  // `holder` is the folder that holds the tree, `top_path` the tree's path.
  TreeRemoval(int holder, std::string top_path, Outcome& out)
      : holder_(holder), top_path_(std::move(top_path)), out_(out) {}
  ~TreeRemoval() {
    for (Level& l : levels_)
      if (l.fd >= 0) ::close(l.fd);
  }
  TreeRemoval(const TreeRemoval&) = delete;
  TreeRemoval& operator=(const TreeRemoval&) = delete;

  // Removes the folder `name` of the holder and everything below it.
  bool run(const std::string& name) {
    if (!enter(holder_, name, true, 0)) return false;
    if (levels_.empty()) return true;  // missing
    root_ = levels_.front().place;
    while (!levels_.empty()) {
      Level& l = levels_.back();
      if (!l.pending.empty()) {
        const std::string entry = std::move(l.pending.back());
        l.pending.pop_back();
        if (!remove_entry(l.fd, entry)) return false;
        continue;
      }
      if (!leave()) return false;
    }
    // What was on the other file systems stays, named in the failure.
    return left_mount_.empty() || out_.fail(kMountPointLeft, left_mount_, true);
  }

 private:
  // The path of the deepest level, and of its entry `name` (the tree's own
  // path before the walk entered it). Built only to name an entry in a
  // failure: it takes a step per level, which on every step of the walk
  // would make its cost grow with the square of the depth.
  std::string level_path() const {
    g_path_levels.fetch_add(levels_.size(), std::memory_order_relaxed);
    size_t size = top_path_.size();
    for (size_t i = 1; i < levels_.size(); ++i) size += 1 + levels_[i].name.size();
    std::string p;
    p.reserve(size);
    p = top_path_;
    for (size_t i = 1; i < levels_.size(); ++i) p.append("/").append(levels_[i].name);
    return p;
  }
  std::string path_below(const std::string& name) const {
    return levels_.empty() ? top_path_ : level_path() + "/" + name;
  }

  // Opens the folder `name` of `parent` as the next level (or takes `fd`,
  // the folder opened already) and lists it; true with nothing added when
  // it is gone, or a mount point (left). `top` is the removed folder
  // itself: there a link or a file is refused.
  bool enter(int parent, const std::string& name, bool top, int attempts, int opened = -1) {
    const int fd = opened >= 0 ? opened : ::openat(parent, name.c_str(), kFolderFlags);
    if (fd < 0) {
      const int e = errno;
      if (e == ENOENT) return true;
      if (!top && (e == ELOOP || e == ENOTDIR)) return remove_entry(parent, name, attempts + 1);
      return out_.fail(e, path_below(name));
    }
    Level l;
    l.name = name;
    l.fd = fd;
    l.attempts = attempts;
    if (!place_of(fd, l.place)) {
      const int e = errno;
      ::close(fd);
      return out_.fail(e, path_below(name));
    }
    if (!top && !same_file_system(l.place, root_)) {
      // Another file system: neither it nor the folders above it go.
      ::close(fd);
      if (left_mount_.empty()) left_mount_ = path_below(name);
      levels_.back().keeps_something = true;
      return true;
    }
    int list_error = 0;
    l.pending = folder_entry_names(fd, &list_error);
    if (list_error) {
      ::close(fd);
      return out_.fail(list_error, path_below(name));
    }
    levels_.push_back(std::move(l));
    // The descriptors stay bounded. The open levels are always the deepest
    // ones in a row (a level is closed only as the shallowest of them, and
    // opened again only as the parent of the deepest), so with more than
    // kOpenLevels open the shallowest is closed (and opened again through
    // ".." on the way back).
    if (++open_levels_ > kOpenLevels) {
      Level& shallowest = levels_[levels_.size() - open_levels_];
      ::close(shallowest.fd);
      shallowest.fd = -1;
      --open_levels_;
    }
    return true;
  }

  // Removes the entry `name` of the folder open as `parent` (the deepest
  // level's): anything that is no folder is unlinked as what it is, a
  // folder is entered.
  bool remove_entry(int parent, const std::string& name, int attempts = 0) {
    int last = 0;
    for (; attempts < kAttempts; ++attempts) {
      if (::unlinkat(parent, name.c_str(), 0) == 0) return count();
      last = errno;
      if (last == ENOENT) return true;
      // A folder: Linux answers EISDIR, other systems EPERM.
      if (last != EISDIR && last != EPERM) return out_.fail(last, path_below(name));
      const int fd = ::openat(parent, name.c_str(), kFolderFlags);
      if (fd >= 0) return enter(parent, name, false, attempts, fd);
      last = errno;
      if (last == ENOENT) return true;
      // No folder any more: a link is never followed.
      if (last != ELOOP && last != ENOTDIR) return out_.fail(last, path_below(name));
    }
    return out_.fail(last ? last : EAGAIN, path_below(name));
  }

  // The deepest level is empty: it is removed from the folder above it,
  // which is opened again first when it was closed.
  bool leave() {
    const bool top = levels_.size() == 1;
    int parent = holder_;
    if (!top) {
      Level& up = levels_[levels_.size() - 2];
      if (up.fd < 0) {
        // Up through "..", which must be the folder come down from: a
        // folder moved elsewhere meanwhile leads elsewhere.
        const int fd = ::openat(levels_.back().fd, "..", kFolderFlags);
        Place p;
        const bool same = fd >= 0 && place_of(fd, p) && same_folder(p, up.place);
        if (!same) {
          if (fd >= 0) ::close(fd);
          return out_.fail(kFolderMoved, level_path(), true);
        }
        up.fd = fd;
        ++open_levels_;
      }
      parent = up.fd;
    }
    Level& l = levels_.back();
    const std::string name = l.name;
    const int attempts = l.attempts;
    const bool keeps = l.keeps_something;
    ::close(l.fd);
    levels_.pop_back();
    --open_levels_;
    if (keeps) {
      // A mount point below it stays, and so does every folder above it.
      if (!levels_.empty()) levels_.back().keeps_something = true;
      return true;
    }
    // From here on the level left is the entry `name` of the deepest one.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return count();
    const int e = errno;
    if (e == ENOENT) return true;
    if (attempts + 1 >= kAttempts) return out_.fail(e, path_below(name));
    // Filled again meanwhile: emptied again. Swapped for a link or a file
    // below the top: removed as what it is (a link at the top stays,
    // refused).
    if (e == ENOTEMPTY || e == EEXIST) return enter(parent, name, top, attempts + 1);
    if (!top && e == ENOTDIR) return remove_entry(parent, name, attempts + 1);
    return out_.fail(e, path_below(name));
  }

  bool count() {
    ++out_.removed;
    return true;
  }

  int holder_;
  std::string top_path_;
  Outcome& out_;
  Place root_;
  std::vector<Level> levels_;
  size_t open_levels_ = 0;  // the levels whose fd is open: the deepest ones
  std::string left_mount_;
};

// Runs the removal of the folder at `path`; false with the failure in `out`.
bool remove_tree(const std::string& path, Outcome& out) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return out.fail(EINVAL, path);
  // The folder that holds it is the one path resolved, once.
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) {
    const int e = errno;
    return e == ENOENT || out.fail(e, parent);
  }
  bool ok = false;
  {
    TreeRemoval removal(parent_fd, p, out);
    ok = removal.run(name);
  }
  ::close(parent_fd);
  return ok;
}

boost::system::error_code error_of(const Outcome& out) {
  return boost::system::error_code(out.error,
                                   out.own_error ? folder_removal_category() : boost::system::system_category());
}

}  // namespace

const boost::system::error_category& folder_removal_category() {
  static const RemovalCategory category;
  return category;
}

uintmax_t remove_folder_tree(const std::string& path, boost::system::error_code& ec) noexcept {
  ec.clear();
  Outcome out;
  try {
    if (!remove_tree(path, out)) ec = error_of(out);
  } catch (const std::bad_alloc&) {
    ec.assign(ENOMEM, boost::system::system_category());
  }
  return out.removed;
}

uintmax_t folder_removal_path_levels() noexcept { return g_path_levels.load(std::memory_order_relaxed); }

uintmax_t remove_folder_tree(const std::string& path) {
  Outcome out;
  if (!remove_tree(path, out))
    throw boost::filesystem::filesystem_error("remove_folder_tree", boost::filesystem::path(out.failed_path),
                                              error_of(out));
  return out.removed;
}

}  // namespace vlx
