#pragma once
// Small helpers shared by the field operation tests.
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>

#include "Core/math/field.h"

namespace fieldops_test {

using vlx::FieldT;

// Deterministic values in [lo, hi) into every element of the padded storage.
inline void fill_random(FieldT<float>& f, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  for (size_t i = 0; i < f.padded_size(); ++i) f.data()[i] = d(gen);
}

inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// True when the valid cells (or, with padding, the whole storage) are
// bit-identical.
inline bool same_bits(const FieldT<float>& a, const FieldT<float>& b, bool with_padding = false) {
  if (!a.same_dims(b)) return false;
  if (with_padding) return a.padded_size() == b.padded_size() && std::memcmp(a.data(), b.data(), a.padded_size() * 4) == 0;
  for (int z = 0; z < a.nz(); ++z)
    for (int y = 0; y < a.ny(); ++y)
      for (int x = 0; x < a.nx(); ++x)
        if (bits(a(x, y, z)) != bits(b(x, y, z))) return false;
  return true;
}

inline void copy_all(FieldT<float>& dst, const FieldT<float>& src) {
  dst.resize(src.nx(), src.ny(), src.nz());
  std::memcpy(dst.data(), src.data(), src.padded_size() * 4);
}

// Runs f with n OpenMP threads, restoring the default afterwards.
inline void with_threads(int n, const std::function<void()>& f) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(n);
  f();
  omp_set_num_threads(before);
}
// All cores, and at least 3 threads so that blocks split unevenly.
inline int many_threads() { return omp_get_num_procs() > 3 ? omp_get_num_procs() : 3; }

}  // namespace fieldops_test
