#pragma once
// A folder the program holds, by its descriptor, and the files it keeps
// there (its log, its tables, its frames and resume state).
//
// A folder is opened once; from then on its files are created, renamed,
// read and removed relative to that descriptor, so that whoever swaps the
// folder's name for another folder or a link meanwhile changes nothing the
// program does. A kept file is never reached through a symbolic link, and
// never opened when it is not a regular file (a pipe would block the
// program, a device would take its data): a link, pipe, device or a file
// with a second name in its place is replaced by the program's own file,
// which leaves what the link or name led to as it was; a folder in its
// place is refused (EISDIR), never removed.
//
// Every temporary file the program makes beside a kept file is named by
// temporary_path and made by create_temporary, so that the temporaries of a
// process that died are found again (temporary_name_owner) and removed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vlx {

// "<path>.<pid>.<n>.tmp": unique per process and write.
std::string temporary_path(const std::string& path);
// Whether `file_name` (a name without folders) is of the form temporary_path
// makes, or of the form "<name>.<pid>.tmp" of earlier versions; true with
// the process that made it in `pid`.
bool temporary_name_owner(const std::string& file_name, long& pid);

// A temporary file made by create_temporary.
struct NewTemporary {
  int fd = -1;       // open for writing; -1 when none was made
  int error = 0;     // 0, or the errno of the last try
  std::string name;  // the temporary's name; after a failure, the name the
                     // last try was refused (EEXIST: the entry in the way)
};

// The temporary names create_temporary tries before it gives up.
constexpr int kTemporaryNameTries = 64;

// Creates a new empty file under a name temporary_path makes of `name`, in
// the folder open as `folder` (or, with AT_FDCWD, beside the path `name`),
// with O_CREAT | O_EXCL | O_NOFOLLOW, so that nothing that stands at that
// name is opened or followed; `flags` adds to O_WRONLY (O_APPEND). A name
// that is taken (a temporary that a process of the same id left, or an
// entry that whoever may write into the folder planted at the names this
// process makes next) is passed for the next counter value, up to
// kTemporaryNameTries names. The counter only moves on, so an entry in the
// way costs one try once; the bound makes names taken far ahead a refusal
// after as many failed creates, never a search through the folder.
NewTemporary create_temporary(int folder, const std::string& name, int flags = 0);

class HeldFolder {
 public:
  // Opens the folder at `path` (a link that names a folder is followed:
  // the folder is the one a user names). Null with the errno in `error`.
  static std::shared_ptr<HeldFolder> open(const std::string& path, int& error);
  // Holds a duplicate of `fd`, a folder the caller holds (its descriptor
  // stays the caller's); `path` names the folder in messages. Null with the
  // errno in `error` (ENOTDIR when `fd` is no folder).
  static std::shared_ptr<HeldFolder> duplicate(int fd, const std::string& path, int& error);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  int fd() const { return fd_; }
  // The folder's path as it was named when it was opened, for messages.
  const std::string& path() const { return path_; }
  // `name` inside path(), for messages.
  std::string path_of(const std::string& name) const;
  // The folder's device and inode; false when they cannot be read.
  bool identity(uint64_t& device, uint64_t& inode) const;

 private:
  HeldFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// The names of the entries of the folder open as `folder` ("." and ".."
// left out), listed through a descriptor of the listing's own. Empty when it
// cannot be listed, with the errno in `error` (when given).
std::vector<std::string> folder_entry_names(int folder, int* error = nullptr);

// One kept file of the folder open as `folder`, written whole: created
// under a temporary name (O_EXCL, so never through a link), which commit()
// syncs, renames over `name` and follows with a sync of the folder.
// Whatever is no folder under `name` is replaced by the rename.
//
//   KeptFileWrite out(folder, "SimulationTiming.csv");
//   if (out.problem()) ...;                       // errno
//   write everything to out.fd();
//   if (const int e = out.commit()) ...;          // out.failed_name()
//
// A write given up (or an object destroyed before commit) removes its
// temporary file.
class KeptFileWrite {
 public:
  KeptFileWrite(int folder, const std::string& name);
  ~KeptFileWrite();
  KeptFileWrite(const KeptFileWrite&) = delete;
  KeptFileWrite& operator=(const KeptFileWrite&) = delete;

  // 0, or the errno why the temporary file cannot be made (create_temporary;
  // failed_name() names the temporary then: with EEXIST, the entry in the
  // way of the last name tried).
  int problem() const { return problem_; }
  // The temporary file, open for writing (-1 after a problem or commit).
  int fd() const { return fd_; }
  const std::string& temporary_name() const { return temporary_; }
  // Syncs the temporary file (its pages then leave the page cache), closes
  // it, renames it to the name and syncs the folder. 0, or the errno of the
  // step that failed, failed_name() naming the entry it failed on (the
  // temporary, the name, or "." for the folder); a failure before the
  // rename removes the temporary file.
  int commit();
  const std::string& failed_name() const { return failed_; }
  // Closes and removes the temporary file unless it was committed. Never
  // raises.
  void discard() noexcept;

 private:
  int folder_;
  std::string name_;
  std::string temporary_;
  std::string failed_;
  int fd_ = -1;
  int problem_ = 0;
  bool done_ = false;
};

// Writes `bytes` as the kept file `name` of the folder (KeptFileWrite).
// 0, or the errno of the step that failed, with the entry it failed on in
// `failed_name` when given (KeptFileWrite::failed_name: the temporary, the
// name or ".").
int write_kept_file(int folder, const std::string& name, const std::string& bytes,
                    std::string* failed_name = nullptr);

// Opens the kept file `name` of the folder for appending (a log): a regular
// file of that name with no other name is opened as it is, unless
// `truncate`; in every other case (a new name, `truncate`, or a link, pipe,
// device or file with a second name there) a new empty file replaces the
// name. The descriptor, or -1 with errno set.
int open_kept_file_to_append(int folder, const std::string& name, bool truncate);

// Opens the kept file `name` of the folder for reading: only a regular file,
// never through a link (ELOOP) and never waiting for a pipe or device
// (EINVAL for any entry that is no regular file, EISDIR for a folder). The
// descriptor, or -1 with errno set.
int open_kept_file_to_read(int folder, const std::string& name);
// Opens the file at `path`, one the user names (a link there is followed),
// for reading as open_kept_file_to_read takes a file: never waiting on a
// pipe or device, only a regular file (EISDIR for a folder, EINVAL for any
// other kind). The descriptor, or -1 with errno set.
int open_regular_file_to_read(const std::string& path);

}  // namespace vlx
