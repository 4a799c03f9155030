#pragma once
// The 64-bit FNV-1 hash (multiply by the prime, then exclusive-or the byte)
// of a sequence of values, each taken as its bytes in memory order, which
// on the little-endian machines the system runs on is least significant
// first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace vlx {

class Fnv1Hash {
 public:
  void add_bytes(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) value_ = (value_ * kPrime) ^ p[i];
  }
  template <typename T>
  void add(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    add_bytes(&v, sizeof v);
  }
  void add(const std::string& s) { add_bytes(s.data(), s.size()); }
  uint64_t value() const { return value_; }

  static constexpr uint64_t kOffsetBasis = 0xcbf29ce484222325ull;
  static constexpr uint64_t kPrime = 0x100000001b3ull;

 private:
  uint64_t value_ = kOffsetBasis;
};

}  // namespace vlx
