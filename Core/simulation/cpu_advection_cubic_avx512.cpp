// The tricubic fits of points in 512-bit vectors (this file alone is built
// for AVX-512F), by monotone_cubic_lanes and its pieces, in two layouts:
//
// - A lane per point (cubic_block_avx512): the block kernel of
//   cpu_advection_cubic_lanes.h over 16 neighbouring points of a tile, as
//   the 256-bit one over eight; the supports of groups of more runs are
//   read as four floats per lane, four lanes to a 128-bit block of each
//   half, and transposed into lanes.
// - A lane per row (cubic_supports_avx512, the sorted points of the rest):
//   the 16 rows of a point's support fill one vector (a 128-bit block per
//   layer, a lane per row), so one fit does all 16 x-fits of the point; the
//   y-fits of four points fill one vector, and the z-fits of 16 points one
//   vector (of four points one 128-bit vector at the end of a tile).
//
// Only this file's own functions and the intrinsics run here: every type
// the fits are instantiated with lives in an unnamed namespace, so no
// function compiled for these instructions can stand in for a shared one.
// GCC 12's 512-bit shuffles, minima and broadcasts start from an undefined
// vector it then reports as uninitialised; their results are defined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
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

// Comparisons give lane masks; keep zeroes the lanes outside the mask and
// select blends, the same values as the float forms.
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
__attribute__((always_inline)) inline void transpose_blocks(__m512& a, __m512& b, __m512& c, __m512& d) {
  const __m512 t0 = _mm512_unpacklo_ps(a, b), t1 = _mm512_unpacklo_ps(c, d);
  const __m512 t2 = _mm512_unpackhi_ps(a, b), t3 = _mm512_unpackhi_ps(c, d);
  a = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t1)));
  b = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t1)));
  c = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t2), _mm512_castps_pd(t3)));
  d = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t2), _mm512_castps_pd(t3)));
}

// Row b of the four layers of a support: layer c in block c.
// Built as two 256-bit halves (whose inserts also run on the port the
// 512-bit arithmetic leaves free), then joined.
__attribute__((always_inline)) inline __m512 row_of_layers(const float* r, size_t sz) {
  const __m256 lo = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r)), _mm_loadu_ps(r + sz), 1);
  const __m256 hi = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(r + 2 * sz)), _mm_loadu_ps(r + 3 * sz), 1);
  return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
}

// The lane ops of the 512-bit fits (masks in mask registers).
struct Ops16 {
  using V = __m512;
  static V splat(float x) { return _mm512_set1_ps(x); }
  static V add(V a, V b) { return _mm512_add_ps(a, b); }
  static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  static __mmask16 secant(V delta) { return _mm512_cmp_ps_mask(delta, _mm512_setzero_ps(), _CMP_NEQ_OQ); }
  static V sign(V delta) {
    return _mm512_castsi512_ps(_mm512_and_epi32(_mm512_castps_si512(delta), _mm512_set1_epi32(int(0x80000000u))));
  }
  static V agreeing(__mmask16 secant, V sign, V d) {
    const V signed_d = _mm512_castsi512_ps(_mm512_xor_epi32(_mm512_castps_si512(d), _mm512_castps_si512(sign)));
    return _mm512_maskz_mov_ps(_mm512_mask_cmp_ps_mask(secant, signed_d, _mm512_setzero_ps(), _CMP_NLT_UQ), d);
  }
  static V min(V a, V b) { return _mm512_min_ps(a, b); }
  static V max(V a, V b) { return _mm512_max_ps(a, b); }
  static V limited(V p, V lo, V hi, V lin) {
    const __mmask16 within = _mm512_mask_cmp_ps_mask(_mm512_cmp_ps_mask(p, lo, _CMP_NLT_UQ), p, hi, _CMP_NGT_UQ);
    return _mm512_mask_blend_ps(within, lin, p);
  }
};

__attribute__((always_inline)) inline __m512 fit16(__m512 f0, __m512 f1, __m512 f2, __m512 f3, __m512 t) {
  return monotone_cubic_lanes<Ops16>(f0, f1, f2, f3, t);
}

// The 16 x-fits of one support: block c, lane b holds row b of layer c.
__attribute__((always_inline)) inline __m512 x_fits16(const float* p, size_t sy, size_t sz, float tx) {
  __m512 f0 = row_of_layers(p, sz), f1 = row_of_layers(p + sy, sz), f2 = row_of_layers(p + 2 * sy, sz),
         f3 = row_of_layers(p + 3 * sy, sz);
  transpose_blocks(f0, f1, f2, f3);  // f_i: sample I-1+i of each row
  return fit16(f0, f1, f2, f3, _mm512_set1_ps(tx));
}

// The layers of points s..s+3: block c holds layer c of the four points.
__attribute__((always_inline)) inline __m512 layers_of_four(const float* data, size_t sy, size_t sz,
                                                           const CubicSupports& points, int s) {
  __m512 r0 = x_fits16(data + points.base[s], sy, sz, points.tx[s]);
  __m512 r1 = x_fits16(data + points.base[s + 1], sy, sz, points.tx[s + 1]);
  __m512 r2 = x_fits16(data + points.base[s + 2], sy, sz, points.tx[s + 2]);
  __m512 r3 = x_fits16(data + points.base[s + 3], sy, sz, points.tx[s + 3]);
  transpose_blocks(r0, r1, r2, r3);  // r_b: block c, lane q = row b of layer c of point s+q
  return fit16(r0, r1, r2, r3, _mm512_broadcast_f32x4(_mm_loadu_ps(points.ty + s)));
}

// The lanes of the block kernel (cpu_advection_cubic_lanes.h) in 512-bit
// vectors, masks in mask registers.
struct Block16 {
  using F = __m512;
  using I = __m512i;
  using M = __mmask16;
  using Fit = Ops16;
  static constexpr int width = 16;
  static constexpr int max_runs = 2;
  static F load(const float* p) { return _mm512_loadu_ps(p); }
  static F load_first(const float* p, M m) { return _mm512_maskz_loadu_ps(m, p); }
  static F load_next(F v, const float* p, M m) { return _mm512_mask_loadu_ps(v, m, p); }
  static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
  static void store_masked(float* p, M m, F v) { _mm512_mask_storeu_ps(p, m, v); }
  static void store_index(int* at, I v) { _mm512_store_si512(reinterpret_cast<void*>(at), v); }
  static F zero() { return _mm512_setzero_ps(); }
  static F set1(float x) { return _mm512_set1_ps(x); }
  static I seti(int x) { return _mm512_set1_epi32(x); }
  static I lanes() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
  static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
  static I add(I a, I b) { return _mm512_add_epi32(a, b); }
  static I sub(I a, I b) { return _mm512_sub_epi32(a, b); }
  static I mullo(I a, I b) { return _mm512_mullo_epi32(a, b); }
  static M ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
  static M lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  static M band(M a, M b) { return M(a & b); }
  static M ieq(I a, I b) { return _mm512_cmpeq_epi32_mask(a, b); }
  static unsigned bits(M m) { return unsigned(m); }
  static I trunc(F x) { return _mm512_cvttps_epi32(x); }
  static F tofloat(I x) { return _mm512_cvtepi32_ps(x); }
  static I iblend(M m, I a, I b) { return _mm512_mask_blend_epi32(m, b, a); }
  static int lane(I v, int l) { return _mm512_cvtsi512_si32(_mm512_permutexvar_epi32(_mm512_set1_epi32(l), v)); }
  static void prefetch(const float* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }
  // The four rows of layer o of the supports of the 16 lanes (lane l's at
  // q[l] + o, row b sy further): block c of f[b][j] holds lane j + 4c's four
  // samples of row b, transposed into f[b][e], sample I-1+e of every lane.
  // Each lane's start is taken once for its four rows.
  static constexpr bool layer_rows = true;
  __attribute__((always_inline)) static void rows(const float* const* q, size_t o, size_t sy, F (&f)[4][4]) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const float *a = q[j] + o, *b = q[j + 4] + o, *c = q[j + 8] + o, *d = q[j + 12] + o;
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) {
        const size_t s = size_t(r) * sy;
        const __m256 lo = _mm256_loadu2_m128(b + s, a + s);
        const __m256 hi = _mm256_loadu2_m128(d + s, c + s);
        f[r][j] =
            _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
      }
    }
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) transpose_blocks(f[r][0], f[r][1], f[r][2], f[r][3]);
  }
  // Every lane of `in` has an inner cell of +0 alone (its column I below
  // lo - 1 or above hi of its row).
  static bool zero_clear(M in, I col, I row, const int* lo, const int* hi) {
    const __m512i l = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), in, row, lo, 4);
    const __m512i h = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), in, row, hi, 4);
    // I + 1 < lo or I > hi.
    const M below = _mm512_cmpgt_epi32_mask(l, _mm512_add_epi32(col, _mm512_set1_epi32(1)));
    const M above = _mm512_cmpgt_epi32_mask(col, h);
    return M((below | above) & in) == in;
  }
};

}  // namespace

void cubic_block_avx512(const GridView* grids, const CubicZeroView* zeros, int count, const CubicBlock& block,
                        float* const* out, size_t out_pitch, int* others, int* counts) {
  CubicBlockLanes<Block16>::block(grids, zeros, count, block, out, out_pitch, others, counts);
}

void cubic_supports_avx512(const float* data, size_t sy, size_t sz, const CubicSupports& points, float* out) {
  int s = 0;
  for (; s + 16 <= points.count; s += 16) {
    const __m512 l0 = layers_of_four(data, sy, sz, points, s), l1 = layers_of_four(data, sy, sz, points, s + 4),
                 l2 = layers_of_four(data, sy, sz, points, s + 8), l3 = layers_of_four(data, sy, sz, points, s + 12);
    // Layer c of the 16 points: block q from the layers of points s+4q.
    const __m512 t0 = _mm512_shuffle_f32x4(l0, l1, 0x44), t1 = _mm512_shuffle_f32x4(l0, l1, 0xEE);
    const __m512 t2 = _mm512_shuffle_f32x4(l2, l3, 0x44), t3 = _mm512_shuffle_f32x4(l2, l3, 0xEE);
    const __m512 z0 = _mm512_shuffle_f32x4(t0, t2, 0x88), z1 = _mm512_shuffle_f32x4(t0, t2, 0xDD);
    const __m512 z2 = _mm512_shuffle_f32x4(t1, t3, 0x88), z3 = _mm512_shuffle_f32x4(t1, t3, 0xDD);
    _mm512_storeu_ps(out + s, fit16(z0, z1, z2, z3, _mm512_loadu_ps(points.tz + s)));
  }
  for (; s + 4 <= points.count; s += 4) {
    const __m512 layers = layers_of_four(data, sy, sz, points, s);
    // Block c holds layer c of the four points.
    const Q4 z0{_mm512_castps512_ps128(layers)}, z1{_mm512_extractf32x4_ps(layers, 1)},
        z2{_mm512_extractf32x4_ps(layers, 2)}, z3{_mm512_extractf32x4_ps(layers, 3)};
    _mm_storeu_ps(out + s, monotone_cubic_fit<Q4>(z0, z1, z2, z3, Q4{_mm_loadu_ps(points.tz + s)}).v);
  }
}

}  // namespace vlx
