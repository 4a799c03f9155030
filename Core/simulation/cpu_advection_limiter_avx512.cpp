// The MacCormack limiter's tile kernel in 512-bit vectors (this file alone
// is built for AVX-512F).
// GCC 12's 512-bit gathers and conversions start from an undefined vector it
// then reports as uninitialised; their results are defined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "Core/simulation/cpu_advection_lanes512.h"
#include "Core/simulation/cpu_advection_limiter_lanes.h"

namespace vlx {

void maccormack_limited_avx512(const LimiterTileArgs& a, float* out) { LimiterLanes<Lanes512>::run(a, out); }

}  // namespace vlx
