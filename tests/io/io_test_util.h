/*
 * Lets a test build a grid from a seeded bit pattern, keep its files in a folder of its own and
 * compare grids by bits instead of by float value. The fill step picks each value as a 32-bit
 * word, and the comparison reads rows only up to nx, so the garbage placed in the padding cannot
 * affect it. For log checks, take the log size before the action and pass it on afterwards, which
 * keeps earlier entries out. A TempDir deletes its folder when it goes out of scope, so it must
 * outlive the files in use.
 */
#pragma once
// Shared helpers of the io tests: temporary folders, grids of chosen bit
// patterns, file bytes and the log.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/math/field.h"
#include "Core/util/logger.h"

namespace iotest {

inline uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline float float_of(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// A fresh folder under the test's temporary configuration folder.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    const char* base = std::getenv("XDG_CONFIG_HOME");
    // The process id separates test programs running side by side, and the counter separates
    // folders within one process.
    path_ = std::string(base ? base : "/tmp") + "/io-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    boost::filesystem::create_directories(path_);
  }
  ~TempDir() {
    boost::system::error_code ec;
    // The error_code overload reports failure without throwing, which matters in a destructor.
    boost::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The text of the exception that f raises, "" when it raises none.
template <class F>
std::string error_of(F&& f) {
  try {
    // Exceptions not derived from std::exception pass through to the caller.
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string log_text() {
  std::ifstream f(vlx::log_file_path());
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
inline size_t log_size() {
  boost::system::error_code ec;
  const auto n = boost::filesystem::file_size(vlx::log_file_path(), ec);
  // A log that does not exist yet counts as size 0, so a later read from there returns all of it.
  return ec ? 0 : size_t(n);
}
// Log text written since `from` (a log_size() taken earlier).
inline std::string log_since(size_t from) {
  std::ifstream f(vlx::log_file_path());
  f.seekg(std::streamoff(from));
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Value patterns of the round-trip tests.
enum class Pattern { Zero, Special, RandomBits, Smooth, Runs };

inline const char* pattern_name(Pattern p) {
  switch (p) {
    case Pattern::Zero: return "zero";
    case Pattern::Special: return "special";
    case Pattern::RandomBits: return "random_bits";
    case Pattern::Smooth: return "smooth";
    case Pattern::Runs: return "runs";
  }
  return "?";
}

// Fills every voxel (and, with distinct garbage, the row padding).
inline void fill(vlx::FieldT<float>& g, Pattern p, uint32_t seed) {
  // Zero, Smooth and Runs give the same voxels for every seed; only their padding changes.
  std::mt19937 rng(seed);
  static const uint32_t special[] = {
      0x00000000u, 0x80000000u,  // +0, -0
      0x7F800000u, 0xFF800000u,  // +-inf
      0x7FC00000u, 0xFFC00001u, 0x7F800001u, 0x7FBFFFFFu, 0xFFA5A5A5u,  // NaNs with payloads
      0x00000001u, 0x807FFFFFu, 0x00400000u,  // subnormals
      0x7F7FFFFFu, 0xFF7FFFFFu, 0x3F800000u, 0xBF800000u, 0x00800000u};
  const size_t ns = sizeof(special) / sizeof(special[0]);
  for (int z = 0; z < g.nz(); ++z)
    for (int y = 0; y < g.ny(); ++y) {
      float* r = g.row(y, z);
      for (int x = 0; x < g.stride(); ++x) {
        uint32_t u = 0;
        if (x >= g.nx()) {
          u = rng();  // padding garbage
        } else {
          switch (p) {
            case Pattern::Zero: u = 0; break;
            case Pattern::Special: u = special[rng() % ns]; break;
            case Pattern::RandomBits: u = rng(); break;
            case Pattern::Smooth:
              u = bits_of(std::sin(0.3f * float(x)) * std::cos(0.2f * float(y)) + 0.1f * float(z));
              break;
            case Pattern::Runs: {
              // With y = z = 0, x 0-4 gives +0, 5-9 gives -0, 10-14 a NaN and 15-19 gives 1.5,
              // then it repeats; one step in y or z moves to the next value.
              const int k = (x / 5 + y + z) % 4;
              u = k == 0 ? 0u : k == 1 ? 0x80000000u : k == 2 ? 0x7FC00000u : bits_of(1.5f);
              break;
            }
          }
        }
        r[x] = float_of(u);
      }
    }
}

// Voxels (not padding) equal bit for bit.
inline bool same_voxel_bits(const vlx::FieldT<float>& a, const vlx::FieldT<float>& b) {
  // Must come first, as the loops index b with the sizes of a. Comparing bytes makes +0 and -0
  // differ and lets a NaN match itself.
  if (!a.same_dims(b)) return false;
  for (int z = 0; z < a.nz(); ++z)
    for (int y = 0; y < a.ny(); ++y)
      if (a.nx() && std::memcmp(a.row(y, z), b.row(y, z), 4 * size_t(a.nx())) != 0) return false;
  return true;
}

}  // namespace iotest
