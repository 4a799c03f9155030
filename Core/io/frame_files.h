#pragma once
// How files written for the user at a name the user gives (a picture, a
// frame file of a path) reach the disk: written under a temporary name
// beside the file, synced, renamed into place and the folder synced, so
// that neither a crash nor a power cut leaves a partial or empty file under
// its name. Only a new name or a regular file is replaced so: a symbolic
// link is written through to its target, and a device or a pipe is written
// in place (OutputFile).
//
// Files the program keeps in a folder it holds (a cache's frames, its
// resume state, its tables, its log) go the same way relative to the
// folder's descriptor instead, never through a link (Core/util/held_folder.h,
// which also names every temporary file: temporary_path). Temporary files
// of writers that died are removed when a cache folder is opened or
// scanned, and from any held folder by remove_stale_temporaries.
#include <string>

#include "Core/util/held_folder.h"

namespace vlx {

// One file written for the user. The path is resolved once, when made:
// - a new name or a regular file: written under a temporary name beside it,
//   which commit() syncs and renames into place;
// - a symbolic link: followed to its target, which is then treated as
//   above (the link stays, its target gets the data; a link that leads
//   nowhere yet makes its target);
// - a device, a pipe or another file that is not regular: written in place,
//   never replaced;
// - a folder, or a link that cannot be followed: problem() tells why.
//
// The temporary file is made when the object is (create_temporary: never
// through a link, another name tried when one is taken) and handed over
// open:
//
//   OutputFile out(path);
//   if (out.problem()) ...;                      // errno, out.failed_file()
//   write everything to out.take_fd(), or to out.write_path() opened when
//   out.in_place(), and close it;
//   if (const int e = out.commit()) ...;         // out.failed_file()
//
// A write given up (or an object destroyed before commit) removes its
// temporary file.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // 0, or the errno why nothing can be written at the path (EISDIR for a
  // folder, ELOOP for a loop of links) or the temporary file cannot be made
  // (EEXIST when every name tried was taken); failed_file() names the
  // target then, or the temporary that could not be made (the last name
  // tried).
  int problem() const { return problem_; }
  // The file that receives the data: the path, or where its links lead.
  const std::string& target() const { return target_; }
  // The file written: the temporary (made and open already: take_fd), or
  // the target itself, to open, when it is written in place.
  const std::string& write_path() const { return in_place_ ? target_ : temporary_; }
  bool in_place() const { return in_place_; }
  // The temporary file, open for writing, for the caller to write and close;
  // -1 when the target is written in place, after a problem, or once taken.
  int take_fd() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // After the file at write_path() was written and closed (a descriptor
  // not taken is closed here): syncs it, renames it to the target and syncs
  // the folder (nothing for a file written in place). Answers 0, or the
  // errno of the step that failed, failed_file() naming the file or folder
  // it failed on; a failure before the rename removes the temporary file.
  int commit();
  const std::string& failed_file() const { return problem_ && failed_.empty() ? target_ : failed_; }
  // Removes the temporary file unless it was committed. Never raises.
  void discard() noexcept;

 private:
  std::string target_;
  std::string temporary_;
  std::string failed_;
  int fd_ = -1;
  int problem_ = 0;
  bool in_place_ = false;
  bool done_ = false;
};

// Forces the file's data, or the folder's entries, to the disk. A failure
// raises IOException "Failed to write <path>: <cause>". A synced file's
// pages then leave the page cache: the frame cache holds a frame's bytes
// itself, and frames written one after another would otherwise keep
// taking memory the system never had in use.
void sync_file(const std::string& path);
void sync_folder(const std::string& folder);
// The folder that holds `path` ("." for a bare file name).
std::string folder_of(const std::string& path);

// True for a file name that temporary_path makes ("<name>.<pid>.<n>.tmp",
// or "<name>.<pid>.tmp" of earlier versions) whose process no longer runs
// (never for a file of this process or of one that runs): a frame, a
// picture, the run length, the log, the timing table or the resume state
// that a writer which died left unfinished.
bool is_stale_temporary(const std::string& file_name);
// Removes the file at `path` when its name is a stale temporary one and it
// is a regular file; answers whether it did. Never raises.
bool remove_if_stale_temporary(const std::string& path);
// The same for the entry `name` of the folder open as `folder`.
bool remove_if_stale_temporary(int folder, const std::string& name);
// Removes every stale temporary file directly inside `folder`. Never raises.
void remove_stale_temporaries(const std::string& folder);
// The same for the folder open as `folder` (any folder the program holds,
// its picture folder too), listed and cleaned through that descriptor;
// answers the number of files removed. Never raises.
size_t remove_stale_temporaries(int folder);

}  // namespace vlx
