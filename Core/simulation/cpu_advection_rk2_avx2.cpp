// The RK2 tile kernel in 256-bit vectors, 8 points at a time (this file
// alone is built for AVX2). The face reads are gathers of 32-bit lanes
// (picking them from row vectors, as the 512-bit kernel does, measured
// slower here: AVX2 permutes one vector at a time).
#include <immintrin.h>

#include "Core/simulation/cpu_advection_rk2_lanes.h"

namespace vlx {
namespace {

struct Lanes256 {
  using F = __m256;
  using I = __m256i;
  using M = __m256;
  static constexpr int width = 8;
  static constexpr bool has_pairs = false;
  static F load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  static F set1(float x) { return _mm256_set1_ps(x); }
  static I seti(int x) { return _mm256_set1_epi32(x); }
  static I lanes() { return _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static I iadd(I a, I b) { return _mm256_add_epi32(a, b); }
  static I isub(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I imul(I a, I b) { return _mm256_mullo_epi32(a, b); }
  static M ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  static M le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static M band(M a, M b) { return _mm256_and_ps(a, b); }
  static F keep(M m, F x) { return _mm256_and_ps(m, x); }
  static F select(M m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
  static I trunc(F x) { return _mm256_cvttps_epi32(x); }
  static F tofloat(I x) { return _mm256_cvtepi32_ps(x); }
  static F gather(const float* data, I index) { return _mm256_i32gather_ps(data, index, 4); }
};

}  // namespace

void rk2_rows_avx2(int stagger, const Rk2TileArgs& a, float* x, float* y, float* z) {
  Rk2Lanes<Lanes256>::run(stagger, a, x, y, z);
}

}  // namespace vlx
