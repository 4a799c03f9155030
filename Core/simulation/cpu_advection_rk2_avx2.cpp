// The RK2 tile kernel in 256-bit vectors, 8 points at a time (this file
// alone is built for AVX2). Where the lanes' cells follow each other along
// x, the face reads are plain row loads; elsewhere each lane's x-edge is one
// 64-bit load (picking them from row windows, as the 512-bit kernel does,
// measured slower here: AVX2 permutes one vector at a time; gathers too; and
// so the near reads of whole rows with selects, has_near: twice the
// instructions of 512-bit vectors for the same points cost more than the
// lane by lane loads).
#include <immintrin.h>

#include "Core/simulation/cpu_advection_lanes256.h"
#include "Core/simulation/cpu_advection_rk2_lanes.h"

namespace vlx {

void rk2_rows_avx2(int stagger, const Rk2TileArgs& a, float* x, float* y, float* z) {
  Rk2Lanes<Lanes256>::run(stagger, a, x, y, z);
}

}  // namespace vlx
