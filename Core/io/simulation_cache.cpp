/*
 * Keeps a simulation's frames as files in one folder and supplies the elements that the in-memory
 * frame cache loads and stores through. A folder is reached in one of two ways: through a
 * descriptor held since binding, or by its name when none is held, and held_folder and
 * folder_to_use make that choice for the other methods. Opening must come before frames are
 * requested, because it settles the directory and the prefix from which file names are built. The
 * binding fields are guarded by bound_mutex; directory, prefix and the disk size total are used
 * here without a lock.
 */
#include "Core/io/simulation_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include "Core/io/frame_files.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/string_util.h"

namespace fs = boost::filesystem;

namespace vlx {

namespace {

// The leading wildcard accepts files of whatever prefix, or none, so scans with this pattern are
// not limited to the current prefix. Group 1 captures the signed number, such as -000000005.
const boost::regex& frame_file_pattern() {
  static const boost::regex re(".*vlx_sim_cache_(-?[0-9]+)\\.bcf");
  return re;
}

// The frame-file form whose prefix may be taken over: 32 hexadecimal digits,
// then the frame-file name.
const boost::regex& prefixed_frame_file() {
  static const boost::regex re("[0-9a-fA-F]{32}vlx_sim_cache_-?[0-9]+\\.bcf");
  return re;
}

// An empty directory yields the bare name, not "/name", which would point at the root.
std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Succeeds only when the whole text is one number that fits an int: "0000000007" gives 7, while
// "99999999999" is out of range and leaves frame untouched.
bool parse_frame(const std::string& text, int& frame) {
  const char* b = text.data();
  const char* e = b + text.size();
  auto r = std::from_chars(b, e, frame);
  return r.ec == std::errc() && r.ptr == e;
}

}  // namespace

// Starting last_scan at the present means that a disk size asked for within three seconds of
// construction is answered without a scan.
SimulationCache::SimulationCache()
    : sequence([this](int f) { return make_element(f); }), last_scan(std::chrono::steady_clock::now()) {}

SimulationCache::~SimulationCache() {
  render_server.reset();
  // The sequence cache, a member, stops its thread as it is destroyed; its
  // elements only read the strings below through their own copies.
}

// The file name, the folder and the codec are fixed as the element is made, so a later change of
// prefix or binding does not reach elements already in the sequence cache.
std::shared_ptr<seqcache::Element> SimulationCache::make_element(int frame) {
  auto guard = std::make_shared<CacheFrameGuard>(frame, frame_file(frame, uint32_t(codec)), render_server);
  // A frame of a bound cache is written relative to the held folder, so the
  // folder's name does not matter to it; only a binding that holds no
  // folder (the name led elsewhere as it was bound) has nowhere to write.
  guard->before_store = [self = weak_from_this()] {
    // A strong pointer would form a cycle, since this object owns the sequence cache, which owns
    // the guard. Once the last shared owner is gone, lock() gives null and the check is skipped.
    if (const std::shared_ptr<SimulationCache> cache = self.lock()) cache->check_held_folder();
  };
  return guard;
}

// Whatever can fail runs before the mutex is taken, so an error return leaves the previous binding
// intact. The directory must already be set, as it is passed on with the descriptor.
int SimulationCache::bind_held_folder(int folder_fd) {
  int error = 0;
  const std::shared_ptr<HeldFolder> folder = HeldFolder::duplicate(folder_fd, directory, error);
  uint64_t device = 0, inode = 0;
  if (folder && !folder->identity(device, inode)) error = errno;
  if (error) return error;
  std::lock_guard<std::mutex> lock(bound_mutex);
  held = folder;
  bound_device = device;
  bound_inode = inode;
  folder_bound = true;
  return 0;
}

// Reports no failure: on a mismatch the cache still counts as bound, but with held null. That
// state makes check_held_folder throw before a store. For example, expecting inode 100 and finding
// 200 leaves held empty and bound_inode at 100.
void SimulationCache::bind_folder(uint64_t device, uint64_t inode) {
  // The folder the name leads to now is held only when it is that folder.
  int error = 0;
  std::shared_ptr<HeldFolder> folder = HeldFolder::open(directory, error);
  uint64_t d = 0, i = 0;
  if (folder && (!folder->identity(d, i) || d != device || i != inode)) folder.reset();
  std::lock_guard<std::mutex> lock(bound_mutex);
  held = folder;
  bound_device = device;
  bound_inode = inode;
  folder_bound = true;
}

void SimulationCache::unbind_folder() {
  std::lock_guard<std::mutex> lock(bound_mutex);
  folder_bound = false;
  held.reset();
}

// The caller gets its own shared reference, so the folder object outlives a concurrent unbind.
// Null has two meanings, unbound or bound without a folder, and only folder_bound tells them
// apart.
std::shared_ptr<const HeldFolder> SimulationCache::held_folder() const {
  std::lock_guard<std::mutex> lock(bound_mutex);
  return held;
}

// Compares device and inode together, because inode numbers are unique only within one device. The
// expected pair is copied out first so that a slow stat does not hold up other users of the mutex.
void SimulationCache::check_bound_folder() const {
  uint64_t device = 0, inode = 0;
  {
    std::lock_guard<std::mutex> lock(bound_mutex);
    if (!folder_bound) return;
    device = bound_device;
    inode = bound_inode;
  }
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) {
    // Saved at once, since building the message may overwrite errno.
    const int error = errno;
    throw IOException("Cache directory " + quote_path(directory) + ": " + std::strerror(error), __FILE__, __LINE__);
  }
  if (uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode)
    throw IOException("Cache directory " + quote_path(directory) +
                          " was replaced by another folder during the run; its frames are written only into the "
                          "folder the run started in",
                      __FILE__, __LINE__);
}

void SimulationCache::check_held_folder() const {
  {
    std::lock_guard<std::mutex> lock(bound_mutex);
    if (!folder_bound || held) return;
  }
  throw IOException("Cache directory " + quote_path(directory) +
                        " was not the folder the run started in when it was bound; no frame is written into it",
                    __FILE__, __LINE__);
}

std::shared_ptr<SimulationCacheFrame> SimulationCache::frame_file(int frame, uint32_t frame_codec) const {
  const std::string name = prefix + frame_file_name(frame);
  if (std::shared_ptr<const HeldFolder> folder = held_folder())
    return std::make_shared<SimulationCacheFrame>(std::move(folder), name, frame_codec);
  return std::make_shared<SimulationCacheFrame>(directory, name, frame_codec);
}

// Without a held folder each call opens the directory anew. Callers keep the returned pointer in a
// local for as long as they use its descriptor.
std::shared_ptr<const HeldFolder> SimulationCache::folder_to_use(int& error) const {
  error = 0;
  if (std::shared_ptr<const HeldFolder> folder = held_folder()) return folder;
  return HeldFolder::open(directory, error);
}

// The name is taken as given; unlike frame_file, no prefix is added.
std::shared_ptr<SimulationCacheFrame> SimulationCache::kept_frame_file(const std::string& name,
                                                                       uint32_t frame_codec) const {
  if (std::shared_ptr<const HeldFolder> folder = held_folder())
    return std::make_shared<SimulationCacheFrame>(std::move(folder), name, frame_codec);
  return std::make_shared<SimulationCacheFrame>(directory, name, frame_codec);
}

int SimulationCache::write_kept_file(const std::string& name, const std::string& bytes) const {
  int error = 0;
  const std::shared_ptr<const HeldFolder> folder = folder_to_use(error);
  // The qualifier is needed because this member hides the free function of the same name.
  return folder ? vlx::write_kept_file(folder->fd(), name, bytes) : error;
}

// A listing error by name does not throw; it ends the loop, and the names gathered so far are
// returned, possibly none.
std::vector<std::string> SimulationCache::entry_names(const std::shared_ptr<const HeldFolder>& folder) const {
  if (folder) return folder_entry_names(folder->fd());
  std::vector<std::string> names;
  boost::system::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

// Separators are unified and one leading slash is dropped before hashing, so "/data/run",
// "\data\run" and "data/run" share a prefix. A trailing slash is kept and gives a different one.
std::string SimulationCache::prefix_for(const std::string& dir) {
  std::string p = dir;
  for (char& c : p)
    if (c == '\\') c = '/';
  if (!p.empty() && p[0] == '/') p.erase(0, 1);
  return md5_hex(p);
}

std::string SimulationCache::frame_file_name(int frame) {
  // At least 10 characters, zero-filled after the sign: 7 -> 0000000007,
  // -5 -> -000000005 (so the scans' pattern finds negative frames too).
  char digits[16];
  // The longest result, -2147483648, takes 11 characters and the terminator, which fits the 16
  // bytes.
  std::snprintf(digits, sizeof digits, "%010d", frame);
  return std::string("vlx_sim_cache_") + digits + ".bcf";
}

std::string SimulationCache::frame_path(int frame) const { return join_path(directory, prefix + frame_file_name(frame)); }

bool SimulationCache::open(const std::string& dir) {
  directory = dir;
  // Only a default: a prefix set earlier is kept, and take_stored_prefix may still replace either
  // one.
  if (prefix.empty()) prefix = prefix_for(directory);
  if (!have_valid_cache_dir()) {
    // A folder that takes no file may still be read (the source of an
    // up-resolution): its frames are found by the prefix they have.
    take_stored_prefix();
    log_message("Invalid cache directory " + quote_path(directory) + " prefix '" + prefix + "'", LogLevel::Info);
    return false;
  }
  // Temporary files of writes that died with their process.
  int error = 0;
  if (const std::shared_ptr<const HeldFolder> folder = folder_to_use(error)) remove_stale_temporaries(folder->fd());
  take_stored_prefix();
  log_message("Using cache directory " + quote_path(directory) + " prefix '" + prefix + "'", LogLevel::Info);
  return true;
}

// A nonzero return means that the binding failed. Zero with usable false means that the folder was
// bound but did not pass the write test or could not be read.
int SimulationCache::open_held(const std::string& dir, int folder_fd, Access access, bool& usable) {
  usable = false;
  directory = dir;
  if (const int error = bind_held_folder(folder_fd)) return error;
  if (access == Access::kWrite) {
    usable = open(dir);
  } else {
    std::string problem;
    usable = open_to_read(dir, problem);
  }
  return 0;
}

bool SimulationCache::open_to_read(const std::string& dir, std::string& problem) {
  directory = dir;
  if (prefix.empty()) prefix = prefix_for(directory);
  int error = 0;
  if (const std::shared_ptr<const HeldFolder> folder = held_folder()) {
    // The folder held is listed through its descriptor.
    folder_entry_names(folder->fd(), &error);
  } else {
    struct stat st;
    // stat finds a missing path or one that is no directory; opendir then tests the permission to
    // list, which stat does not need.
    if (::stat(directory.c_str(), &st) != 0) {
      error = errno;
    } else if (!S_ISDIR(st.st_mode)) {
      error = ENOTDIR;
    } else if (DIR* listing = ::opendir(directory.c_str())) {
      ::closedir(listing);
    } else {
      error = errno;
    }
  }
  if (error) {
    problem = std::error_code(error, std::generic_category()).message();
    log_message("Unreadable cache directory " + quote_path(directory) + ": " + problem, LogLevel::Info);
    return false;
  }
  take_stored_prefix();
  log_message("Reading cache directory " + quote_path(directory) + " prefix '" + prefix + "'", LogLevel::Info);
  return true;
}

// The first matching name in listing order decides. Without a match the prefix stays as it was,
// and an exception is only logged, so opening goes on.
void SimulationCache::take_stored_prefix() {
  try {
    for (const std::string& name : entry_names(held_folder())) {
      // A cheap test ahead of the regular expression: short names, and those starting with "vlx",
      // cannot carry the 32-digit prefix.
      if (name.size() <= 36 || name.compare(0, 3, "vlx") == 0) continue;
      if (!boost::regex_match(name, prefixed_frame_file())) continue;
      prefix = name.substr(0, 32);
      break;
    }
  } catch (const std::exception& e) {
    log_message(std::string("Exception during SimulationCache::open: ") + e.what(), LogLevel::Error);
  }
}

// Really creates and removes a file, because permission bits alone would not reveal a read-only
// mount.
bool SimulationCache::have_valid_cache_dir() {
  try {
    int error = 0;
    const std::shared_ptr<const HeldFolder> folder = folder_to_use(error);
    if (!folder) return false;
    // A file of the temporary form, so that one left by a crash goes with
    // the stale temporaries.
    const NewTemporary test = create_temporary(folder->fd(), "write_test");
    if (test.fd < 0) {
      if (test.error == EEXIST)
        log_message("Failed to write " + quote_path(folder->path_of(test.name)) + ": " + std::strerror(test.error),
                    LogLevel::Error);
      return false;
    }
    ::close(test.fd);
    ::unlinkat(folder->fd(), test.name.c_str(), 0);
    return true;
  } catch (const std::exception& e) {
    log_message(std::string("Exception during SimulationCache::have_valid_cache_dir: ") + e.what(), LogLevel::Error);
  } catch (...) {
    log_message("Unknown exception during SimulationCache::have_valid_cache_dir", LogLevel::Error);
  }
  return false;
}

void SimulationCache::update_cache_disk_size() {
  const auto now = std::chrono::steady_clock::now();
  // Limits full scans to one per three seconds; calls in between keep the last total.
  if (now - last_scan < std::chrono::seconds(3)) return;
  disk_size = 0;
  try {
    int error = 0;
    if (const std::shared_ptr<const HeldFolder> folder = folder_to_use(error)) {
      for (const std::string& name : folder_entry_names(folder->fd())) {
        if (remove_if_stale_temporary(folder->fd(), name)) continue;
        if (!boost::regex_match(name, frame_file_pattern())) continue;
        struct stat st {};
        // Links and directories with a frame file's name add nothing, nor does a file that
        // vanished after the listing.
        if (::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
          disk_size += int64_t(st.st_size);
      }
    }
  } catch (const std::exception& e) {
    log_message(std::string("Exception during SimulationCache::update_cache_disk_size: ") + e.what(), LogLevel::Error);
  }
  last_scan = now;
}

int64_t SimulationCache::cache_disk_size() {
  update_cache_disk_size();
  return disk_size;
}

bool SimulationCache::get_frame_range(int& lowest, std::string& lowest_path, int& highest, std::string& highest_path) {
  // The limits start reversed, so a folder without frames returns true with lowest above highest
  // and both paths empty.
  lowest = 2147483647;
  highest = -2147483647 - 1;
  lowest_path.clear();
  highest_path.clear();
  int error = 0;
  const std::shared_ptr<const HeldFolder> folder = folder_to_use(error);
  if (!folder) throw fs::filesystem_error("get_frame_range", fs::path(directory),
                                          boost::system::error_code(error, boost::system::system_category()));
  for (const std::string& name : folder_entry_names(folder->fd())) {
    if (remove_if_stale_temporary(folder->fd(), name)) continue;
    boost::smatch m;
    if (!boost::regex_match(name, m, frame_file_pattern())) continue;
    const std::string path = join_path(directory, name);
    int frame;
    if (!parse_frame(m[1].str(), frame)) continue;  // beyond the range of frame numbers
    if (frame < lowest) {
      lowest = frame;
      lowest_path = path;
    }
    // Not an else branch: a sole frame 7 must set both ends of the range.
    if (frame > highest) {
      highest = frame;
      highest_path = path;
    }
  }
  return true;
}

// All three components must be in the same frame file, and the search stops at the first such
// file. Only the index is read before the channels are looked up.
bool SimulationCache::has_velocity() {
  int error = 0;
  const std::shared_ptr<const HeldFolder> folder = folder_to_use(error);
  if (!folder) throw fs::filesystem_error("has_velocity", fs::path(directory),
                                          boost::system::error_code(error, boost::system::system_category()));
  for (const std::string& name : folder_entry_names(folder->fd())) {
    if (remove_if_stale_temporary(folder->fd(), name)) continue;
    if (!boost::regex_match(name, frame_file_pattern())) continue;
    try {
      SimulationCacheFrame frame(folder, name, kCodecRaw);
      if (!frame.read_index()) continue;
      if (frame.has_channel("velocity.u") && frame.has_channel("velocity.v") && frame.has_channel("velocity.w"))
        return true;
    } catch (const std::exception&) {
      // unreadable files are passed over
    }
  }
  return false;
}

// Repeating either request is harmless, as an existing lock on creation and an absent one on
// removal count as success. Other failures are only logged, so a caller must ask is_cache_locked
// for the outcome.
void SimulationCache::set_cache_lock(bool on) {
  const std::string lock = join_path(directory, kLockFileName);
  int error = 0;
  const std::shared_ptr<const HeldFolder> folder = folder_to_use(error);
  if (on) {
    // The lock is an entry of that name, whatever it is: one already there
    // locks the folder, and nothing is written through it.
    const int fd =
        folder ? ::openat(folder->fd(), kLockFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644) : -1;
    if (fd >= 0) {
      ::close(fd);
    } else if (!folder || errno != EEXIST) {
      log_message("Failed to create cache lock " + quote_path(lock), LogLevel::Error);
    }
  } else if (!folder || (::unlinkat(folder->fd(), kLockFileName, 0) != 0 && errno != ENOENT)) {
    log_message("Failed to remove cache lock " + quote_path(lock), LogLevel::Error);
  }
}

// Links are not followed, so even a dangling one counts as a lock, matching the exclusive creation
// in set_cache_lock. A folder that cannot be opened answers false.
bool SimulationCache::is_cache_locked() {
  int error = 0;
  const std::shared_ptr<const HeldFolder> folder = folder_to_use(error);
  struct stat st {};
  return folder && ::fstatat(folder->fd(), kLockFileName, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Clears only the name; the prefix, the binding and the cached frames remain.
void SimulationCache::close() {
  log_message("Closing cache dir " + quote_path(directory), LogLevel::Info);
  directory.clear();
}

}  // namespace vlx
