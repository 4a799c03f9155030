#pragma once
// A file name on which every write fails, as on a full disk, for tests of
// write errors. "/dev/full" is taken only where it is the system's full
// device (a character device, 1:7); on a machine where it is something else
// (a regular file left by a program that replaced it) the given fallback
// file is used instead, and while this object lives no file of the process
// may grow (RLIMIT_FSIZE 0, SIGXFSZ ignored), so that its writes fail with
// "File too large". Keep the object's life to the failing write.
//
//   test_support::FailingWrite full(dir + "/full.bin");
//   EXPECT_FALSE(write_something(full.path()));
//   EXPECT_NE(error.find(full.cause()), std::string::npos);
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace test_support {

inline bool is_full_device(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 7 &&
         access(path, W_OK) == 0;
}

class FailingWrite {
 public:
  explicit FailingWrite(const std::string& fallback) {
    if (is_full_device("/dev/full")) {
      device_ = true;
      path_ = "/dev/full";
      cause_ = "No space left on device";
      return;
    }
    path_ = fallback;
    cause_ = "File too large";
    limited_ = getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    if (!limited_) return;
    saved_signal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~FailingWrite() {
    if (!limited_) return;
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_signal_);
  }
  FailingWrite(const FailingWrite&) = delete;
  FailingWrite& operator=(const FailingWrite&) = delete;

  const std::string& path() const { return path_; }
  // The system's text for the failure of a write there.
  const std::string& cause() const { return cause_; }
  bool is_device() const { return device_; }

 private:
  std::string path_, cause_;
  bool device_ = false;
  bool limited_ = false;
  rlimit saved_{};
  sighandler_t saved_signal_ = SIG_DFL;
};

}  // namespace test_support
