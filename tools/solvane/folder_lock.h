#pragma once
// A run's hold on a cache folder: an advisory lock on the folder itself
// (flock on the directory), exclusive for a run that writes into it and
// shared for one that only reads it (the source of an up-resolution). The
// system drops the lock when the process ends in any way, so a killed run
// leaves nothing behind, and no file is added to the folder.
//
// The lock's descriptor also names the folder for good: the job lists,
// removes and writes its own files through it, never following a link in
// their place, so a folder moved away and replaced by another under its
// name is never mistaken for the held one, and nothing put into the folder
// leads a write or a removal outside it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/util/held_folder.h"

namespace solvane {

class FolderLock {
 public:
  enum Mode { kShared, kExclusive };
  // Whether the folder's own name may be a link to the folder: a name the
  // user gave may; a folder the program derives from it may not.
  enum Links { kFollowLink, kNoLink };

  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock without waiting. False when another process holds it
  // against this mode (busy() then answers true) or the folder cannot be
  // opened (the reason in error(); with kNoLink a link is refused so).
  bool acquire(const std::string& folder, Mode mode, Links links = kFollowLink);
  void release();

  bool held() const { return fd_ >= 0; }
  bool busy() const { return busy_; }
  const std::string& error() const { return error_; }
  // The held folder's descriptor (-1 when none is held), for files opened
  // relative to it.
  int descriptor() const { return fd_; }
  // The held folder as the core's readers and writers take it (a duplicate
  // of the descriptor, named by the path it was acquired at); null when
  // none is held.
  std::shared_ptr<const vlx::HeldFolder> folder() const { return folder_; }

  // Device and inode of the held folder; false when none is held.
  bool identity(uint64_t& device, uint64_t& inode) const;
  // Whether the held folder was removed (no name leads to it any more).
  bool removed() const;
  // Whether `path` names the held folder now; false with the reason (its
  // own error, or that another folder stands there) in `why`.
  bool named_by(const std::string& path, std::string& why) const;
  // The names of the entries of the held folder.
  std::vector<std::string> names() const;
  // Whether the held folder has a regular file of this name.
  bool holds(const std::string& name) const;
  // Removes the entry `name` of the held folder (a link itself, never its
  // target); a missing one is no error. False with the reason in `error`.
  bool remove(const std::string& name, std::string& error) const;
  // Writes the file `name` of the held folder as the core writes the files
  // it keeps (vlx::write_kept_file: under a temporary name, synced, renamed
  // into place over a link, a pipe or a device that stands there, never
  // writing through or into it, and the folder synced). False with the
  // reason in `error` (nothing of the temporary is left then), which names
  // the entry in the way when every temporary name tried was taken.
  bool write(const std::string& name, const std::string& bytes, std::string& error) const;

 private:
  int fd_ = -1;
  std::shared_ptr<const vlx::HeldFolder> folder_;
  bool busy_ = false;
  std::string error_;
};

// A folder inside a held folder ("render"), opened once from the held
// folder's descriptor without following a link, so that what is listed,
// removed and written in it stays inside the held folder whatever is done
// to the name meanwhile.
class HeldSubfolder {
 public:
  HeldSubfolder() = default;
  ~HeldSubfolder();
  HeldSubfolder(const HeldSubfolder&) = delete;
  HeldSubfolder& operator=(const HeldSubfolder&) = delete;

  // Opens the subfolder `name` of the held folder, made first when missing
  // and `create` is set. False with the reason in `error` (a link or a file
  // in its place: "it is a link, not a folder"; missing without `create`:
  // the system's "No such file or directory").
  bool open(const FolderLock& folder, const std::string& name, bool create, std::string& error);
  bool is_open() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

  std::vector<std::string> names() const;
  // Whether a regular file of this name is there (a link is none).
  bool holds(const std::string& name) const;
  // Removes the entry `name` (a link itself, never its target); a missing
  // one is no error. False with the reason in `error`.
  bool remove(const std::string& name, std::string& error) const;

 private:
  int fd_ = -1;
};

}  // namespace solvane
