// The tricubic fits of two points at a time in 256-bit vectors (this file
// alone is built for AVX2). Two layers of a point's support fill one vector
// (a 128-bit block per layer, a lane per row), so two fits do its 16
// x-fits; the y-fits of two points fill one vector, and their z-fits one
// 128-bit vector.
//
// Only this file's own functions and the intrinsics run here: every type
// the fits are instantiated with lives in an unnamed namespace, so no
// function compiled for these instructions can stand in for a shared one.
#include <immintrin.h>

#include "Core/simulation/cpu_advection_cubic.h"

namespace vlx {
namespace {

struct F8 {
  __m256 v;
};
inline F8 operator+(F8 a, F8 b) { return F8{_mm256_add_ps(a.v, b.v)}; }
inline F8 operator-(F8 a, F8 b) { return F8{_mm256_sub_ps(a.v, b.v)}; }
inline F8 operator*(F8 a, F8 b) { return F8{_mm256_mul_ps(a.v, b.v)}; }

struct Q4 {
  __m128 v;
};
inline Q4 operator+(Q4 a, Q4 b) { return Q4{_mm_add_ps(a.v, b.v)}; }
inline Q4 operator-(Q4 a, Q4 b) { return Q4{_mm_sub_ps(a.v, b.v)}; }
inline Q4 operator*(Q4 a, Q4 b) { return Q4{_mm_mul_ps(a.v, b.v)}; }

}  // namespace

// Comparisons give all-ones or all-zero lanes; keep and select mask with
// them, the same values as the float forms.
template <>
struct LaneOps<F8> {
  static F8 splat(float x) { return F8{_mm256_set1_ps(x)}; }
  static F8 lt(F8 a, F8 b) { return F8{_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
  static F8 gt(F8 a, F8 b) { return F8{_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
  static F8 any(F8 a, F8 b) { return F8{_mm256_or_ps(a.v, b.v)}; }
  static F8 and_not(F8 a, F8 b) { return F8{_mm256_andnot_ps(a.v, b.v)}; }
  static F8 keep(F8 m, F8 x) { return F8{_mm256_and_ps(m.v, x.v)}; }
  static F8 select(F8 m, F8 a, F8 b) { return F8{_mm256_blendv_ps(b.v, a.v, m.v)}; }
  static F8 min(F8 a, F8 b) { return F8{_mm256_min_ps(a.v, b.v)}; }  // a < b ? a : b
  static F8 max(F8 a, F8 b) { return F8{_mm256_max_ps(a.v, b.v)}; }  // a > b ? a : b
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

// The x-fits of two layers of a support (from layer pointer p): block c,
// lane b holds row b of layer c.
__attribute__((always_inline)) inline __m256 x_fits(const float* p, size_t sy, size_t sz, __m256 tx) {
  __m256 f0 = row_of_layers(p, sz), f1 = row_of_layers(p + sy, sz), f2 = row_of_layers(p + 2 * sy, sz),
         f3 = row_of_layers(p + 3 * sy, sz);
  transpose_blocks(f0, f1, f2, f3);  // f_i: sample I-1+i of each row
  return monotone_cubic_fit<F8>(F8{f0}, F8{f1}, F8{f2}, F8{f3}, F8{tx}).v;
}

}  // namespace

void cubic_supports_avx2(const float* data, size_t sy, size_t sz, const CubicSupports& points, float* out) {
  for (int s = 0; s + 2 <= points.count; s += 2) {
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
    const __m256 layers = monotone_cubic_fit<F8>(F8{a}, F8{b}, F8{c}, F8{d}, F8{ty}).v;
    // Lanes 0 and 1 of z_c hold layer c of the two points.
    const __m128 lo = _mm256_castps256_ps128(layers), hi = _mm256_extractf128_ps(layers, 1);
    const Q4 z0{lo}, z1{hi}, z2{_mm_movehl_ps(lo, lo)}, z3{_mm_movehl_ps(hi, hi)};
    const float tz0 = points.tz[s], tz1 = points.tz[s + 1];
    const __m128 z = monotone_cubic_fit<Q4>(z0, z1, z2, z3, Q4{_mm_setr_ps(tz0, tz1, tz0, tz1)}).v;
    _mm_storel_pi(reinterpret_cast<__m64*>(out + s), z);
  }
}

}  // namespace vlx
