#pragma once
#include <cstddef>
#include <cstdint>

namespace vlx {

// Greatest common divisor of |a| and |b| (binary algorithm); gcd(a, 0) = |a|.
int64_t gcd(int64_t a, int64_t b);

// Least common multiple of two positive sizes: advance the smaller of the two
// running multiples until they meet (lcm(4, 256) = 256, lcm(12, 256) = 768).
constexpr size_t lcm(size_t a, size_t b) {
  size_t r = a, s = b;
  while (r != s) {
    if (r < s)
      r = ((s + a - 1) / a) * a;
    else
      s = ((r + b - 1) / b) * b;
  }
  return r;
}

// The process-wide MT19937 generator. Draws are serialised, so any thread
// may draw; the first draw of an unseeded process seeds it with 5489.
void seed_random(uint32_t seed);
uint32_t random_uint32();

}  // namespace vlx
