#pragma once
// The vector widths a test holds against the per-sample code: every one up
// to the widest this processor runs; and a float's bits, for comparisons
// that tell NaNs and signed zeros apart.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Core/simulation/cpu_advection_cubic.h"

namespace test_support {

inline std::vector<vlx::VectorIsa> runnable_widths() {
  std::vector<vlx::VectorIsa> w{vlx::VectorIsa::sse};
  if (vlx::processor_vector_isa() >= vlx::VectorIsa::avx2) w.push_back(vlx::VectorIsa::avx2);
  if (vlx::processor_vector_isa() >= vlx::VectorIsa::avx512) w.push_back(vlx::VectorIsa::avx512);
  return w;
}

inline uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

}  // namespace test_support
