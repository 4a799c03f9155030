#pragma once
// The MacCormack limiter of a row tile on the CPU in the widest vector
// instructions the processor offers (chosen once at run time; the build
// itself stays portable). Every lane runs maccormack_limited's arithmetic in
// its order, the band tests of departure_in_band before it: the corrected
// value (back - c) * (-0.5) + f, the range of the eight corners of the cell
// of P in src (lowest and highest in the corners' order) and f wherever the
// value leaves that range or P or Q leaves the band, so every value equals
// the per-sample code of the device kernels bit for bit.
#include "Core/simulation/advection_kernels.h"
#include "Core/simulation/cpu_advection_cubic.h"

namespace vlx {

// The values of samples 0 .. n-1 of a tile into out[t]: fv[t] the forward
// value, c[t] the source value, (px, py, pz)[t] and (qx, qy, qz)[t] the
// forward and backward departure points, back[t] fwd sampled at Q; src the
// grid advected and fwd its forward advection (whose band the points must
// lie in). With the processor's widest instructions or with the given ones
// (which the processor must run). False, with nothing written, where the
// wide kernels do not apply: SSE only, a tile narrower than one vector, a
// source grid smaller than 3 samples along an axis or whose element indices
// need more than 31 bits.
bool maccormack_limited_wide(const GridView& src, const GridView& fwd, const float* fv, const float* c,
                             const float* px, const float* py, const float* pz, const float* qx, const float* qy,
                             const float* qz, const float* back, int n, float* out);
bool maccormack_limited_wide(VectorIsa isa, const GridView& src, const GridView& fwd, const float* fv, const float* c,
                             const float* px, const float* py, const float* pz, const float* qx, const float* qy,
                             const float* qz, const float* back, int n, float* out);

// What the wide kernels read of one tile, in plain numbers.
struct LimiterTileArgs {
  const float* src;
  int sx, sy, sz;         // src's samples along x, and its element steps of a row and of a slice
  float cell_hi[3];       // the largest cell base of src along each axis (its sizes minus 2)
  int last;               // src's last element (index of (nx-1, ny-1, nz-1))
  float band_hi[3];       // the band of fwd (its sizes minus 2)
  const float *fv, *c, *px, *py, *pz, *qx, *qy, *qz, *back;
  int n;                  // at least the kernel's width
};

// The wide kernels (one translation unit each, built for its instruction
// set).
void maccormack_limited_avx2(const LimiterTileArgs& a, float* out);
void maccormack_limited_avx512(const LimiterTileArgs& a, float* out);

}  // namespace vlx
