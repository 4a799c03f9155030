/*
 * Samples grids with a monotone tricubic fit at many points, with the vector width chosen at run
 * time. The tile calls all end in the block call, which hands groups of neighbouring points to the
 * AVX2 or AVX-512 block kernel, then gathers the points it left, computes their supports once for
 * all grids of one shape and fits them grid by grid. Points outside the cubic band are sampled
 * linearly. A table of where each row holds values other than +0, built beforehand by a separate
 * scan, lets points in empty cells skip their fits. At the sse setting, or on other compilers and
 * processors, a scalar loop does everything.
 */
#include "Core/simulation/cpu_advection_cubic.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/simulation/cpu_advection_loops.h"
#include "Core/util/parallel.h"

namespace vlx {

VectorIsa processor_vector_isa() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  // The processor's features as the run-time library reads them (which
  // includes whether the operating system saves the wide registers).
  static const VectorIsa isa = [] {
    __builtin_cpu_init();
    // Widest first, since a processor with AVX-512F also reports AVX2.
    if (__builtin_cpu_supports("avx512f")) return VectorIsa::avx512;
    if (__builtin_cpu_supports("avx2")) return VectorIsa::avx2;
    return VectorIsa::sse;
  }();
  return isa;
#else
  return VectorIsa::sse;
#endif
}

// Lowers the width to the one named by setting and never raises it: "avx2" on an AVX-512 processor
// gives avx2, "avx512" on an AVX2 one still gives avx2. Null or empty means no cap and counts as
// known; known turns false for an unrecognised name alone.
VectorIsa capped_vector_isa(VectorIsa widest, const char* setting, bool* known) {
  if (known) *known = true;
  if (setting == nullptr || *setting == '\0') return widest;
  // The comparison needs the enumerators declared from narrowest to widest.
  for (VectorIsa cap : {VectorIsa::sse, VectorIsa::avx2, VectorIsa::avx512})
    if (std::strcmp(setting, vector_isa_name(cap)) == 0) return cap < widest ? cap : widest;
  if (known) *known = false;
  return widest;
}

VectorIsa cpu_vector_isa() {
  // Evaluated once per process, so later changes to the environment variable have no effect and
  // the warning is printed at most once.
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

// These spellings are also the settings capped_vector_isa accepts, so renaming one changes what
// users may write.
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
  // Rounded up to a multiple of four, 5 points becoming 8, because the last loop of the 512-bit
  // row kernel takes four points at a time and has none for fewer. The extra places repeat the
  // last point, so they read memory that is valid anyway. With count 0 nothing is padded and
  // base[count - 1] is never read.
  padded = (count + 3) & ~3;
  for (int s = count; s < padded; ++s) {
    base[s] = base[count - 1];
    tx[s] = tx[count - 1];
    ty[s] = ty[count - 1];
    tz[s] = tz[count - 1];
  }
}

// Splits the points into those with a full 4x4x4 support, packed at the front, and the rest, kept
// as tile indices only. With places null the points are 0 .. n - 1. The offsets depend on the
// grid's shape and not its data, which is why one result serves several grids.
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
    // The support's lowest corner, one cell below the point on each axis: x = 5.25 gives I = 5, tx
    // = 0.25 and columns 4 .. 7.
    points.base[m] = size_t(I - 1) + sy * size_t(J - 1) + sz * size_t(K - 1);
    points.tx[m] = x[t] - float(I);
    points.ty[m] = y[t] - float(J);
    points.tz[m] = z[t] - float(K);
    points.col[m] = I;
    // The same row number find_cubic_zeros uses for its lo and hi.
    points.row[m] = J + g.ny * K;
    points.at[m++] = t;
  }
  points.finish(m, r);
}

void find_cubic_zeros(const GridView& g, CubicZeros& zeros) {
  const int nx = g.nx, ny = g.ny, nz = g.nz;
  const size_t rows = size_t(ny) * size_t(nz);
  // Per row, the first and last column of a value other than +0.
  std::vector<int> first(rows), last(rows);
  parallel_for(0, nz, 1, [&](long kb, long ke) {
    for (long k = kb; k < ke; ++k)
      for (int j = 0; j < ny; ++j) {
        const float* row = g.data + (size_t(j) + size_t(ny) * size_t(k)) * size_t(g.stride);
        auto held = [&](int i) {
          uint32_t b;
          std::memcpy(&b, row + i, 4);
          // Compares bits, not values, so -0 and NaN count as held and only exact +0 can be
          // skipped.
          return b != 0u;
        };
        int lo = 0, hi = nx - 1;
        while (lo < nx && !held(lo)) ++lo;
        while (hi > lo && !held(hi)) --hi;
        const size_t r = size_t(j) + size_t(ny) * size_t(k);
        first[r] = lo;
        // An empty row gets lo = nx and hi = -1, which leave the min and max of the merges below
        // unchanged.
        last[r] = lo < nx ? hi : -1;
      }
  });
  // The rows j .. j+1 of the slices k .. k+1: each row with the next along
  // j (step 1), then with the next along k (step ny).
  auto with_next = [&](std::vector<int>& lo, std::vector<int>& hi, size_t step, auto has_next) {
    // Going upwards in place, row r + step is still unmerged when read, so each pass widens a row
    // by exactly one neighbour. The second pass reads rows already merged along j, which brings in
    // the diagonal row.
    for (size_t r = 0; r < rows; ++r)
      if (has_next(r)) {
        lo[r] = std::min(lo[r], lo[r + step]);
        hi[r] = std::max(hi[r], hi[r + step]);
      }
  };
  // Without this test the last row of a slice would merge with the first row of the next one.
  with_next(first, last, 1, [&](size_t r) { return int(r % size_t(ny)) + 1 < ny; });
  with_next(first, last, size_t(ny), [&](size_t r) { return int(r / size_t(ny)) + 1 < nz; });
  zeros.lo = std::move(first);
  zeros.hi = std::move(last);
  zeros.ny = ny;
  zeros.useful = false;
  // An inner cell of columns I .. I + 1, I in 1 .. nx - 3, can miss lo .. hi.
  for (size_t r = 0; r < rows && !zeros.useful; ++r) zeros.useful = zeros.lo[r] > 2 || zeros.hi[r] < nx - 3;
}

namespace {

// One grid's values at the sorted points of a tile; with zeros, the points
// whose inner cells hold +0 alone take +0 without their fits.
void sample_sorted(VectorIsa isa, const GridView& g, const CubicZeros* zeros, const float* x, const float* y,
                   const float* z, const CubicTilePoints& points, float* out) {
  for (int r = 0; r < points.rests; ++r) {
    const int t = points.rest[r];
    out[t] = sample_linear(g, x[t], y[t], z[t]);
  }
  if (points.count == 0) return;
  const CubicTilePoints* fit = &points;
  CubicTilePoints held;
  if (zeros && zeros->useful) {
    int m = 0;
    for (int s = 0; s < points.count; ++s) {
      const size_t r = size_t(points.row[s]);
      // The row's lo and hi already cover all four grid rows of the inner cell, so one lookup
      // settles it.
      if (points.col[s] + 1 < zeros->lo[r] || points.col[s] > zeros->hi[r]) {
        out[points.at[s]] = 0.0f;
        continue;
      }
      held.base[m] = points.base[s];
      held.tx[m] = points.tx[s];
      held.ty[m] = points.ty[s];
      held.tz[m] = points.tz[s];
      held.at[m++] = points.at[s];
    }
    if (m == 0) return;
    // The survivors are packed anew, so padding and in_order must be worked out again for them.
    held.finish(m, 0);
    fit = &held;
  }
  // The kernels write whole groups, padding included, so their results go here first and only
  // count of them reach out.
  alignas(64) float res[CubicTilePoints::kRoom];
  const size_t sy = size_t(g.stride), sz = size_t(g.stride) * size_t(g.ny);
  // Any width but avx512 lands in the AVX2 kernel, so sse must be turned away by the caller.
  if (isa == VectorIsa::avx512)
    cubic_supports_avx512(g.data, sy, sz, fit->supports(), res);
  else
    cubic_supports_avx2(g.data, sy, sz, fit->supports(), res);
  if (fit->in_order) {
    std::memcpy(out, res, sizeof(float) * size_t(fit->count));
    return;
  }
  for (int s = 0; s < fit->count; ++s) out[fit->at[s]] = res[s];
}

// The block kernel of the width (avx2 or avx512).
void cubic_block(VectorIsa isa, const GridView* grids, const CubicZeroView* zeros, int count, const CubicBlock& block,
                 float* const* out, size_t out_pitch, int* others, int* counts) {
  if (isa == VectorIsa::avx512)
    cubic_block_avx512(grids, zeros, count, block, out, out_pitch, others, counts);
  else
    cubic_block_avx2(grids, zeros, count, block, out, out_pitch, others, counts);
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
  // A single row, so both pitches are never multiplied by anything but 0.
  sample_monotone_cubic_block(isa, grids, count, CubicBlock{x, y, z, 0, 1, n}, out, 0);
}

void sample_monotone_cubic_block(const GridView* grids, int count, const CubicBlock& block, float* const* out,
                                 size_t out_pitch, const CubicZeros* const* zeros) {
  sample_monotone_cubic_block(cpu_vector_isa(), grids, count, block, out, out_pitch, zeros);
}

void sample_monotone_cubic_block(VectorIsa isa, const GridView* grids, int count, const CubicBlock& block,
                                 float* const* out, size_t out_pitch, const CubicZeros* const* zeros) {
  if (count <= 0) return;
  auto zeros_of = [&](int c) -> const CubicZeros* {
    return zeros && zeros[c] && zeros[c]->useful ? zeros[c] : nullptr;
  };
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
      // Offsets and sorted points are valid for one shape only, so mixed grids go one per call.
      // The recursion ends there, since a single grid has nothing to be compared with.
      if (a.nx != b.nx || a.ny != b.ny || a.nz != b.nz || a.stride != b.stride) {
        for (int d = 0; d < count; ++d) {
          const CubicZeros* z = zeros_of(d);
          sample_monotone_cubic_block(isa, &grids[d], 1, block, &out[d], out_pitch, &z);
        }
        return;
      }
    }
    // The groups of neighbouring points are fitted a lane per point at the
    // width asked for (8 or 16 points per group), the points they leave
    // (outside the cubic band, or all of a tile the groups do not take)
    // sorted and fitted a lane per row.
    int others[kCubicBlockRows * kCubicTileMax];
    int counts[kCubicBlockRows];
    constexpr int kViews = 8;
    CubicZeroView view[kViews];
    // Up to eight grids need no heap allocation in this often repeated call.
    if (count <= kViews) {
      for (int c = 0; c < count; ++c)
        if (const CubicZeros* z = zeros_of(c)) view[c] = CubicZeroView{z->lo.data(), z->hi.data(), z->ny};
      cubic_block(isa, grids, view, count, block, out, out_pitch, others, counts);
    } else {
      std::vector<CubicZeroView> many(static_cast<size_t>(count));
      for (int c = 0; c < count; ++c)
        if (const CubicZeros* z = zeros_of(c)) many[size_t(c)] = CubicZeroView{z->lo.data(), z->hi.data(), z->ny};
      cubic_block(isa, grids, many.data(), count, block, out, out_pitch, others, counts);
    }
    for (int m = 0; m < block.rows; ++m) {
      if (counts[m] == 0) continue;
      CubicTilePoints points;
      // Any of the grids would do here, as their shapes were found equal above.
      prepare_cubic_points(grids[0], row_x(m), row_y(m), row_z(m), others + m * kCubicTileMax, counts[m], points);
      for (int c = 0; c < count; ++c)
        sample_sorted(isa, grids[c], zeros_of(c), row_x(m), row_y(m), row_z(m), points,
                      out[c] + size_t(m) * out_pitch);
    }
    return;
  }
#else
  (void)isa;
#endif
  // The scalar path does not consult zeros, which serve only to save fits.
  for (int m = 0; m < block.rows; ++m)
    for (int c = 0; c < count; ++c) {
      float* o = out[c] + size_t(m) * out_pitch;
      for (int t = 0; t < block.n; ++t)
        o[t] = sample_monotone_cubic_rows(grids[c], row_x(m)[t], row_y(m)[t], row_z(m)[t]);
    }
}

}  // namespace vlx
