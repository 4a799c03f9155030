// The MacCormack limiter's tile kernel in 256-bit vectors (this file alone
// is built for AVX2).

#include "Core/simulation/cpu_advection_lanes256.h"
#include "Core/simulation/cpu_advection_limiter_lanes.h"

namespace vlx {

void maccormack_limited_avx2(const LimiterTileArgs& a, float* out) { LimiterLanes<Lanes256>::run(a, out); }

}  // namespace vlx
