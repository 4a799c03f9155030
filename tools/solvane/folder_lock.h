#pragma once
// A run's hold on a cache folder: an advisory lock on the folder itself
// (flock on the directory), exclusive for a run that writes into it and
// shared for one that only reads it (the source of an up-resolution). The
// system drops the lock when the process ends in any way, so a killed run
// leaves nothing behind, and no file is added to the folder.
#include <string>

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

 private:
  int fd_ = -1;
  bool busy_ = false;
  std::string error_;
};

}  // namespace solvane
