// The tricubic fits of points in 256-bit vectors (this file alone is built
// for AVX2), by monotone_cubic_lanes and its pieces, in two layouts:
//
// - A lane per point (cubic_block_avx2, the block kernel of
//   cpu_advection_cubic_lanes.h): eight neighbouring points of a tile whose
//   supports lie side by side in memory (each one element after the one
//   before, as in a smooth flow; or in two such runs, by masked loads) read
//   each of their 16 rows with four loads, so one fit does that row for all
//   eight, the y-fits of a layer and the z-fit likewise: 21 fits for eight
//   points, with no shuffles and no sorting. Where the groups of one place
//   in neighbouring rows of a block read supports stacked one grid row
//   apart, the grid rows of each layer are made into their pieces once for
//   all of them (for eight rows 44 in place of 128).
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

#include "Core/simulation/cpu_advection_cubic.h"
#include "Core/simulation/cpu_advection_cubic_fit.h"
#include "Core/simulation/cpu_advection_cubic_lanes.h"

namespace vlx {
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

// The lanes of the block kernel (cpu_advection_cubic_lanes.h) in 256-bit
// vectors, masks as all-ones lanes.
struct Block8 {
  using F = __m256;
  using I = __m256i;
  using M = __m256;
  using Fit = Ops8;
  static constexpr int width = 8;
  static constexpr int max_runs = 2;
  static F load(const float* p) { return _mm256_loadu_ps(p); }
  static F load_first(const float* p, M m) { return _mm256_maskload_ps(p, _mm256_castps_si256(m)); }
  static F load_next(F v, const float* p, M m) {
    return _mm256_or_ps(v, _mm256_maskload_ps(p, _mm256_castps_si256(m)));
  }
  static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  static void store_masked(float* p, M m, F v) { _mm256_maskstore_ps(p, _mm256_castps_si256(m), v); }
  static void store_index(int* at, I v) { _mm256_store_si256(reinterpret_cast<__m256i*>(at), v); }
  static F zero() { return _mm256_setzero_ps(); }
  static F set1(float x) { return _mm256_set1_ps(x); }
  static I seti(int x) { return _mm256_set1_epi32(x); }
  static I lanes() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static I add(I a, I b) { return _mm256_add_epi32(a, b); }
  static I sub(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I mullo(I a, I b) { return _mm256_mullo_epi32(a, b); }
  static M ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  static M lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static M band(M a, M b) { return _mm256_and_ps(a, b); }
  static M ieq(I a, I b) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(a, b)); }
  static unsigned bits(M m) { return unsigned(_mm256_movemask_ps(m)); }
  static I trunc(F x) { return _mm256_cvttps_epi32(x); }
  static F tofloat(I x) { return _mm256_cvtepi32_ps(x); }
  static I iblend(M m, I a, I b) { return _mm256_blendv_epi8(b, a, _mm256_castps_si256(m)); }
  static int lane(I v, int l) {
    if (l == 0) return _mm_cvtsi128_si32(_mm256_castsi256_si128(v));
    alignas(32) int a[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), v);
    return a[l];
  }
  static void prefetch(const float* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }
  // Row o of the supports of the eight lanes (lane l's at q[l] + o): lane
  // l's four samples in block 0 of f_l, lane l + 4's in block 1, transposed
  // into f_e, sample I-1+e of every lane. (One row at a time: the four rows
  // of a layer at once leave too few registers for the fits.)
  static constexpr bool layer_rows = false;
  __attribute__((always_inline)) static void row(const float* const* q, size_t o, F (&f)[4]) {
#pragma GCC unroll 4
    for (int l = 0; l < 4; ++l) f[l] = _mm256_loadu2_m128(q[l + 4] + o, q[l] + o);
    transpose_blocks(f[0], f[1], f[2], f[3]);
  }
  // Every lane of `in` has an inner cell of +0 alone (its column I below
  // lo - 1 or above hi of its row).
  static bool zero_clear(M in, I col, I row, const int* lo, const int* hi) {
    const __m256i m = _mm256_castps_si256(in);
    const __m256i l = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), lo, row, m, 4);
    const __m256i h = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), hi, row, m, 4);
    // I + 1 < lo or I > hi.
    const __m256i below = _mm256_cmpgt_epi32(l, _mm256_add_epi32(col, _mm256_set1_epi32(1)));
    const __m256i above = _mm256_cmpgt_epi32(col, h);
    return _mm256_testc_si256(_mm256_or_si256(below, above), m) != 0;  // every lane of m is clear
  }
};

}  // namespace

void cubic_block_avx2(const GridView* grids, const CubicZeroView* zeros, int count, const CubicBlock& block,
                      float* const* out, size_t out_pitch, int* others, int* counts) {
  CubicBlockLanes<Block8>::block(grids, zeros, count, block, out, out_pitch, others, counts);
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

}  // namespace vlx
