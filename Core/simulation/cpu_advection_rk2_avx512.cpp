// The RK2 tile kernel in 512-bit vectors, 16 points at a time (this file
// alone is built for AVX-512F). Where the cells of the 16 points of a
// vector lie near each other, the rows around them are read whole and each
// lane's values picked by selects (has_near); where they read a few other
// neighbouring rows of a face grid, their x-edges are row loads (cells that
// follow each other along x) or picked from two vectors of each row
// (two-source permutes); elsewhere they are gathered.
// GCC 12's 512-bit gathers and conversions start from an undefined vector it
// then reports as uninitialised; their results are defined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "Core/simulation/cpu_advection_lanes512.h"
#include "Core/simulation/cpu_advection_rk2_lanes.h"

namespace vlx {

void rk2_rows_avx512(int stagger, const Rk2TileArgs& a, float* x, float* y, float* z) {
  Rk2Lanes<Lanes512>::run(stagger, a, x, y, z);
}

}  // namespace vlx
