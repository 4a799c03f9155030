#pragma once
// The processor's reciprocal square-root estimate, without refinement
// (relative error up to about 1.5 * 2^-12), for normalisations where speed
// matters more than the last bits.
#include <cmath>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace vlx {

inline float rsqrt_estimate(float x) {
#if defined(__SSE__) || defined(_M_X64)
  return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
#else
  return 1.0f / std::sqrt(x);
#endif
}

}  // namespace vlx
