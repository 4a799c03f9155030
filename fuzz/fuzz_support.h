#pragma once
// Shared pieces of the fuzz targets: a private scratch folder and the input
// bytes as a file that the readers open by path.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace vlx_fuzz {

// Grids up to this many padded values are decoded; larger ones are only
// checked. A reader may legitimately allocate that much for a few bytes (a
// run-length record of one long run), so the fuzzer's allocation limit
// stays above it and catches anything else that allocates out of
// proportion to the input.
constexpr uint64_t kDecodeBudget = uint64_t(1) << 22;

// The process's configuration folder (log and settings) under a fresh
// temporary folder, so that a run never touches the user's own.
inline void use_private_config_folder() {
  const char* base = std::getenv("VLX_FUZZ_TMP");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/solvane-fuzz-XXXXXX";
  if (mkdtemp(tmpl.data())) setenv("XDG_CONFIG_HOME", tmpl.c_str(), 1);
}

// An in-memory file holding the input, opened by the readers through its
// /proc path.
class InputFile {
 public:
  InputFile() : fd_(memfd_create("fuzz-input", 0)) {
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~InputFile() {
    if (fd_ >= 0) close(fd_);
  }
  const std::string& hold(const uint8_t* data, size_t size) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd_, data + done, size - done, off_t(done));
      if (n <= 0) std::abort();
      done += size_t(n);
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace vlx_fuzz
