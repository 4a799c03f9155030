// The tricubic fits of points in 256-bit vectors (this file alone is built
// for AVX2). Two layers of a point's support fill one vector (a 128-bit
// block per layer, a lane per row), so two fits do its 16 x-fits; the
// y-fits of two points fill one vector, and the z-fits of eight points one
// vector (of two points one 128-bit vector at the end of a tile), by
// monotone_cubic_lanes.
//
// Only this file's own functions and the intrinsics run here: every type
// the fits are instantiated with lives in an unnamed namespace, so no
// function compiled for these instructions can stand in for a shared one.
#include <immintrin.h>

#include "Core/simulation/cpu_advection_cubic.h"
#include "Core/simulation/cpu_advection_cubic_fit.h"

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
  static V limited(V p, V f1, V f2, V lin) {
    const V lo = _mm256_min_ps(f1, f2), hi = _mm256_max_ps(f2, f1);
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

}  // namespace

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
