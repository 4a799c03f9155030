// The curl noise of a row of cells in 256-bit vectors, eight cells at a time
// (this file alone is built for AVX2): the wavelet noise's x taps and
// weights of each octave in lanes, its three gradients by
// Core/math/wavelet_noise_lanes.h, summed as curl_noise_cell sums them, so
// every value equals the per-cell formula's bit for bit.
//
// Only this file's own functions and the intrinsics run here: the lane type
// and everything instantiated with it live in unnamed namespaces, so no
// function compiled for these instructions can stand in for a shared one.
#include <immintrin.h>

#include "Core/math/wavelet_noise_lanes.h"
#include "Core/simulation/noise_force_operators.h"

namespace vlx {
namespace {

struct Lanes256 {
  using F = __m256;
  using I = __m256i;
  static constexpr int width = 8;
  static F set1(float x) { return _mm256_set1_ps(x); }
  static I seti(int x) { return _mm256_set1_epi32(x); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static I iadd(I a, I b) { return _mm256_add_epi32(a, b); }
  static I isub(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I iand(I a, I b) { return _mm256_and_si256(a, b); }
  static F ceil(F x) { return _mm256_round_ps(x, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC); }
  static I trunc(F x) { return _mm256_cvttps_epi32(x); }
  static F tofloat(I x) { return _mm256_cvtepi32_ps(x); }
  static F loadu(const float* p) { return _mm256_loadu_ps(p); }
  static F permute(F v, I idx) { return _mm256_permutevar8x32_ps(v, idx); }
  static F gather(const float* data, I index) { return _mm256_i32gather_ps(data, index, 4); }
  static int first_lane(I x) { return _mm_cvtsi128_si32(_mm256_castsi256_si128(x)); }
  static bool all_below(I x, int top) {
    const I t = _mm256_set1_epi32(top);
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(x, t), t)) == -1;
  }
};

using W = WaveletLanes<Lanes256>;

// The curl noise of the eight cells from i of the row, amplitudes a.
__attribute__((always_inline)) inline void curl_of_eight(const CurlNoiseRow& r, int i, __m256 a, __m256& sx,
                                                         __m256& sy, __m256& sz) {
  const int n = r.tile.nx;
  const __m256 px = _mm256_mul_ps(
      _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
      _mm256_set1_ps(r.frequency));
  const __m256 pxs = _mm256_add_ps(px, _mm256_set1_ps(997.0f));
  sx = sy = sz = _mm256_setzero_ps();
  float scale = 1.0f;
  for (int l = 0; l < r.octaves; ++l) {
    const WaveletAxis* axes = r.row_axes + size_t(l) * 4;  // y, y shifted, z, z shifted
    const __m256 vs = _mm256_set1_ps(scale);
    const W::Axis x = W::axis(_mm256_mul_ps(vs, px), n), xs = W::axis(_mm256_mul_ps(vs, pxs), n);
    const W::Window wx = W::window(x, n), wxs = W::window(xs, n);
    __m256 g1x, g1y, g1z, g2x, g2y, g2z, g3x, g3y, g3z;
    W::gradient(r.tile, r.padded, xs, wxs, axes[0], axes[2], g1x, g1y, g1z);
    W::gradient(r.tile, r.padded, x, wx, axes[1], axes[2], g2x, g2y, g2z);
    W::gradient(r.tile, r.padded, x, wx, axes[0], axes[3], g3x, g3y, g3z);
    (void)g1x, (void)g2y, (void)g3z;
    sx = _mm256_add_ps(sx, _mm256_mul_ps(a, _mm256_sub_ps(g3y, g2z)));
    sy = _mm256_add_ps(sy, _mm256_mul_ps(a, _mm256_sub_ps(g1z, g3x)));
    sz = _mm256_add_ps(sz, _mm256_mul_ps(a, _mm256_sub_ps(g2x, g1y)));
    a = _mm256_mul_ps(a, _mm256_set1_ps(r.falloff));
    scale *= 2.0f;
  }
}

}  // namespace

void curl_noise_row_avx2(const CurlNoiseRow& r, float* ox, float* oy, float* oz) {
  for (int t0 = 0; t0 < r.nx; t0 += 8) {
    // The last vector overlaps the one before where nx is not a multiple of
    // 8: its cells are made again, to the same values.
    const int i = t0 + 8 <= r.nx ? t0 : r.nx - 8;
    const __m256 a = _mm256_loadu_ps(r.amplitude + i);
    // Cells of no positive amplitude (or a NaN one) get 0.
    const __m256 live = _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ);
    __m256 sx = _mm256_setzero_ps(), sy = sx, sz = sx;
    if (_mm256_movemask_ps(live) != 0) {
      curl_of_eight(r, i, a, sx, sy, sz);
      sx = _mm256_and_ps(live, sx);
      sy = _mm256_and_ps(live, sy);
      sz = _mm256_and_ps(live, sz);
    }
    _mm256_storeu_ps(ox + i, sx);
    _mm256_storeu_ps(oy + i, sy);
    _mm256_storeu_ps(oz + i, sz);
  }
}

}  // namespace vlx
