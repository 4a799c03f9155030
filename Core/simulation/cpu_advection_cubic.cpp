#include "Core/simulation/cpu_advection_cubic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/simulation/cpu_advection_loops.h"

namespace vlx {

VectorIsa processor_vector_isa() {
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

VectorIsa capped_vector_isa(VectorIsa widest, const char* setting, bool* known) {
  if (known) *known = true;
  if (setting == nullptr || *setting == '\0') return widest;
  for (VectorIsa cap : {VectorIsa::sse, VectorIsa::avx2, VectorIsa::avx512})
    if (std::strcmp(setting, vector_isa_name(cap)) == 0) return cap < widest ? cap : widest;
  if (known) *known = false;
  return widest;
}

VectorIsa cpu_vector_isa() {
  static const VectorIsa isa = [] {
    bool known = true;
    const VectorIsa w = capped_vector_isa(processor_vector_isa(), std::getenv(kVectorWidthVariable), &known);
    if (!known)
      std::fprintf(stderr, "%s is none of sse, avx2, avx512: the processor's widest vectors are used\n",
                   kVectorWidthVariable);
    return w;
  }();
  return isa;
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
  in_order = true;
  for (int s = 0; s < count && in_order; ++s) in_order = at[s] == s;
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
  prepare_cubic_points(g, x, y, z, nullptr, n, points);
}

void prepare_cubic_points(const GridView& g, const float* x, const float* y, const float* z, const int* places,
                          int n, CubicTilePoints& points) {
  const size_t sy = size_t(g.stride), sz = size_t(g.stride) * size_t(g.ny);
  int m = 0, r = 0;
  for (int p = 0; p < n; ++p) {
    const int t = places ? places[p] : p;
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
  if (points.in_order) {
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
  sample_monotone_cubic_block(isa, grids, count, CubicBlock{x, y, z, 0, 1, n}, out, 0);
}

void sample_monotone_cubic_block(const GridView* grids, int count, const CubicBlock& block, float* const* out,
                                 size_t out_pitch) {
  sample_monotone_cubic_block(cpu_vector_isa(), grids, count, block, out, out_pitch);
}

void sample_monotone_cubic_block(VectorIsa isa, const GridView* grids, int count, const CubicBlock& block,
                                 float* const* out, size_t out_pitch) {
  if (count <= 0) return;
  auto row_x = [&](int m) { return block.x + size_t(m) * size_t(block.pitch); };
  auto row_y = [&](int m) { return block.y + size_t(m) * size_t(block.pitch); };
  auto row_z = [&](int m) { return block.z + size_t(m) * size_t(block.pitch); };
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  if (isa != VectorIsa::sse) {
    // The points are sorted once where the grids share one shape; the fits
    // are each grid's own.
    for (int c = 1; c < count; ++c) {
      const GridView& a = grids[0];
      const GridView& b = grids[c];
      if (a.nx != b.nx || a.ny != b.ny || a.nz != b.nz || a.stride != b.stride) {
        for (int d = 0; d < count; ++d) sample_monotone_cubic_block(isa, &grids[d], 1, block, &out[d], out_pitch);
        return;
      }
    }
    int others[kCubicBlockRows * kCubicTileMax];
    int counts[kCubicBlockRows];
    if (isa == VectorIsa::avx2) {
      // The groups whose supports lie side by side are fitted at once; the
      // rest sorted as below.
      cubic_block_avx2(grids, count, block, out, out_pitch, others, counts);
    } else {
      for (int m = 0; m < block.rows; ++m) counts[m] = -1;
    }
    for (int m = 0; m < block.rows; ++m) {
      if (counts[m] == 0) continue;
      CubicTilePoints points;
      if (counts[m] > 0)
        prepare_cubic_points(grids[0], row_x(m), row_y(m), row_z(m), others + m * kCubicTileMax, counts[m], points);
      else
        prepare_cubic_tile(isa, grids[0], row_x(m), row_y(m), row_z(m), block.n, points);
      for (int c = 0; c < count; ++c)
        sample_sorted(isa, grids[c], row_x(m), row_y(m), row_z(m), points, out[c] + size_t(m) * out_pitch);
    }
    return;
  }
#else
  (void)isa;
#endif
  for (int m = 0; m < block.rows; ++m)
    for (int c = 0; c < count; ++c) {
      float* o = out[c] + size_t(m) * out_pitch;
      for (int t = 0; t < block.n; ++t) o[t] = sample_monotone_cubic_rows(grids[c], row_x(m)[t], row_y(m)[t], row_z(m)[t]);
    }
}

}  // namespace vlx
