#pragma once
// The cache of one cache directory: frame-file names, the in-memory sequence
// cache of its frames, and questions about the directory as a whole.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/io/cache_frame_guard.h"
#include "Core/io/sequence_cache.h"
#include "Core/util/held_folder.h"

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
  // What a cache opened on a held folder does in it: kWrite opens it as
  // open does (the folder must take a file; the temporaries of writers
  // that died are removed), kRead as open_to_read (nothing is written or
  // removed, so a folder that is only read keeps its time stamps).
  enum class Access { kRead, kWrite };
  // Opens the cache of `directory` on the folder open as `folder_fd`, one
  // the caller holds: the cache is bound to it first (bind_held_folder), so
  // that nothing of the open is made, read or removed through the name,
  // whatever it leads to meanwhile. 0, or the errno why the folder cannot
  // be held (nothing is opened then); `usable` tells whether the open
  // succeeded.
  int open_held(const std::string& directory, int folder_fd, Access access, bool& usable);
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

  // Binds the cache to the folder open as `folder_fd`, one the caller holds
  // (the cache holds a duplicate of the descriptor; the caller's stays its
  // own): from then on the frames, and the files the cache keeps beside
  // them, are written, renamed, listed and read relative to that folder,
  // so that nothing the cache does follows its directory's name to another
  // folder or through a link: a frame the sequence stores goes into that
  // folder whatever the name leads to meanwhile, and none is let go for
  // it. The run asks check_bound_folder after each frame, so that a folder
  // moved away and replaced by another under its name ends the run with
  // the cause. Frames made while bound stay in that folder. 0, or the errno
  // why the descriptor cannot be held (ENOTDIR for no folder).
  int bind_held_folder(int folder_fd);
  // The same for the folder of this device and inode (those of the folder a
  // run holds open), opened by the directory's name: when the name no longer
  // leads to that folder, nothing is held and every check fails.
  void bind_folder(uint64_t device, uint64_t inode);
  // Ends the binding: frames made from now on are reached by their paths.
  void unbind_folder();
  // Raises IOException when a folder is bound and the directory is not that
  // folder, or cannot be examined; nothing otherwise. Any thread.
  void check_bound_folder() const;
  // Raises IOException when the cache is bound but holds no folder (its
  // name led to another folder as it was bound): a frame of the sequence
  // has nowhere to go then, and its store fails. Nothing otherwise.
  void check_held_folder() const;
  // The bound folder; null while unbound.
  std::shared_ptr<const HeldFolder> held_folder() const;

  // The file of a frame (frame_path(frame)), to read or to write in the
  // codec, as a file the cache keeps in its folder: written and read
  // relative to the bound folder while one is bound, else to the directory
  // opened for each write and read; never through a link, and whatever is
  // no folder in its place is replaced.
  std::shared_ptr<SimulationCacheFrame> frame_file(int frame, uint32_t codec) const;
  // Another frame file the cache keeps in its folder beside the frames (the
  // resume state "LastSimState.bcf"), in the same way.
  std::shared_ptr<SimulationCacheFrame> kept_frame_file(const std::string& name, uint32_t codec) const;
  // Writes a file the cache keeps in its folder (the timing table) whole, in
  // the same way. 0, or the errno of the step that failed.
  int write_kept_file(const std::string& name, const std::string& bytes) const;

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
  // The bound folder, or the directory opened now; null (with the errno in
  // `error`) when it cannot be opened.
  std::shared_ptr<const HeldFolder> folder_to_use(int& error) const;
  // The names of the directory's entries (through the bound folder while
  // bound).
  std::vector<std::string> entry_names(const std::shared_ptr<const HeldFolder>& folder) const;

  std::string directory;
  std::string prefix;
  int codec = kCodecRle;
  int64_t disk_size = 0;
  std::chrono::steady_clock::time_point last_scan;
  std::shared_ptr<RenderServerLink> render_server;
  // The binding: the identity checked, and the folder held (null when the
  // directory was already another folder as it was bound).
  mutable std::mutex bound_mutex;
  bool folder_bound = false;
  uint64_t bound_device = 0;
  uint64_t bound_inode = 0;
  std::shared_ptr<const HeldFolder> held;
};

}  // namespace vlx
