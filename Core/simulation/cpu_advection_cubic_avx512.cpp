// The tricubic fits of four points at a time in 512-bit vectors (this file
// alone is built for AVX-512F). The 16 rows of a point's support fill one
// vector (a 128-bit block per layer, a lane per row), so one fit does all
// 16 x-fits of the point; the y-fits of four points fill one vector, and
// their z-fits one 128-bit vector.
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

namespace vlx {
namespace {

struct F16 {
  __m512 v;
};
inline F16 operator+(F16 a, F16 b) { return F16{_mm512_add_ps(a.v, b.v)}; }
inline F16 operator-(F16 a, F16 b) { return F16{_mm512_sub_ps(a.v, b.v)}; }
inline F16 operator*(F16 a, F16 b) { return F16{_mm512_mul_ps(a.v, b.v)}; }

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
struct LaneOps<F16> {
  static F16 splat(float x) { return F16{_mm512_set1_ps(x)}; }
  static __mmask16 lt(F16 a, F16 b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ); }
  static __mmask16 gt(F16 a, F16 b) { return _mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OQ); }
  // In the mask registers (plain integer forms go through the general ones).
  static __mmask16 any(__mmask16 a, __mmask16 b) { return _mm512_kor(a, b); }
  static __mmask16 and_not(__mmask16 a, __mmask16 b) { return _mm512_kandn(a, b); }
  static F16 keep(__mmask16 m, F16 x) { return F16{_mm512_maskz_mov_ps(m, x.v)}; }
  static F16 select(__mmask16 m, F16 a, F16 b) { return F16{_mm512_mask_blend_ps(m, b.v, a.v)}; }
  static F16 min(F16 a, F16 b) { return F16{_mm512_min_ps(a.v, b.v)}; }  // a < b ? a : b
  static F16 max(F16 a, F16 b) { return F16{_mm512_max_ps(a.v, b.v)}; }  // a > b ? a : b
};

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
__attribute__((always_inline)) inline __m512 row_of_layers(const float* r, size_t sz) {
  __m512 a = _mm512_castps128_ps512(_mm_loadu_ps(r));
  a = _mm512_insertf32x4(a, _mm_loadu_ps(r + sz), 1);
  a = _mm512_insertf32x4(a, _mm_loadu_ps(r + 2 * sz), 2);
  return _mm512_insertf32x4(a, _mm_loadu_ps(r + 3 * sz), 3);
}

// The 16 x-fits of one support: block c, lane b holds row b of layer c.
__attribute__((always_inline)) inline __m512 x_fits(const float* p, size_t sy, size_t sz, float tx) {
  __m512 f0 = row_of_layers(p, sz), f1 = row_of_layers(p + sy, sz), f2 = row_of_layers(p + 2 * sy, sz),
         f3 = row_of_layers(p + 3 * sy, sz);
  transpose_blocks(f0, f1, f2, f3);  // f_i: sample I-1+i of each row
  return monotone_cubic_fit<F16>(F16{f0}, F16{f1}, F16{f2}, F16{f3}, F16{_mm512_set1_ps(tx)}).v;
}

}  // namespace

void cubic_supports_avx512(const float* data, size_t sy, size_t sz, const CubicSupports& points, float* out) {
  for (int s = 0; s + 4 <= points.count; s += 4) {
    __m512 r0 = x_fits(data + points.base[s], sy, sz, points.tx[s]);
    __m512 r1 = x_fits(data + points.base[s + 1], sy, sz, points.tx[s + 1]);
    __m512 r2 = x_fits(data + points.base[s + 2], sy, sz, points.tx[s + 2]);
    __m512 r3 = x_fits(data + points.base[s + 3], sy, sz, points.tx[s + 3]);
    transpose_blocks(r0, r1, r2, r3);  // r_b: block c, lane q = row b of layer c of point s+q
    const __m512 ty = _mm512_broadcast_f32x4(_mm_loadu_ps(points.ty + s));
    const __m512 layers = monotone_cubic_fit<F16>(F16{r0}, F16{r1}, F16{r2}, F16{r3}, F16{ty}).v;
    // Block c holds layer c of the four points.
    const Q4 z0{_mm512_castps512_ps128(layers)}, z1{_mm512_extractf32x4_ps(layers, 1)},
        z2{_mm512_extractf32x4_ps(layers, 2)}, z3{_mm512_extractf32x4_ps(layers, 3)};
    _mm_storeu_ps(out + s, monotone_cubic_fit<Q4>(z0, z1, z2, z3, Q4{_mm_loadu_ps(points.tz + s)}).v);
  }
}

}  // namespace vlx
