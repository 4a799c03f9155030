#include "Core/simulation/cpu_advection_cubic.h"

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

void sample_monotone_cubic_tile(const GridView& g, const float* x, const float* y, const float* z, int n,
                                float* out) {
  sample_monotone_cubic_tile(cpu_vector_isa(), g, x, y, z, n, out);
}

void sample_monotone_cubic_tile(VectorIsa isa, const GridView& g, const float* x, const float* y, const float* z,
                                int n, float* out) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  if (isa != VectorIsa::sse) {
    // The points with a whole 4x4x4 support are gathered for the wide
    // kernel (padded to a multiple of 4 with repeats of the last one); the
    // others take the trilinear path here.
    size_t base[kCubicTileMax + 3];
    float tx[kCubicTileMax + 3], ty[kCubicTileMax + 3], tz[kCubicTileMax + 3], res[kCubicTileMax + 3];
    int at[kCubicTileMax];
    int m = 0;
    const size_t sy = size_t(g.stride), sz = size_t(g.stride) * size_t(g.ny);
    for (int t = 0; t < n; ++t) {
      if (!cubic_inside(g, x[t], y[t], z[t])) {
        out[t] = sample_linear(g, x[t], y[t], z[t]);
        continue;
      }
      const int I = int(x[t]), J = int(y[t]), K = int(z[t]);
      base[m] = size_t(I - 1) + sy * size_t(J - 1) + sz * size_t(K - 1);
      tx[m] = x[t] - float(I);
      ty[m] = y[t] - float(J);
      tz[m] = z[t] - float(K);
      at[m++] = t;
    }
    if (m == 0) return;
    const int padded = (m + 3) & ~3;
    for (int s = m; s < padded; ++s) {
      base[s] = base[m - 1];
      tx[s] = tx[m - 1];
      ty[s] = ty[m - 1];
      tz[s] = tz[m - 1];
    }
    const CubicSupports points{base, tx, ty, tz, padded};
    if (isa == VectorIsa::avx512)
      cubic_supports_avx512(g.data, sy, sz, points, res);
    else
      cubic_supports_avx2(g.data, sy, sz, points, res);
    for (int s = 0; s < m; ++s) out[at[s]] = res[s];
    return;
  }
#else
  (void)isa;
#endif
  for (int t = 0; t < n; ++t) out[t] = sample_monotone_cubic_rows(g, x[t], y[t], z[t]);
}

}  // namespace vlx
