#include "Core/io/simulation_cache.h"

#include <dirent.h>
#include <sys/stat.h>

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

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool parse_frame(const std::string& text, int& frame) {
  const char* b = text.data();
  const char* e = b + text.size();
  auto r = std::from_chars(b, e, frame);
  return r.ec == std::errc() && r.ptr == e;
}

}  // namespace

SimulationCache::SimulationCache()
    : sequence([this](int f) { return make_element(f); }), last_scan(std::chrono::steady_clock::now()) {}

SimulationCache::~SimulationCache() {
  render_server.reset();
  // The sequence cache, a member, stops its thread as it is destroyed; its
  // elements only read the strings below through their own copies.
}

std::shared_ptr<seqcache::Element> SimulationCache::make_element(int frame) {
  auto guard = std::make_shared<CacheFrameGuard>(frame, frame_path(frame), uint32_t(codec), render_server);
  guard->before_store = [self = weak_from_this()] {
    if (const std::shared_ptr<SimulationCache> cache = self.lock()) cache->check_bound_folder();
  };
  return guard;
}

void SimulationCache::bind_folder(uint64_t device, uint64_t inode) {
  bound_device = device;
  bound_inode = inode;
  folder_bound = true;
}

void SimulationCache::unbind_folder() { folder_bound = false; }

void SimulationCache::check_bound_folder() const {
  if (!folder_bound) return;
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) {
    const int error = errno;
    throw IOException("Cache directory " + quote_path(directory) + ": " + std::strerror(error), __FILE__, __LINE__);
  }
  if (uint64_t(st.st_dev) != bound_device || uint64_t(st.st_ino) != bound_inode)
    throw IOException("Cache directory " + quote_path(directory) +
                          " was replaced by another folder during the run; its frames are written only into the "
                          "folder the run started in",
                      __FILE__, __LINE__);
}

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
  std::snprintf(digits, sizeof digits, "%010d", frame);
  return std::string("vlx_sim_cache_") + digits + ".bcf";
}

std::string SimulationCache::frame_path(int frame) const { return join_path(directory, prefix + frame_file_name(frame)); }

bool SimulationCache::open(const std::string& dir) {
  directory = dir;
  if (prefix.empty()) prefix = prefix_for(directory);
  if (!have_valid_cache_dir()) {
    log_message("Invalid cache directory " + quote_path(directory) + " prefix '" + prefix + "'", LogLevel::Info);
    return false;
  }
  // Temporary files of frame writes that died with their process.
  remove_stale_temporaries(directory);
  take_stored_prefix();
  log_message("Using cache directory " + quote_path(directory) + " prefix '" + prefix + "'", LogLevel::Info);
  return true;
}

bool SimulationCache::open_to_read(const std::string& dir, std::string& problem) {
  directory = dir;
  if (prefix.empty()) prefix = prefix_for(directory);
  int error = 0;
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0) {
    error = errno;
  } else if (!S_ISDIR(st.st_mode)) {
    error = ENOTDIR;
  } else if (DIR* listing = ::opendir(directory.c_str())) {
    ::closedir(listing);
  } else {
    error = errno;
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

void SimulationCache::take_stored_prefix() {
  try {
    for (fs::directory_iterator it(directory), end; it != end; ++it) {
      const std::string name = it->path().filename().string();
      if (name.size() <= 36 || name.compare(0, 3, "vlx") == 0) continue;
      if (!boost::regex_match(name, prefixed_frame_file())) continue;
      prefix = name.substr(0, 32);
      break;
    }
  } catch (const std::exception& e) {
    log_message(std::string("Exception during SimulationCache::open: ") + e.what(), LogLevel::Error);
  }
}

bool SimulationCache::have_valid_cache_dir() {
  try {
    if (!fs::exists(fs::status(directory))) return false;
    const std::string test = join_path(directory, "write_test.tmp");
    std::FILE* f = std::fopen(test.c_str(), "w");
    if (!f) return false;
    std::fclose(f);
    fs::remove(test);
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
  if (now - last_scan < std::chrono::seconds(3)) return;
  disk_size = 0;
  try {
    for (fs::directory_iterator it(directory), end; it != end; ++it) {
      if (remove_if_stale_temporary(it->path().string())) continue;
      if (!boost::regex_match(it->path().string(), frame_file_pattern())) continue;
      disk_size += int64_t(fs::file_size(it->path()));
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
  lowest = 2147483647;
  highest = -2147483647 - 1;
  lowest_path.clear();
  highest_path.clear();
  for (fs::directory_iterator it(directory), end; it != end; ++it) {
    const std::string path = it->path().string();
    if (remove_if_stale_temporary(path)) continue;
    boost::smatch m;
    if (!boost::regex_match(path, m, frame_file_pattern())) continue;
    int frame;
    if (!parse_frame(m[1].str(), frame)) continue;  // beyond the range of frame numbers
    if (frame < lowest) {
      lowest = frame;
      lowest_path = path;
    }
    if (frame > highest) {
      highest = frame;
      highest_path = path;
    }
  }
  return true;
}

bool SimulationCache::has_velocity() {
  for (fs::directory_iterator it(directory), end; it != end; ++it) {
    const std::string path = it->path().string();
    if (remove_if_stale_temporary(path)) continue;
    if (!boost::regex_match(path, frame_file_pattern())) continue;
    try {
      SimulationCacheFrame frame(path, kCodecRaw);
      if (!frame.read_index()) continue;
      if (frame.has_channel("velocity.u") && frame.has_channel("velocity.v") && frame.has_channel("velocity.w"))
        return true;
    } catch (const std::exception&) {
      // unreadable files are passed over
    }
  }
  return false;
}

void SimulationCache::set_cache_lock(bool on) {
  const std::string lock = join_path(directory, kLockFileName);
  if (on) {
    std::FILE* f = std::fopen(lock.c_str(), "w");
    if (!f) {
      log_message("Failed to create cache lock " + quote_path(lock), LogLevel::Error);
      return;
    }
    std::fclose(f);
  } else {
    try {
      fs::remove(lock);
    } catch (const std::exception&) {
      log_message("Failed to remove cache lock " + quote_path(lock), LogLevel::Error);
    }
  }
}

bool SimulationCache::is_cache_locked() {
  boost::system::error_code ec;
  const fs::file_status st = fs::symlink_status(join_path(directory, kLockFileName), ec);
  if (ec) return false;
  return fs::exists(st);
}

void SimulationCache::close() {
  log_message("Closing cache dir " + quote_path(directory), LogLevel::Info);
  directory.clear();
}

}  // namespace vlx
