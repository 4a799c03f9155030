/*
 * Creates, replaces, opens and lists files relative to an open folder descriptor. A whole-file
 * write goes through KeptFileWrite: create_temporary makes the file, the caller fills it, and
 * commit syncs it, renames it over the name and syncs the folder. The append opener reuses an
 * existing regular file or swaps in a new empty one through the same temporary and rename, while
 * both read openers end in kept_if_regular. Errors travel as errno values, saved before cleanup
 * calls that could overwrite them.
 */
#include "Core/util/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>

namespace vlx {

namespace {

std::atomic<unsigned> g_temp_counter{0};

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// The characters [begin, end) of `text` as a decimal number; false unless
// they are 1 to 10 digits of a number within the range of process ids.
bool parse_digits(const std::string& text, size_t begin, size_t end, long& value) {
  if (begin >= end || end - begin > 10) return false;
  // from_chars alone would take a leading minus and would stop at the first other character,
  // reading "12a" as 12.
  for (size_t i = begin; i < end; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  const auto r = std::from_chars(text.data() + begin, text.data() + end, value);
  return r.ec == std::errc() && value <= long(INT32_MAX);
}

// Makes a new empty file for `name` under a temporary name and renames it
// over the name; its descriptor (open for appending), or -1 with errno set.
int replace_with_new_file(int folder, const std::string& name) {
  const NewTemporary temp = create_temporary(folder, name, O_APPEND);
  if (temp.fd < 0) {
    errno = temp.error;
    return -1;
  }
  if (::renameat(folder, temp.name.c_str(), folder, name.c_str()) != 0) {
    const int e = errno;
    ::close(temp.fd);
    ::unlinkat(folder, temp.name.c_str(), 0);
    errno = e;
    return -1;
  }
  // The descriptor follows the file, not its name, so after the rename it writes to what now
  // stands at `name`.
  return temp.fd;
}

}  // namespace

std::string temporary_path(const std::string& path) {
  // For "log" in process 4321 with the counter at 7 this is "log.4321.7.tmp".
  return path + "." + std::to_string(::getpid()) + "." + std::to_string(g_temp_counter++) + ".tmp";
}

NewTemporary create_temporary(int folder, const std::string& name, int flags) {
  NewTemporary made;
  for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
    made.name = temporary_path(name);
    made.fd = ::openat(folder, made.name.c_str(), kCreateFlags | flags, 0666);
    if (made.fd >= 0) {
      made.error = 0;
      return made;
    }
    made.error = errno;
    if (made.error != EEXIST) break;
  }
  return made;
}

bool temporary_name_owner(const std::string& file_name, long& pid) {
  // <name>.<pid>.<n>.tmp, or <name>.<pid>.tmp
  constexpr size_t kTail = 4;  // ".tmp"
  if (file_name.size() < kTail + 3 || file_name.compare(file_name.size() - kTail, kTail, ".tmp") != 0) return false;
  const size_t end = file_name.size() - kTail;
  const size_t dot = file_name.rfind('.', end - 1);
  if (dot == std::string::npos || dot == 0) return false;
  long last = 0;
  if (!parse_digits(file_name, dot + 1, end, last)) return false;
  const size_t before = file_name.rfind('.', dot - 1);
  long first = 0;
  // In "log.4321.7.tmp" `last` is 7 and `first` 4321, so the process is 4321; in "log.4321.tmp"
  // there is no dot before `dot`, and `last` is the process.
  if (before != std::string::npos && before > 0 && parse_digits(file_name, before + 1, dot, first)) {
    pid = first;  // <name>.<pid>.<n>.tmp
    return true;
  }
  pid = last;  // <name>.<pid>.tmp
  return true;
}

std::shared_ptr<HeldFolder> HeldFolder::open(const std::string& path, int& error) {
  error = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::shared_ptr<HeldFolder>(new HeldFolder(fd, path));
}

std::shared_ptr<HeldFolder> HeldFolder::duplicate(int given, const std::string& path, int& error) {
  error = 0;
  struct stat st {};
  if (given < 0 || ::fstat(given, &st) != 0) {
    error = given < 0 ? EBADF : errno;
    return nullptr;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = ENOTDIR;
    return nullptr;
  }
  // The copy has its own number and close-on-exec flag, so the destructor closes it without
  // touching the caller's.
  const int fd = ::fcntl(given, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::shared_ptr<HeldFolder>(new HeldFolder(fd, path));
}

HeldFolder::~HeldFolder() { ::close(fd_); }

std::string HeldFolder::path_of(const std::string& name) const {
  if (path_.empty() || path_.back() == '/') return path_ + name;
  return path_ + "/" + name;
}

bool HeldFolder::identity(uint64_t& device, uint64_t& inode) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  device = uint64_t(st.st_dev);
  inode = uint64_t(st.st_ino);
  return true;
}

std::vector<std::string> folder_entry_names(int folder, int* error) {
  std::vector<std::string> names;
  if (error) *error = 0;
  // A fresh open instead of a dup: a duplicate would share its read position with `folder`, and a
  // second listing would start where the first ended.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);  // owns fd from here on
  if (!dir) {
    if (error) *error = errno;
    if (fd >= 0) ::close(fd);
    return names;
  }
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno && error) *error = errno;
      break;
    }
    const char* n = entry->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    names.emplace_back(n);
  }
  ::closedir(dir);
  return names;
}

// `folder` is borrowed, not duplicated: the caller keeps it open until commit or discard has run.
KeptFileWrite::KeptFileWrite(int folder, const std::string& name) : folder_(folder), name_(name) {
  NewTemporary temp = create_temporary(folder_, name_);
  fd_ = temp.fd;
  temporary_ = std::move(temp.name);
  if (fd_ < 0) {
    problem_ = temp.error;
    failed_ = temporary_;
  }
}

KeptFileWrite::~KeptFileWrite() { discard(); }

int KeptFileWrite::commit() {
  if (problem_) return problem_;
  // Set before the first step, so the destructor's discard will not close the descriptor again or
  // unlink anything; the failure paths below clean up themselves.
  done_ = true;
  int error = 0;
  // The data must reach the disk before the rename, or a crash could leave the name on a file with
  // missing content.
  if (::fsync(fd_) != 0) error = errno;
  // Clean pages go at once; a failure only leaves them cached.
  if (!error) (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  if (::close(fd_) != 0 && !error) error = errno;
  fd_ = -1;
  if (error) {
    failed_ = temporary_;
    (void)::unlinkat(folder_, temporary_.c_str(), 0);
    return error;
  }
  if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) {
    error = errno;
    failed_ = name_;
    (void)::unlinkat(folder_, temporary_.c_str(), 0);
    return error;
  }
  // Makes the rename itself durable. A failure here comes too late to undo it: the new file
  // already stands at the name.
  if (::fsync(folder_) != 0) {
    failed_ = ".";
    return errno;
  }
  return 0;
}

void KeptFileWrite::discard() noexcept {
  // After a problem there is no descriptor, and `temporary_` may name an entry someone else made,
  // which must not be unlinked.
  if (done_ || problem_) return;
  done_ = true;
  ::close(fd_);
  fd_ = -1;
  (void)::unlinkat(folder_, temporary_.c_str(), 0);
}

int write_kept_file(int folder, const std::string& name, const std::string& bytes, std::string* failed_name) {
  KeptFileWrite out(folder, name);
  auto failed = [&](int error, const std::string& on) {
    if (failed_name) *failed_name = on;
    return error;
  };
  if (out.problem()) return failed(out.problem(), out.failed_name());
  // A write may take only part: after 4096 of 10000 bytes the next starts at 4096. Empty `bytes`
  // skip the loop and commit an empty file.
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(out.fd(), bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      const std::string temporary = out.temporary_name();
      out.discard();
      return failed(e, temporary);
    }
    at += size_t(n);
  }
  if (const int e = out.commit()) return failed(e, out.failed_name());
  return 0;
}

int open_kept_file_to_append(int folder, const std::string& name, bool truncate) {
  struct stat entry {};
  if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return -1;
    return replace_with_new_file(folder, name);
  }
  if (S_ISDIR(entry.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  if (truncate || !S_ISREG(entry.st_mode) || entry.st_nlink != 1) return replace_with_new_file(folder, name);
  // A regular file of its own: opened as it is, unless something else took
  // its place since it was looked at (then it is replaced after all).
  const int fd =
      ::openat(folder, name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A folder that appeared meanwhile is still refused; ELOOP from a link or ENXIO from a pipe
    // without a reader leads to replacement.
    if (errno == EISDIR) return -1;
    return replace_with_new_file(folder, name);
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 || opened.st_ino != entry.st_ino ||
      opened.st_dev != entry.st_dev) {
    ::close(fd);
    return replace_with_new_file(folder, name);
  }
  (void)::fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

namespace {

// A descriptor opened without waiting (O_NONBLOCK), kept only when it is
// of a regular file, and then made to wait as reads of a file do; -1 with
// errno otherwise (EISDIR for a folder, EINVAL for any other kind).
int kept_if_regular(int fd) {
  if (fd < 0) return -1;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    const bool folder_now = S_ISDIR(opened.st_mode);
    ::close(fd);
    errno = folder_now ? EISDIR : EINVAL;
    return -1;
  }
  (void)::fcntl(fd, F_SETFL, 0);
  return fd;
}

}  // namespace

int open_kept_file_to_read(int folder, const std::string& name) {
  struct stat entry {};
  // Looked at first so that a pipe or device already there is not opened at all; kept_if_regular
  // checks again in case the entry changed in between.
  if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISDIR(entry.st_mode) || S_ISLNK(entry.st_mode) || !S_ISREG(entry.st_mode)) {
    errno = S_ISDIR(entry.st_mode) ? EISDIR : S_ISLNK(entry.st_mode) ? ELOOP : EINVAL;
    return -1;
  }
  return kept_if_regular(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

int open_regular_file_to_read(const std::string& path) {
  // No look beforehand here: O_NONBLOCK keeps the open of a pipe from waiting for a writer, and
  // the kind is checked on the descriptor.
  return kept_if_regular(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

}  // namespace vlx
