/*
 * Checks whether the departure points of a row tile can be left to a vector kernel, and if so
 * packs the velocity grids' pointers, steps and limits into an Rk2TileArgs for it. The overload
 * without an instruction set takes the processor's and forwards. Every refusal comes before the
 * kernel call, so on false the caller has to get the points another way.
 */
#include "bench/advection_reference/cpu_advection_rk2.h"

namespace vlx::advection_reference {

bool rk2_rows_wide(int stagger, const RK2Tracer& tracer, const VelocityRows& rows, int j, int k, int i0, int n,
                   float* x, float* y, float* z) {
  return rk2_rows_wide(cpu_vector_isa(), stagger, tracer, rows, j, k, i0, n, x, y, z);
}

bool rk2_rows_wide(VectorIsa isa, int stagger, const RK2Tracer& tracer, const VelocityRows& rows, int j, int k,
                   int i0, int n, float* x, float* y, float* z) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  if (isa == VectorIsa::sse || stagger < 0 || stagger > 3) return false;
  // A tile of 12 samples under AVX-512 is refused, not passed down to the AVX2 kernel that could
  // hold it.
  if (n < (isa == VectorIsa::avx512 ? 16 : 8)) return false;
  const GridView* g[3] = {&tracer.vel.u, &tracer.vel.v, &tracer.vel.w};
  const GridView &u = tracer.vel.u, &v = tracer.vel.v, &w = tracer.vel.w;
  // Along each axis the two components not staggered on it share one cell
  // location, so their grids must have the same size there.
  if (v.nx != w.nx || u.ny != w.ny || u.nz != v.nz) return false;
  if (tracer.nx < 3 || tracer.ny < 3 || tracer.nz < 3) return false;
  Rk2TileArgs a;
  a.rows = rows;
  for (int c = 0; c < 3; ++c) {
    const size_t sy = size_t(g[c]->stride), sz = sy * size_t(g[c]->ny);
    // The element count is tested in size_t before the steps are narrowed to int; a grid of 2^31
    // elements is already refused.
    if (sz * size_t(g[c]->nz) > size_t(0x7fffffff)) return false;
    if (g[c]->nx < 3 || g[c]->ny < 3 || g[c]->nz < 3) return false;
    a.face[c] = g[c]->data;
    a.sy[c] = int(sy);
    a.sz[c] = int(sz);
    a.row_len[c] = g[c]->nx;
  }
  // With 128 cells along x, u has 129 samples and own_hi[0] is 127, while v and w have 128 and
  // other_hi[0] is 126.
  a.own_hi[0] = u.nx - 2;
  a.own_hi[1] = v.ny - 2;
  a.own_hi[2] = w.nz - 2;
  a.other_hi[0] = v.nx - 2;
  a.other_hi[1] = u.ny - 2;
  a.other_hi[2] = u.nz - 2;
  a.band_hi[0] = float(tracer.nx - 2);
  a.band_hi[1] = float(tracer.ny - 2);
  a.band_hi[2] = float(tracer.nz - 2);
  a.s = tracer.s;
  a.j = j;
  a.k = k;
  a.i0 = i0;
  a.n = n;
  if (isa == VectorIsa::avx512)
    rk2_rows_avx512(stagger, a, x, y, z);
  else
    rk2_rows_avx2(stagger, a, x, y, z);
  return true;
#else
  (void)isa, (void)stagger, (void)tracer, (void)rows, (void)j, (void)k, (void)i0, (void)n, (void)x, (void)y, (void)z;
  return false;
#endif
}

}  // namespace vlx::advection_reference
