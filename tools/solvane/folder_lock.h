#pragma once
// A run's hold on a cache folder: an advisory lock on the folder itself
// (flock on the directory), exclusive for a run that writes into it and
// shared for one that only reads it (the source of an up-resolution). The
// system drops the lock when the process ends in any way, so a killed run
// leaves nothing behind, and no file is added to the folder.
//
// The lock's descriptor also names the folder for good: the job lists,
// removes and writes its own files through it, so a folder moved away and
// replaced by another under its name is never mistaken for the held one.
#include <cstdint>
#include <string>
#include <vector>

namespace solvane {

class FolderLock {
 public:
  enum Mode { kShared, kExclusive };

  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock without waiting. False when another process holds it
  // against this mode (busy() then answers true) or the folder cannot be
  // opened (the reason in error()).
  bool acquire(const std::string& folder, Mode mode);
  void release();

  bool held() const { return fd_ >= 0; }
  bool busy() const { return busy_; }
  const std::string& error() const { return error_; }

  // Device and inode of the held folder; false when none is held.
  bool identity(uint64_t& device, uint64_t& inode) const;
  // Whether the held folder was removed (no name leads to it any more).
  bool removed() const;
  // Whether `path` names the held folder now; false with the reason (its
  // own error, or that another folder stands there) in `why`.
  bool named_by(const std::string& path, std::string& why) const;
  // The names of the entries of the held folder, or of its subfolder `sub`
  // (empty when that is missing).
  std::vector<std::string> names(const std::string& sub = "") const;
  // Whether the held folder has a regular file of this name.
  bool holds(const std::string& name) const;
  // Removes the file `name` (relative to the held folder); a missing file is
  // no error. False with the reason in `error`.
  bool remove(const std::string& name, std::string& error) const;
  // Writes the file `name` of the held folder: under a temporary name,
  // synced, renamed into place and the folder synced. False with the reason
  // in `error` (nothing of the temporary is left then).
  bool write(const std::string& name, const std::string& bytes, std::string& error) const;

 private:
  int fd_ = -1;
  bool busy_ = false;
  std::string error_;
};

}  // namespace solvane
