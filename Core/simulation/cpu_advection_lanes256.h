#pragma once
// The 256-bit lanes of the wide advection kernels (Lanes256: F floats, I
// 32-bit integers, M lane masks and the operations the kernels' lane types
// name), included only by the translation units built for AVX2: every
// definition here has internal linkage, so no function compiled for wide
// instructions can stand in for a shared one.
#include <immintrin.h>

namespace vlx {
namespace {

struct Lanes256 {
  using F = __m256;
  using I = __m256i;
  using M = __m256;
  static constexpr int width = 8;
  static constexpr bool has_pairs = false;
  static constexpr bool has_edge_loads = true;
  static constexpr bool has_near = false;
  static F load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  static F set1(float x) { return _mm256_set1_ps(x); }
  static I seti(int x) { return _mm256_set1_epi32(x); }
  static I lanes() { return _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  // a < b ? a : b and a > b ? a : b (b where either is NaN), as minps and maxps.
  static F min(F a, F b) { return _mm256_min_ps(a, b); }
  static F max(F a, F b) { return _mm256_max_ps(a, b); }
  static I iadd(I a, I b) { return _mm256_add_epi32(a, b); }
  static I isub(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I imul(I a, I b) { return _mm256_mullo_epi32(a, b); }
  static M ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  static M le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static M lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static M nlt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NLT_UQ); }  // !(a < b)
  static bool all(M m) { return _mm256_movemask_ps(m) == 0xFF; }
  static I ior(I a, I b) { return _mm256_or_si256(a, b); }
  static bool zero(I x) { return _mm256_testz_si256(x, x) != 0; }
  static M band(M a, M b) { return _mm256_and_ps(a, b); }
  static F keep(M m, F x) { return _mm256_and_ps(m, x); }
  static F select(M m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
  static I trunc(F x) { return _mm256_cvttps_epi32(x); }
  static F tofloat(I x) { return _mm256_cvtepi32_ps(x); }
  static F gather(const float* data, I index) { return _mm256_i32gather_ps(data, index, 4); }
  static void store_index(int* at, I index) { _mm256_store_si256(reinterpret_cast<__m256i*>(at), index); }
  // a[l] = g[at[l]], b[l] = g[at[l] + 1]: a 64-bit load per lane, the pairs
  // of lanes l and l + 4 in one 128-bit block, then split into a and b.
  static void edges(const float* g, const int* at, F& a, F& b) {
    auto pair = [&](int l) { return reinterpret_cast<const __m64*>(g + at[l]); };
    const __m128 lo01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(0)), pair(1));
    const __m128 lo23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(2)), pair(3));
    const __m128 hi45 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(4)), pair(5));
    const __m128 hi67 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(6)), pair(7));
    const F p01 = _mm256_insertf128_ps(_mm256_castps128_ps256(lo01), hi45, 1);  // lanes 0, 1 | 4, 5
    const F p23 = _mm256_insertf128_ps(_mm256_castps128_ps256(lo23), hi67, 1);  // lanes 2, 3 | 6, 7
    a = _mm256_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    b = _mm256_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
  }
  static int first_lane(I x) { return _mm_cvtsi128_si32(_mm256_castsi256_si128(x)); }
  static bool all_equal(I x, int v) {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(x, _mm256_set1_epi32(v))) == -1;
  }
  static int min_lane(I x) {
    __m128i m = _mm_min_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(m);
  }
  static bool all_below(I x, int top) {
    const I t = _mm256_set1_epi32(top);
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(x, t), t)) == -1;
  }
  static M is_one(I x) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(x, _mm256_set1_epi32(1))); }
  static bool any(M m) { return _mm256_movemask_ps(m) != 0; }
};

}  // namespace
}  // namespace vlx
