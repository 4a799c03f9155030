#pragma once
// The 512-bit lanes of the wide advection kernels (Lanes512: F floats, I
// 32-bit integers, M lane masks and the operations the kernels' lane types
// name), included only by the translation units built for AVX-512F: every
// definition here has internal linkage, so no function compiled for wide
// instructions can stand in for a shared one.
#include <immintrin.h>

namespace vlx {
namespace {

struct Lanes512 {
  using F = __m512;
  using I = __m512i;
  using M = __mmask16;
  static constexpr int width = 16;
  static constexpr bool has_pairs = true;
  static constexpr bool has_edge_loads = false;
  static constexpr bool has_near = true;
  static F load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
  static F set1(float x) { return _mm512_set1_ps(x); }
  static I seti(int x) { return _mm512_set1_epi32(x); }
  static I lanes() { return _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0); }
  static F add(F a, F b) { return _mm512_add_ps(a, b); }
  static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  // a < b ? a : b and a > b ? a : b (b where either is NaN), as minps and maxps.
  static F min(F a, F b) { return _mm512_min_ps(a, b); }
  static F max(F a, F b) { return _mm512_max_ps(a, b); }
  static I iadd(I a, I b) { return _mm512_add_epi32(a, b); }
  static I isub(I a, I b) { return _mm512_sub_epi32(a, b); }
  static I imul(I a, I b) { return _mm512_mullo_epi32(a, b); }
  static M ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
  static M le(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ); }
  static M lt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  static M nlt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_NLT_UQ); }  // !(a < b)
  static bool all(M m) { return m == __mmask16(0xFFFF); }
  static I ior(I a, I b) { return _mm512_or_si512(a, b); }
  static bool zero(I x) { return _mm512_test_epi32_mask(x, x) == 0; }
  static M band(M a, M b) { return _mm512_kand(a, b); }
  static F keep(M m, F x) { return _mm512_maskz_mov_ps(m, x); }
  static F select(M m, F a, F b) { return _mm512_mask_blend_ps(m, b, a); }
  static I trunc(F x) { return _mm512_cvttps_epi32(x); }
  static F tofloat(I x) { return _mm512_cvtepi32_ps(x); }
  static F gather(const float* data, I index) { return _mm512_i32gather_ps(index, data, 4); }
  static int first_lane(I x) { return _mm_cvtsi128_si32(_mm512_castsi512_si128(x)); }
  static bool all_equal(I x, int v) { return _mm512_cmpneq_epi32_mask(x, _mm512_set1_epi32(v)) == 0; }
  static int min_lane(I x) { return _mm512_reduce_min_epi32(x); }
  static bool all_below(I x, int top) { return _mm512_cmpgt_epu32_mask(x, _mm512_set1_epi32(top)) == 0; }
  static M is_one(I x) { return _mm512_cmpeq_epi32_mask(x, _mm512_set1_epi32(1)); }
  static bool any(M m) { return m != 0; }
  // a[l] = row[ia[l]], b[l] = row[ib[l]] with every index below 32.
  static void pairs(const float* row, I ia, I ib, F& a, F& b) {
    const F lo = _mm512_loadu_ps(row), hi = _mm512_loadu_ps(row + 16);
    a = _mm512_permutex2var_ps(lo, ia, hi);
    b = _mm512_permutex2var_ps(lo, ib, hi);
  }
};

}  // namespace
}  // namespace vlx
