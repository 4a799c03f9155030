#include "Core/simulation/cpu_advection_cubic.h"

#include <cstring>

#include "Core/simulation/cpu_advection_loops.h"

namespace vlx {

VectorIsa cpu_vector_isa() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // The processor's features as the run-time library reads them (which
  // includes whether the operating system saves the wide registers).
  static const VectorIsa isa = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return VectorIsa::avx512;
    if (__builtin_cpu_supports("avx2")) return VectorIsa::avx2;
    return VectorIsa::sse;
  }();
  return isa;
#else
  return VectorIsa::sse;
#endif
}

const char* vector_isa_name(VectorIsa isa) {
  switch (isa) {
    case VectorIsa::avx512: return "avx512";
    case VectorIsa::avx2: return "avx2";
    default: return "sse";
  }
}

void CubicTilePoints::finish(int points_with_support, int points_without) {
  count = points_with_support;
  rests = points_without;
  padded = (count + 3) & ~3;
  for (int s = count; s < padded; ++s) {
    base[s] = base[count - 1];
    tx[s] = tx[count - 1];
    ty[s] = ty[count - 1];
    tz[s] = tz[count - 1];
  }
}

void prepare_cubic_tile(VectorIsa isa, const GridView& g, const float* x, const float* y, const float* z, int n,
                        CubicTilePoints& points) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  if (isa == VectorIsa::avx512) {
    prepare_cubic_tile_avx512(g, x, y, z, n, points);
    return;
  }
#else
  (void)isa;
#endif
  const size_t sy = size_t(g.stride), sz = size_t(g.stride) * size_t(g.ny);
  int m = 0, r = 0;
  for (int t = 0; t < n; ++t) {
    if (!cubic_inside(g, x[t], y[t], z[t])) {
      points.rest[r++] = t;
      continue;
    }
    const int I = int(x[t]), J = int(y[t]), K = int(z[t]);
    points.base[m] = size_t(I - 1) + sy * size_t(J - 1) + sz * size_t(K - 1);
    points.tx[m] = x[t] - float(I);
    points.ty[m] = y[t] - float(J);
    points.tz[m] = z[t] - float(K);
    points.at[m++] = t;
  }
  points.finish(m, r);
}

namespace {

// One grid's values at the sorted points of a tile.
void sample_sorted(VectorIsa isa, const GridView& g, const float* x, const float* y, const float* z,
                   const CubicTilePoints& points, float* out) {
  for (int r = 0; r < points.rests; ++r) {
    const int t = points.rest[r];
    out[t] = sample_linear(g, x[t], y[t], z[t]);
  }
  if (points.count == 0) return;
  alignas(64) float res[CubicTilePoints::kRoom];
  const size_t sy = size_t(g.stride), sz = size_t(g.stride) * size_t(g.ny);
  if (isa == VectorIsa::avx512)
    cubic_supports_avx512(g.data, sy, sz, points.supports(), res);
  else
    cubic_supports_avx2(g.data, sy, sz, points.supports(), res);
  if (points.rests == 0) {
    std::memcpy(out, res, sizeof(float) * size_t(points.count));
    return;
  }
  for (int s = 0; s < points.count; ++s) out[points.at[s]] = res[s];
}

}  // namespace

void sample_monotone_cubic_tile(const GridView& g, const float* x, const float* y, const float* z, int n,
                                float* out) {
  sample_monotone_cubic_tile(cpu_vector_isa(), g, x, y, z, n, out);
}

void sample_monotone_cubic_tile(VectorIsa isa, const GridView& g, const float* x, const float* y, const float* z,
                                int n, float* out) {
  sample_monotone_cubic_tile(isa, &g, 1, x, y, z, n, &out);
}

void sample_monotone_cubic_tile(const GridView* grids, int count, const float* x, const float* y, const float* z,
                                int n, float* const* out) {
  sample_monotone_cubic_tile(cpu_vector_isa(), grids, count, x, y, z, n, out);
}

void sample_monotone_cubic_tile(VectorIsa isa, const GridView* grids, int count, const float* x, const float* y,
                                const float* z, int n, float* const* out) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  if (isa != VectorIsa::sse && count > 0) {
    // The points are sorted once where the grids share one shape; the fits
    // are each grid's own.
    for (int c = 1; c < count; ++c) {
      const GridView& a = grids[0];
      const GridView& b = grids[c];
      if (a.nx != b.nx || a.ny != b.ny || a.nz != b.nz || a.stride != b.stride) {
        for (int d = 0; d < count; ++d) sample_monotone_cubic_tile(isa, grids[d], x, y, z, n, out[d]);
        return;
      }
    }
    CubicTilePoints points;
    prepare_cubic_tile(isa, grids[0], x, y, z, n, points);
    for (int c = 0; c < count; ++c) sample_sorted(isa, grids[c], x, y, z, points, out[c]);
    return;
  }
#else
  (void)isa;
#endif
  for (int c = 0; c < count; ++c)
    for (int t = 0; t < n; ++t) out[c][t] = sample_monotone_cubic_rows(grids[c], x[t], y[t], z[t]);
}

}  // namespace vlx
