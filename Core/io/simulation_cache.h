#pragma once
// The cache of one cache directory: frame-file names, the in-memory sequence
// cache of its frames, and questions about the directory as a whole.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Core/io/cache_frame_guard.h"
#include "Core/io/sequence_cache.h"

namespace vlx {

class SimulationCache : public std::enable_shared_from_this<SimulationCache> {
 public:
  static constexpr const char* kLockFileName = "CacheLock.lck";

  SimulationCache();
  ~SimulationCache();
  SimulationCache(const SimulationCache&) = delete;
  SimulationCache& operator=(const SimulationCache&) = delete;

  // Opens the folder to write frames into: it must exist and take a file.
  bool open(const std::string& directory);
  bool have_valid_cache_dir();
  // Opens the folder only to read its frames: it must be a folder that can
  // be listed; nothing in it is written or removed. False with the cause
  // ("Permission denied", "Not a directory") in `problem`.
  bool open_to_read(const std::string& directory, std::string& problem);
  std::string frame_path(int frame) const;
  bool get_frame_range(int& lowest, std::string& lowest_path, int& highest, std::string& highest_path);
  int64_t cache_disk_size();
  void update_cache_disk_size();
  bool has_velocity();
  void set_cache_lock(bool on);
  bool is_cache_locked();
  void close();

  // Binds the cache to one folder by its device and inode (those of the
  // folder a run holds open): from then on every frame write first checks
  // that the directory still is that folder, so that a folder moved away
  // and replaced by another under its name fails the writes instead of
  // receiving the rest of a run's frames. unbind_folder ends the check.
  void bind_folder(uint64_t device, uint64_t inode);
  void unbind_folder();
  // Raises IOException when a folder is bound and the directory is not that
  // folder, or cannot be examined; nothing otherwise. Any thread. A frame
  // of the sequence whose store it fails is let go unwritten.
  void check_bound_folder() const;

  // Lower-case hex MD5 of the path with '/' separators and no leading '/'.
  static std::string prefix_for(const std::string& directory);
  // File name of frame f after the prefix: "vlx_sim_cache_" + f zero-filled
  // to 10 characters (after the sign for negative f) + ".bcf".
  static std::string frame_file_name(int frame);

  const std::string& get_directory() const { return directory; }
  const std::string& get_prefix() const { return prefix; }
  int get_codec() const { return codec; }
  // Codec of the frames written from now on.
  void set_codec(int c) { codec = c; }

  SequenceCache sequence;

 private:
  std::shared_ptr<seqcache::Element> make_element(int frame);
  // Takes over the prefix of frame files already in the directory.
  void take_stored_prefix();

  std::string directory;
  std::string prefix;
  int codec = kCodecRle;
  int64_t disk_size = 0;
  std::chrono::steady_clock::time_point last_scan;
  std::shared_ptr<RenderServerLink> render_server;
  std::atomic<bool> folder_bound{false};
  std::atomic<uint64_t> bound_device{0};
  std::atomic<uint64_t> bound_inode{0};
};

}  // namespace vlx
