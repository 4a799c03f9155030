// The tricubic fits of points in 256-bit vectors (this file alone is built
// for AVX2), by monotone_cubic_lanes and its pieces, in two layouts:
//
// - A lane per point (cubic_block_avx2): eight neighbouring points of a tile
//   whose supports lie side by side in memory (each one element after the
//   one before, as in a smooth flow) read each of their 16 rows with four
//   plain loads, so one fit does that row for all eight, the y-fits of a
//   layer and the z-fit likewise: 21 fits for eight points, with no
//   shuffles and no sorting. Where the groups of one place in neighbouring
//   rows of a block read supports stacked one grid row apart, the grid rows
//   of each layer are made into their pieces once for all of them (for
//   eight rows 44 in place of 128).
// - Groups whose supports lie anywhere read each of their 16 rows as four
//   floats per lane, transposed into lanes (scattered).
// - A lane per row (cubic_supports_avx2, the sorted points of the rest): two
//   layers of a point's support fill one vector (a 128-bit block per layer,
//   a lane per row), so two fits do its 16 x-fits; the y-fits of two points
//   fill one vector, and the z-fits of eight points one vector (of two
//   points one 128-bit vector at the end of a tile).
//
// Only this file's own functions and the intrinsics run here: every type
// the fits are instantiated with lives in an unnamed namespace, so no
// function compiled for these instructions can stand in for a shared one.
#include <immintrin.h>

#include "bench/advection_reference/cpu_advection_cubic.h"
#include "bench/advection_reference/cpu_advection_cubic_fit.h"

namespace vlx::advection_reference {
namespace {

struct Q4 {
  __m128 v;
};
inline Q4 operator+(Q4 a, Q4 b) { return Q4{_mm_add_ps(a.v, b.v)}; }
inline Q4 operator-(Q4 a, Q4 b) { return Q4{_mm_sub_ps(a.v, b.v)}; }
inline Q4 operator*(Q4 a, Q4 b) { return Q4{_mm_mul_ps(a.v, b.v)}; }

}  // namespace

// Comparisons give all-ones or all-zero lanes; keep and select mask with
// them, the same values as the float forms (the 128-bit z-fits).
template <>
struct LaneOps<Q4> {
  static Q4 splat(float x) { return Q4{_mm_set1_ps(x)}; }
  static Q4 lt(Q4 a, Q4 b) { return Q4{_mm_cmplt_ps(a.v, b.v)}; }
  static Q4 gt(Q4 a, Q4 b) { return Q4{_mm_cmpgt_ps(a.v, b.v)}; }
  static Q4 any(Q4 a, Q4 b) { return Q4{_mm_or_ps(a.v, b.v)}; }
  static Q4 and_not(Q4 a, Q4 b) { return Q4{_mm_andnot_ps(a.v, b.v)}; }
  static Q4 keep(Q4 m, Q4 x) { return Q4{_mm_and_ps(m.v, x.v)}; }
  static Q4 select(Q4 m, Q4 a, Q4 b) { return Q4{_mm_blendv_ps(b.v, a.v, m.v)}; }
  static Q4 min(Q4 a, Q4 b) { return Q4{_mm_min_ps(a.v, b.v)}; }
  static Q4 max(Q4 a, Q4 b) { return Q4{_mm_max_ps(a.v, b.v)}; }
};

namespace {

// Transposes the 4x4 blocks of the four vectors, block by block.
__attribute__((always_inline)) inline void transpose_blocks(__m256& a, __m256& b, __m256& c, __m256& d) {
  const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpacklo_ps(c, d);
  const __m256 t2 = _mm256_unpackhi_ps(a, b), t3 = _mm256_unpackhi_ps(c, d);
  a = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
  b = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
  c = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
  d = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
}

// Row b of two layers of a support: the first in block 0, the next in block 1.
__attribute__((always_inline)) inline __m256 row_of_layers(const float* r, size_t sz) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r)), _mm_loadu_ps(r + sz), 1);
}

// The lane ops of the 256-bit fits (masks as all-ones lanes).
struct Ops8 {
  using V = __m256;
  static V splat(float x) { return _mm256_set1_ps(x); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V secant(V delta) { return _mm256_cmp_ps(delta, _mm256_setzero_ps(), _CMP_NEQ_OQ); }
  static V sign(V delta) { return _mm256_and_ps(delta, _mm256_set1_ps(-0.0f)); }
  static V agreeing(V secant, V sign, V d) {
    const V agrees = _mm256_cmp_ps(_mm256_xor_ps(d, sign), _mm256_setzero_ps(), _CMP_NLT_UQ);
    return _mm256_and_ps(_mm256_and_ps(secant, agrees), d);
  }
  static V min(V a, V b) { return _mm256_min_ps(a, b); }
  static V max(V a, V b) { return _mm256_max_ps(a, b); }
  static V limited(V p, V lo, V hi, V lin) {
    const V within = _mm256_and_ps(_mm256_cmp_ps(p, lo, _CMP_NLT_UQ), _mm256_cmp_ps(p, hi, _CMP_NGT_UQ));
    return _mm256_blendv_ps(lin, p, within);
  }
};

__attribute__((always_inline)) inline __m256 fit8(__m256 f0, __m256 f1, __m256 f2, __m256 f3, __m256 t) {
  return monotone_cubic_lanes<Ops8>(f0, f1, f2, f3, t);
}

// The x-fits of two layers of a support (from layer pointer p): block c,
// lane b holds row b of layer c.
__attribute__((always_inline)) inline __m256 x_fits(const float* p, size_t sy, size_t sz, __m256 tx) {
  __m256 f0 = row_of_layers(p, sz), f1 = row_of_layers(p + sy, sz), f2 = row_of_layers(p + 2 * sy, sz),
         f3 = row_of_layers(p + 3 * sy, sz);
  transpose_blocks(f0, f1, f2, f3);  // f_i: sample I-1+i of each row
  return fit8(f0, f1, f2, f3, tx);
}

// The layers of points s and s+1 as their y-fits leave them: block 0
// holds layers (0, 0, 2, 2) of points (s, s+1, s, s+1), block 1 layers
// (1, 1, 3, 3).
__attribute__((always_inline)) inline __m256 layers_of_two(const float* data, size_t sy, size_t sz,
                                                          const CubicSupports& points, int s) {
  const float* p0 = data + points.base[s];
  const float* p1 = data + points.base[s + 1];
  const __m256 tx0 = _mm256_set1_ps(points.tx[s]), tx1 = _mm256_set1_ps(points.tx[s + 1]);
  // Layers 0 and 1, then 2 and 3, of each point.
  __m256 a = x_fits(p0, sy, sz, tx0), b = x_fits(p1, sy, sz, tx1);
  __m256 c = x_fits(p0 + 2 * sz, sy, sz, tx0), d = x_fits(p1 + 2 * sz, sy, sz, tx1);
  // r_b: block 0 holds row b of layers (0, 0, 2, 2) of points (s, s+1, s,
  // s+1), block 1 the same of layers 1 and 3.
  transpose_blocks(a, b, c, d);
  const float ty0 = points.ty[s], ty1 = points.ty[s + 1];
  const __m256 ty = _mm256_setr_ps(ty0, ty1, ty0, ty1, ty0, ty1, ty0, ty1);
  return fit8(a, b, c, d, ty);
}

// The tricubic values of G groups of eight points whose supports are
// stacked: group m's supports start m grid rows after those of group 0, its
// fractions in tx[m], ty[m], tz[m]. The lanes of group 0 start their
// supports side by side at pa (lane q at pa + q), or with Two in two such
// runs: the lanes of mask ma at pa, those of mb at pb (the other lanes read
// nothing, by masked loads, and give values of no use). Each of the G + 3
// grid rows of a layer that the groups read is made into its pieces once, and
// every group that reads the row takes the pieces' values at its own
// fractions: for one group the 16 x-fits of its support, for eight 44 pieces
// in place of 128. (A function of its own: inlined into the block kernel's
// loops it spills more than the call costs.)
template <int G, bool Two>
__attribute__((noinline)) void stacked(const float* pa, const float* pb, __m256i ma, __m256i mb,
                                                   size_t sy, size_t sz, const __m256* tx, const __m256* ty,
                                                   const __m256* tz, __m256* out) {
  auto load = [&](size_t off) {
    if constexpr (Two)
      return _mm256_or_ps(_mm256_maskload_ps(pa + off, ma), _mm256_maskload_ps(pb + off, mb));
    else
      return _mm256_loadu_ps(pa + off);
  };
  __m256 layer[G][4];
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    __m256 row[G][4];  // [group][row of its support]
#pragma GCC unroll 11
    for (int r = 0; r < G + 3; ++r) {
      const size_t o = size_t(c) * sz + size_t(r) * sy;
      // The rest of the row is read by the groups that follow.
      _mm_prefetch(reinterpret_cast<const char*>(pa + o + 24), _MM_HINT_T0);
      const MonotonePiece<Ops8> piece = monotone_cubic_piece<Ops8>(load(o), load(o + 1), load(o + 2), load(o + 3));
#pragma GCC unroll 8
      for (int m = 0; m < G; ++m)
        if (r - m >= 0 && r - m < 4) row[m][r - m] = monotone_piece_at<Ops8>(piece, tx[m]);
    }
#pragma GCC unroll 8
    for (int m = 0; m < G; ++m) layer[m][c] = fit8(row[m][0], row[m][1], row[m][2], row[m][3], ty[m]);
  }
#pragma GCC unroll 8
  for (int m = 0; m < G; ++m) out[m] = fit8(layer[m][0], layer[m][1], layer[m][2], layer[m][3], tz[m]);
}

// The tricubic values of eight points whose supports start anywhere, lane
// q's at p + base[q]: each row of the 16 is read as four floats per lane and
// transposed into lanes.
__attribute__((noinline)) void scattered(const float* p, const int* base, size_t sy, size_t sz, __m256 tx,
                                         __m256 ty, __m256 tz, __m256* out) {
  __m256 layer[4];
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    __m256 row[4];
#pragma GCC unroll 4
    for (int b = 0; b < 4; ++b) {
      const size_t o = size_t(c) * sz + size_t(b) * sy;
      // Lane q's four samples in block 0 of f_q, lane q + 4's in block 1.
      __m256 f[4];
      for (int q = 0; q < 4; ++q)
        f[q] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(p + size_t(base[q]) + o)),
                                    _mm_loadu_ps(p + size_t(base[q + 4]) + o), 1);
      transpose_blocks(f[0], f[1], f[2], f[3]);  // f_e: sample I-1+e of every lane
      row[b] = fit8(f[0], f[1], f[2], f[3], tx);
    }
    layer[c] = fit8(row[0], row[1], row[2], row[3], ty);
  }
  *out = fit8(layer[0], layer[1], layer[2], layer[3], tz);
}

// The lane of a lane mask's lowest set bit (the mask not empty).
__attribute__((always_inline)) inline int lowest_lane(unsigned mask) { return __builtin_ctz(mask); }

// Lane l of v.
__attribute__((always_inline)) inline int lane_of(__m256i v, int l) {
  if (l == 0) return _mm_cvtsi128_si32(_mm256_castsi256_si128(v));
  alignas(32) int a[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(a), v);
  return a[l];
}

// One group of eight points of a row as the block kernel reads it: the
// lanes with a whole support, and how their supports lie.
struct Group {
  __m256i ma, mb;       // the lanes of each run
  __m256i in;           // the lanes inside
  __m256i col, row;     // I and J + ny K of each lane (lanes inside; with zeros only)
  __m256i rel;          // each lane's support start, less the lane
  unsigned inside = 0;  // lanes with a whole support
  unsigned runs = 0;    // the lanes inside where they form at most two runs, else 0
  unsigned in_a = 0;    // the lanes of the first run
  int a = 0, b = 0;     // each run's start, less the lane (b = a for one run)
};

// The constants of a grid's groups.
struct GroupShape {
  __m256 one, hx, hy, hz;
  __m256i lanes, vsy, vsz, first, vny;
};

// The group at x, y, z, its fractions into tx, ty, tz.
__attribute__((always_inline)) inline Group group_of(const GroupShape& k, bool with_zeros, const float* x,
                                                     const float* y, const float* z, __m256& tx, __m256& ty,
                                                     __m256& tz) {
  Group g;
  const __m256 vx = _mm256_loadu_ps(x), vy = _mm256_loadu_ps(y), vz = _mm256_loadu_ps(z);
  // 1 <= p < n-2 on every axis (NaN fails), as cubic_inside.
  __m256 in = _mm256_and_ps(_mm256_cmp_ps(vx, k.one, _CMP_GE_OQ), _mm256_cmp_ps(vx, k.hx, _CMP_LT_OQ));
  in = _mm256_and_ps(in, _mm256_and_ps(_mm256_cmp_ps(vy, k.one, _CMP_GE_OQ), _mm256_cmp_ps(vy, k.hy, _CMP_LT_OQ)));
  in = _mm256_and_ps(in, _mm256_and_ps(_mm256_cmp_ps(vz, k.one, _CMP_GE_OQ), _mm256_cmp_ps(vz, k.hz, _CMP_LT_OQ)));
  g.inside = unsigned(_mm256_movemask_ps(in));
  if (g.inside == 0) return g;
  // Truncations, exact in the lanes inside (coordinates in [1, n-2)); the
  // other lanes are not used.
  const __m256i I = _mm256_cvttps_epi32(vx), J = _mm256_cvttps_epi32(vy), K = _mm256_cvttps_epi32(vz);
  // The element of each support's first sample (I-1, J-1, K-1), less the
  // lane: one value in all lanes whose supports lie side by side.
  const __m256i rel = _mm256_sub_epi32(
      _mm256_add_epi32(I, _mm256_add_epi32(_mm256_mullo_epi32(J, k.vsy), _mm256_mullo_epi32(K, k.vsz))), k.first);
  const __m256i vin = _mm256_castps_si256(in);
  g.in = vin;
  g.rel = rel;
  if (with_zeros) {
    g.col = I;
    g.row = _mm256_add_epi32(J, _mm256_mullo_epi32(K, k.vny));
  }
  g.a = lane_of(rel, lowest_lane(g.inside));
  g.ma = _mm256_and_si256(vin, _mm256_cmpeq_epi32(rel, _mm256_set1_epi32(g.a)));
  g.in_a = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(g.ma)));
  g.b = g.a;
  g.mb = _mm256_setzero_si256();
  unsigned in_b = 0;
  const unsigned rest = g.inside & ~g.in_a;
  if (rest != 0) {
    g.b = lane_of(rel, lowest_lane(rest));
    g.mb = _mm256_and_si256(vin, _mm256_cmpeq_epi32(rel, _mm256_set1_epi32(g.b)));
    in_b = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(g.mb)));
  }
  g.runs = (g.in_a | in_b) == g.inside ? g.inside : 0;
  tx = _mm256_sub_ps(vx, _mm256_cvtepi32_ps(I));
  ty = _mm256_sub_ps(vy, _mm256_cvtepi32_ps(J));
  tz = _mm256_sub_ps(vz, _mm256_cvtepi32_ps(K));
  return g;
}

// Group h (d rows after group g) stacked on g: every lane inside, the same
// runs, each starting d grid rows later.
__attribute__((always_inline)) inline bool stacks_on(const Group& g, const Group& h, int d, size_t sy) {
  const ptrdiff_t step = ptrdiff_t(d) * ptrdiff_t(sy);
  return h.runs == 0xFF && h.in_a == g.in_a && ptrdiff_t(h.a) == ptrdiff_t(g.a) + step &&
         ptrdiff_t(h.b) == ptrdiff_t(g.b) + step;
}

// Every lane of the group that is inside has an inner cell of +0 alone in
// the grid of zeros z (given).
__attribute__((always_inline)) inline bool zero_cells(const Group& g, const CubicZeroView& z) {
  const __m256i in = g.in;
  const __m256i lo = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), z.lo, g.row, in, 4);
  const __m256i hi = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), z.hi, g.row, in, 4);
  // I + 1 < lo or I > hi.
  const __m256i below = _mm256_cmpgt_epi32(lo, _mm256_add_epi32(g.col, _mm256_set1_epi32(1)));
  const __m256i above = _mm256_cmpgt_epi32(g.col, hi);
  const __m256i clear = _mm256_or_si256(below, above);
  return _mm256_testc_si256(clear, in) != 0;  // every lane of in is clear
}

// The G stacked groups gr[0 .. G) into rows m ... of every grid; a grid
// whose zeros show inner cells of +0 alone for every group takes +0.
template <int G>
void fit_stack(const GridView* grids, const CubicZeroView* zeros, int count, const Group* gr, size_t sy, size_t sz,
               const __m256* tx, const __m256* ty, const __m256* tz, float* const* out, size_t out_pitch, int m,
               int t) {
  const Group& g0 = gr[0];
  __m256 v[G];
  for (int c = 0; c < count; ++c) {
    if (zeros[c].lo) {
      bool none = true;
      for (int q = 0; q < G && none; ++q) none = zero_cells(gr[q], zeros[c]);
      if (none) {
        for (int q = 0; q < G; ++q) _mm256_storeu_ps(out[c] + size_t(m + q) * out_pitch + t, _mm256_setzero_ps());
        continue;
      }
    }
    const float* pa = grids[c].data + ptrdiff_t(g0.a);
    if (g0.a == g0.b)
      stacked<G, false>(pa, pa, g0.ma, g0.mb, sy, sz, tx, ty, tz, v);
    else
      stacked<G, true>(pa, grids[c].data + ptrdiff_t(g0.b), g0.ma, g0.mb, sy, sz, tx, ty, tz, v);
    for (int q = 0; q < G; ++q) _mm256_storeu_ps(out[c] + size_t(m + q) * out_pitch + t, v[q]);
  }
}

}  // namespace

void cubic_block_avx2(const GridView* grids, const CubicZeroView* zeros, int count, const CubicBlock& block,
                      float* const* out, size_t out_pitch, int* others, int* counts) {
  const GridView& g = grids[0];
  const size_t sy = size_t(g.stride), sz = sy * size_t(g.ny);
  const int n = block.n, rows = block.rows;
  for (int m = 0; m < rows; ++m) counts[m] = 0;
  // Element indices in 32-bit lanes, so the grid must be narrow enough.
  if (n < 8 || sz * size_t(g.nz) > size_t(0x7fffffff)) {
    for (int m = 0; m < rows; ++m)
      for (int t = 0; t < n; ++t) others[m * kCubicTileMax + counts[m]++] = t;
    return;
  }
  GroupShape k;
  k.one = _mm256_set1_ps(1.0f);
  k.hx = _mm256_set1_ps(float(g.nx - 2));
  k.hy = _mm256_set1_ps(float(g.ny - 2));
  k.hz = _mm256_set1_ps(float(g.nz - 2));
  k.lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  k.vsy = _mm256_set1_epi32(int(sy));
  k.vsz = _mm256_set1_epi32(int(sz));
  // (1, 1, 1) in elements, and the lane: subtracted from I + J sy + K sz.
  k.first = _mm256_add_epi32(k.lanes, _mm256_set1_epi32(int(1 + sy + sz)));
  k.vny = _mm256_set1_epi32(g.ny);
  bool with_zeros = false;
  for (int c = 0; c < count; ++c) with_zeros = with_zeros || zeros[c].lo;
  int done = 0;  // the points before it are fitted or listed, in every row
  for (int t0 = 0; t0 < n; t0 += 8) {
    // The last group overlaps the one before where n is not a multiple of
    // 8: its points are fitted again, to the same values.
    const int t = t0 + 8 <= n ? t0 : n - 8;
    Group gr[kCubicBlockRows];
    __m256 tx[kCubicBlockRows], ty[kCubicBlockRows], tz[kCubicBlockRows];
    for (int m = 0; m < rows; ++m) {
      const size_t o = size_t(m) * size_t(block.pitch) + size_t(t);
      gr[m] = group_of(k, with_zeros, block.x + o, block.y + o, block.z + o, tx[m], ty[m], tz[m]);
    }
    // Runs of rows whose groups are stacked, each fitted at once; a group
    // with a lane outside the cubic band alone, only its lanes inside.
    for (int m = 0; m < rows;) {
      const Group& q = gr[m];
      if (q.runs == 0xFF) {
        int run = 1;
        while (m + run < rows && stacks_on(q, gr[m + run], run, sy)) ++run;
        using StackFit = void (*)(const GridView*, const CubicZeroView*, int, const Group*, size_t, size_t,
                                  const __m256*, const __m256*, const __m256*, float* const*, size_t, int, int);
        static constexpr StackFit kFits[kCubicBlockRows] = {fit_stack<1>, fit_stack<2>, fit_stack<3>, fit_stack<4>,
                                                            fit_stack<5>, fit_stack<6>, fit_stack<7>, fit_stack<8>};
        kFits[run - 1](grids, zeros, count, gr + m, sy, sz, tx + m, ty + m, tz + m, out, out_pitch, m, t);
        m += run;
        continue;
      }
      // Two runs, or supports anywhere: only the lanes inside are stored,
      // the others are the caller's.
      if (q.inside != 0) {
        // Each lane's support start (a lane outside takes that of the first
        // inside, which is read and not stored).
        alignas(32) int base[8];
        if (q.runs == 0)
          _mm256_store_si256(reinterpret_cast<__m256i*>(base),
                             _mm256_blendv_epi8(_mm256_set1_epi32(q.a + lowest_lane(q.inside)),
                                                _mm256_add_epi32(q.rel, k.lanes), q.in));
        for (int c = 0; c < count; ++c) {
          __m256 v = _mm256_setzero_ps();
          if (!zeros[c].lo || !zero_cells(q, zeros[c])) {
            if (q.runs != 0)
              stacked<1, true>(grids[c].data + ptrdiff_t(q.a), grids[c].data + ptrdiff_t(q.b), q.ma, q.mb, sy, sz,
                               tx + m, ty + m, tz + m, &v);
            else
              scattered(grids[c].data, base, sy, sz, tx[m], ty[m], tz[m], &v);
          }
          _mm256_maskstore_ps(out[c] + size_t(m) * out_pitch + t, q.in, v);
        }
      }
      // The points outside the cubic band go to the caller, each once.
      for (int p = done > t ? done - t : 0; p < 8; ++p)
        if (!(q.inside >> p & 1u)) others[m * kCubicTileMax + counts[m]++] = t + p;
      ++m;
    }
    done = t + 8;
  }
}

void cubic_supports_avx2(const float* data, size_t sy, size_t sz, const CubicSupports& points, float* out) {
  int s = 0;
  for (; s + 8 <= points.count; s += 8) {
    // Layer c of the eight points in one vector: from the layers of the
    // pairs (s, s+1) ... (s+6, s+7), each laid out as above.
    const __m256 l0 = layers_of_two(data, sy, sz, points, s), l1 = layers_of_two(data, sy, sz, points, s + 2),
                 l2 = layers_of_two(data, sy, sz, points, s + 4), l3 = layers_of_two(data, sy, sz, points, s + 6);
    // A pair of lanes (one layer of two points) as one double.
    const __m256d a0 = _mm256_castps_pd(l0), a1 = _mm256_castps_pd(l1), a2 = _mm256_castps_pd(l2),
                  a3 = _mm256_castps_pd(l3);
    const __m256d e01 = _mm256_unpacklo_pd(a0, a1), o01 = _mm256_unpackhi_pd(a0, a1);
    const __m256d e23 = _mm256_unpacklo_pd(a2, a3), o23 = _mm256_unpackhi_pd(a2, a3);
    // e01 block 0: layer 0 of points s..s+3; block 1: layer 1 of s..s+3.
    // o01 block 0: layer 2; block 1: layer 3. The same of s+4..s+7 in e23, o23.
    const __m256 z0 = _mm256_castpd_ps(_mm256_permute2f128_pd(e01, e23, 0x20));
    const __m256 z1 = _mm256_castpd_ps(_mm256_permute2f128_pd(e01, e23, 0x31));
    const __m256 z2 = _mm256_castpd_ps(_mm256_permute2f128_pd(o01, o23, 0x20));
    const __m256 z3 = _mm256_castpd_ps(_mm256_permute2f128_pd(o01, o23, 0x31));
    _mm256_storeu_ps(out + s, fit8(z0, z1, z2, z3, _mm256_loadu_ps(points.tz + s)));
  }
  for (; s + 2 <= points.count; s += 2) {
    const __m256 layers = layers_of_two(data, sy, sz, points, s);
    // Lanes 0 and 1 of z_c hold layer c of the two points.
    const __m128 lo = _mm256_castps256_ps128(layers), hi = _mm256_extractf128_ps(layers, 1);
    const Q4 z0{lo}, z1{hi}, z2{_mm_movehl_ps(lo, lo)}, z3{_mm_movehl_ps(hi, hi)};
    const float tz0 = points.tz[s], tz1 = points.tz[s + 1];
    const __m128 z = monotone_cubic_fit<Q4>(z0, z1, z2, z3, Q4{_mm_setr_ps(tz0, tz1, tz0, tz1)}).v;
    _mm_storel_pi(reinterpret_cast<__m64*>(out + s), z);
  }
}

}  // namespace vlx::advection_reference
