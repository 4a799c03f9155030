/*
 * Computes greatest common divisors and serves one process-wide stream of pseudo-random numbers.
 * Seeding and drawing both lock the shared generator's mutex for the whole call, because the
 * generator's own methods take no lock. A draw refills the state block when it is used up, then
 * scrambles one word of it.
 */
#include "Core/math/number_util.h"

#include <mutex>

namespace vlx {

int64_t gcd(int64_t a, int64_t b) {
  // Binary (Stein) algorithm on the magnitudes; unsigned so that |INT64_MIN|
  // is representable.
  uint64_t u = a < 0 ? 0 - uint64_t(a) : uint64_t(a);
  uint64_t v = b < 0 ? 0 - uint64_t(b) : uint64_t(b);
  if (u == 0) return int64_t(v);
  if (v == 0) return int64_t(u);
  // Counts the factors of two common to both; gcd(12, 8) reduces to 3 and 2 with shift 2, and the
  // loop's final 1 becomes 1 << 2 = 4.
  int shift = 0;
  while (((u | v) & 1) == 0) {
    u >>= 1;
    v >>= 1;
    ++shift;
  }
  while ((u & 1) == 0) u >>= 1;
  do {
    while ((v & 1) == 0) v >>= 1;
    if (u > v) {
      const uint64_t t = u;
      u = v;
      v = t;
    }
    // Both are odd here and v >= u, so the difference is even and cannot wrap.
    v -= u;
  } while (v != 0);
  return int64_t(u << shift);
}

namespace {

// MT19937 (Matsumoto & Nishimura). A position of 625 marks a generator that
// was never seeded; 624 means the next draw regenerates the state.
constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrixA = 0x9908b0dfu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7fffffffu;

struct Generator {
  std::mutex mutex;
  uint32_t state[kN];
  int position = kN + 1;

  void seed(uint32_t s) {
    state[0] = s;
    for (int i = 1; i < kN; ++i)
      state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + uint32_t(i);
    position = kN;
  }

  void regenerate() {
    int k = 0;
    for (; k < kN - kM; ++k) {
      const uint32_t y = (state[k] & kUpperMask) | (state[k + 1] & kLowerMask);
      state[k] = state[k + kM] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    }
    // From k = 227 on, the index k - 227 reads words this pass has already replaced, so the
    // ascending order matters.
    for (; k < kN - 1; ++k) {
      const uint32_t y = (state[k] & kUpperMask) | (state[k + 1] & kLowerMask);
      state[k] = state[k + (kM - kN)] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    }
    const uint32_t y = (state[kN - 1] & kUpperMask) | (state[0] & kLowerMask);
    state[kN - 1] = state[kM - 1] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    position = 0;
  }

  uint32_t next() {
    // Must come first: 625 also passes the next test, which would regenerate from unset state.
    if (position == kN + 1) seed(5489u);
    if (position >= kN) regenerate();
    uint32_t y = state[position++];
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= (y >> 18);
    return y;
  }
};

// Never destroyed, so that draws during static destruction stay valid.
Generator& generator() {
  static Generator* g = new Generator;
  return *g;
}

}  // namespace

void seed_random(uint32_t seed) {
  Generator& g = generator();
  std::lock_guard<std::mutex> lock(g.mutex);
  g.seed(seed);
}

uint32_t random_uint32() {
  Generator& g = generator();
  std::lock_guard<std::mutex> lock(g.mutex);
  return g.next();
}

}  // namespace vlx
