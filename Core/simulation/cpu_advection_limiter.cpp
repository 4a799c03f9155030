/*
 * Picks the instruction set, checks that the tile and source grid suit the wide limiter kernels,
 * then packs bounds and pointers into one argument block for the chosen kernel. On false, out is
 * untouched and the caller must compute the tile another way.
 */
#include "Core/simulation/cpu_advection_limiter.h"

#include <cstddef>

namespace vlx {

bool maccormack_limited_wide(const GridView& src, const GridView& fwd, const float* fv, const float* c,
                             const float* px, const float* py, const float* pz, const float* qx, const float* qy,
                             const float* qz, const float* back, int n, float* out) {
  return maccormack_limited_wide(cpu_vector_isa(), src, fwd, fv, c, px, py, pz, qx, qy, qz, back, n, out);
}

bool maccormack_limited_wide(VectorIsa isa, const GridView& src, const GridView& fwd, const float* fv, const float* c,
                             const float* px, const float* py, const float* pz, const float* qx, const float* qy,
                             const float* qz, const float* back, int n, float* out) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  if (isa == VectorIsa::sse) return false;
  // The kernels start their last vector at n - width, so 10 samples in 16 lanes would begin at
  // index -6.
  if (n < (isa == VectorIsa::avx512 ? 16 : 8)) return false;
  if (src.nx < 3 || src.ny < 3 || src.nz < 3) return false;
  const size_t sy = size_t(src.stride), sz = sy * size_t(src.ny);
  // Keeps the int casts of sy and sz below exact and every element index within a signed 32-bit
  // lane.
  if (sz * size_t(src.nz) > size_t(0x7fffffff)) return false;
  LimiterTileArgs a;
  a.src = src.data;
  a.sx = src.nx;
  a.sy = int(sy);
  a.sz = int(sz);
  a.cell_hi[0] = float(src.nx - 2);
  a.cell_hi[1] = float(src.ny - 2);
  a.cell_hi[2] = float(src.nz - 2);
  // Limit for the near-row loads, which may run past a row's end but not past this element.
  a.last = int(src.index(src.nx - 1, src.ny - 1, src.nz - 1));
  a.band_hi[0] = float(fwd.nx - 2);
  a.band_hi[1] = float(fwd.ny - 2);
  a.band_hi[2] = float(fwd.nz - 2);
  a.fv = fv;
  a.c = c;
  a.px = px;
  a.py = py;
  a.pz = pz;
  a.qx = qx;
  a.qy = qy;
  a.qz = qz;
  a.back = back;
  a.n = n;
  if (isa == VectorIsa::avx512)
    maccormack_limited_avx512(a, out);
  else
    maccormack_limited_avx2(a, out);
  return true;
#else
  (void)isa, (void)src, (void)fwd, (void)fv, (void)c, (void)px, (void)py, (void)pz, (void)qx, (void)qy, (void)qz;
  (void)back, (void)n, (void)out;
  return false;
#endif
}

}  // namespace vlx
