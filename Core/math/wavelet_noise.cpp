/*
 * Fills periodic tiles with random samples, keeps their high-frequency band and reads the result
 * back as noise at single points or over whole grids. In generate_tile a tile passes through
 * fill_samples, high_pass_wavelet and a shifted addition to itself. set_time keeps two such tiles
 * for consecutive whole time units and blends them into tile_, which the evaluation methods read.
 * The tiles all draw from the one generator_, so the sequence of calls decides their content.
 * init_tile or set_time has to fill tile_ before an evaluation, and set_time takes the choice
 * between 2-D and 3-D from the current tile_.
 */
#include "Core/math/wavelet_noise.h"

#include <algorithm>
#include <boost/random/normal_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "Core/math/cuda_field.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/cuda_noise_kernels.h"
#include "Core/math/field_ops.h"
#include "Core/math/mfield.h"
#include "Core/math/mfield_dispatch.h"
#include "Core/math/wavelet_noise_kernels.h"
#include "Core/util/parallel.h"

namespace vlx {
namespace {

// Analysis (downsampling) coefficients of wavelet noise, as published.
constexpr float kDown[32] = {
    0.000334f,  -0.001528f, 0.000410f,  0.003545f,  -0.000938f, -0.008233f, 0.002172f,  0.019120f,
    -0.005040f, -0.044412f, 0.011655f,  0.103311f,  -0.025936f, -0.243780f, 0.033979f,  0.655340f,
    0.655340f,  0.033979f,  -0.243780f, -0.025936f, 0.103311f,  0.011655f,  -0.044412f, -0.005040f,
    0.019120f,  0.002172f,  -0.008233f, -0.000938f, 0.003546f,  0.000410f,  -0.001528f, 0.000334f};

inline int wrap_or_clamp(int i, int n, bool periodic) {
  // Masking equals a modulo only when n is a power of two, and it wraps negative indices as well:
  // with n = 8, i = -3 gives 5.
  if (periodic) return i & (n - 1);
  return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

int tile_edge(int size) {
  long n = std::labs(long(size));
  if (n < 4) n = 4;
  long p = 4;
  while (p < n) p <<= 1;
  return int(p);
}

}  // namespace

void wavelet_downsample(bool periodic, const float* in, float* out, int n, int stride) {
  const int h = (n + 1) / 2;
  for (int i = 0; i < h; ++i) {
    double s = 0.0;
    for (int j = 0; j < 32; ++j) {
      // The taps cover samples 2i - 15 to 2i + 16, so the two largest weights fall on 2i and 2i +
      // 1. For i = 0 and n = 8 the first tap, -15, wraps to 1 or clamps to 0.
      const int k = wrap_or_clamp(2 * i - 15 + j, n, periodic);
      s += double(kDown[j] * in[long(k) * stride]);
    }
    out[i] = float(s);
  }
}

void wavelet_upsample(bool periodic, const float* in, float* out, int n, int stride) {
  const int h = (n + 1) / 2;
  for (int i = 0; i < n; ++i) {
    const int c = i / 2;
    float v;
    if ((i & 1) == 0) {
      // Fine sample 2c takes 1/4 of coarse c - 1 and 3/4 of c, and sample 2c + 1 takes 3/4 of c
      // and 1/4 of c + 1. Coarse values 0, 4, 8 give 3 at i = 2 and 5 at i = 3.
      const float a = in[wrap_or_clamp(c - 1, h, periodic)], b = in[wrap_or_clamp(c, h, periodic)];
      v = a + 0.75f * (b - a);
    } else {
      const float a = in[wrap_or_clamp(c, h, periodic)], b = in[wrap_or_clamp(c + 1, h, periodic)];
      v = a + 0.25f * (b - a);
    }
    out[long(i) * stride] = v;
  }
}

namespace {

// Writes the down- and upsampled form of every line of n samples `stride`
// apart: line (i, j) of the ni x nj lines is read from src(i, j) and written
// to dst(i, j) (which may be the same line).
template <class Src, class Dst>
void smooth_lines(bool periodic, long ni, long nj, int n, long stride, const Src& src, const Dst& dst) {
  const int half = (n + 1) / 2;
  // About 17 multiply-adds per sample.
  parallel_for(0, ni * nj, row_grain(17 * n), [&](long b, long e) {
    // Each chunk has its own coarse line. It is complete before the upsampling writes, which is
    // what lets source and destination be the same line.
    std::vector<float> line(size_t(half) + 1);
    for (long t = b; t < e; ++t) {
      const long i = t % ni, j = t / ni;
      wavelet_downsample(periodic, src(i, j), line.data(), n, int(stride));
      wavelet_upsample(periodic, line.data(), dst(i, j), n, int(stride));
    }
  });
}

}  // namespace

void high_pass_wavelet(FieldT<float>& F, FieldT<float>& S, bool periodic) {
  const int nx = F.nx(), ny = F.ny(), nz = F.nz();
  S.resize(nx, ny, nz);
  if (F.empty()) return;
  const long sy = S.stride(), sz = long(S.stride()) * ny;
  auto f_row = [&](long y, long z) { return F.row(int(y), int(z)); };
  auto s_row = [&](long y, long z) { return S.row(int(y), int(z)); };
  auto s_col_y = [&](long x, long z) { return S.row(0, int(z)) + x; };
  auto s_col_z = [&](long x, long y) { return S.row(int(y), 0) + x; };
  smooth_lines(periodic, ny, nz, nx, 1, f_row, s_row);
  smooth_lines(periodic, nx, nz, ny, sy, s_col_y, s_col_y);
  if (nz > 1) smooth_lines(periodic, nx, ny, nz, sz, s_col_z, s_col_z);
  axpy(F, S, F, -1.f);
}

WaveletNoise::WaveletNoise() : generator_(5489u) {}

void WaveletNoise::fill_samples(FieldT<float>& t, bool uniform_samples) {
  float* d = t.data();
  const size_t n = t.padded_size();
  if (uniform_samples) {
    boost::random::uniform_real_distribution<float> dist(0.f, 1.f);
    for (size_t i = 0; i < n; ++i) d[i] = dist(generator_);
  } else {
    boost::random::normal_distribution<float> dist(0.f, 1.f);
    for (size_t i = 0; i < n; ++i) d[i] = dist(generator_);
  }
}

void WaveletNoise::generate_tile(FieldT<float>& T, int size_arg, bool three_d, bool uniform_samples) {
  const int n = tile_edge(size_arg);
  const int nz = three_d ? n : 1;
  T.resize(n, n, nz);
  fill_samples(T, uniform_samples);
  {
    FieldT<float> scratch;
    high_pass_wavelet(T, scratch, true);
  }
  // T += T shifted by an odd offset on every axis (z only in 3-D).
  FieldT<float> R(n, n, nz);
  // n / 2 is even because n is a power of two from 4 up, which makes o odd: n = 8 gives o = 5, and
  // x = 4 reads sample (4 + 5) & 7 = 1.
  const int o = n / 2 + 1, mask = n - 1, stride = T.stride();
  auto shift_row = [&](int y, int z) {
    const float* src = T.row((y + o) & mask, three_d ? ((z + o) & mask) : z);
    float* dst = R.row(y, z);
    for (int x = 0; x < n; ++x) dst[x] = src[(x + o) & mask];
    for (int x = n; x < stride; ++x) dst[x] = 0.f;
  };
  parallel_for_rows(0, n, 0, nz, stride, shift_row);
  // R is filled completely first; adding in place would pick up cells that already hold a sum.
  axpy(T, R, T, 1.f);
}

void WaveletNoise::init_tile(bool three_d, bool uniform_samples) {
  uniform = uniform_samples;
  // The next set_time overwrites this tile and takes from it only whether it has more than one
  // slice.
  generate_tile(tile_, size, three_d, uniform);
}

void WaveletNoise::set_time(float s, float t) {
  const int n = size;
  const bool D = tile_.nz() > 1;
  const int nz = D ? n : 1;
  // Time is mirrored at 0: t = -2.25 gives i = 2 and f = 0.25.
  const float u = std::fabs(t);
  const int i = static_cast<int>(u);
  const float f = u - float(i);

  auto has_shape = [n, nz](const FieldT<float>& g) { return g.nx() == n && g.ny() == n && g.nz() == nz; };
  bool jump = true;
  if (has_shape(first_) && has_shape(second_)) {
    if (i == time_index_) {
      jump = false;
    } else if (i == time_index_ + 1) {
      // One unit forward, the old second tile becomes the first and one new tile is drawn, so the
      // blend stays continuous across the whole number.
      first_.swap(second_);
      generate_tile(second_, n, D, uniform);
      jump = false;
    } else if (i == time_index_ - 1) {
      // One unit back, the old first tile becomes the second. The generator does not run
      // backwards, so the new first tile is not the one seen at that time before.
      first_.swap(second_);
      generate_tile(first_, n, D, uniform);
      jump = false;
    }
  }
  if (jump) {
    // s = 0 and t = 5.4 discard 5 times n * n * nz draws before both tiles are made anew; a
    // difference below 1 discards none. The count is 64-bit since a 3-D tile with n = 2048 already
    // has 2^33 cells.
    const float skip_units = std::trunc(u - s);
    if (skip_units > 0.f) {
      const unsigned long long per_tile = (unsigned long long)n * (unsigned long long)n * (unsigned long long)nz;
      const unsigned long long count = per_tile * (unsigned long long)skip_units;
      boost::random::normal_distribution<float> dist(0.f, 1.f);
      for (unsigned long long k = 0; k < count; ++k) (void)dist(generator_);
    }
    generate_tile(first_, n, D, uniform);
    generate_tile(second_, n, D, uniform);
  }
  time_index_ = i;
  tile_.resize(n, n, nz);
  axpby(tile_, first_, second_, 1.f - f, f);
}

float WaveletNoise::evaluate(int selector, float x, float y, float z) const {
  return wavelet_evaluate(view_of(tile_), selector, x, y, z);
}

float WaveletNoise::evaluate(int selector, float x, float y) const {
  return wavelet_evaluate_2d(view_of(tile_), selector, x, y);
}

VectorT<float, 3> WaveletNoise::gradient(float x, float y, float z) const {
  VectorT<float, 3> g;
  wavelet_gradient(view_of(tile_), x, y, z, g.v);
  return g;
}

void WaveletNoise::noise_field(FieldT<float>& grid, const VectorT<float, 3>& o, float scale, float amplitude) const {
  const GridView t = view_of(tile_);
  const int nx = grid.nx(), ny = grid.ny(), nz = grid.nz();
  parallel_for_rows(
      0, ny, 0, nz, nx,
      [&](int y, int z) {
        float* row = grid.row(y, z);
        for (int x = 0; x < nx; ++x) row[x] += wavelet_noise_cell(t, x, y, z, o[0], o[1], o[2], scale, amplitude);
      },
      kCostlyCellGrain);
}

namespace {
struct Octave {
  float scale, amplitude;
};

// (scale, amplitude) of every octave: the first always; each further whole
// octave doubles the scale and multiplies the amplitude by the gain; a
// fractional part phi adds one last octave at double the last scale with
// amplitude last * phi * gain.
std::vector<Octave> octave_sequence(float scale, float amplitude, float octaves, float gain) {
  std::vector<Octave> seq{{scale, amplitude}};
  // Scale 1, amplitude 1, 2.5 octaves and gain 0.5 give (1, 1), (2, 0.5) and (4, 0.125), the last
  // amplitude from 0.5 * 0.5 * 0.5. Below one octave the first entry still has its full amplitude.
  const float whole = std::floor(octaves);
  for (int k = 2; float(k) <= whole; ++k) {
    scale *= 2.f;
    amplitude *= gain;
    seq.push_back({scale, amplitude});
  }
  const float phi = octaves - whole;
  if (phi > 0.f) seq.push_back({scale * 2.f, amplitude * phi * gain});
  return seq;
}
}  // namespace

void WaveletNoise::noise_field(MField& grid, bool clear, float scale, float amplitude, float octaves, float gain,
                               const VectorT<float, 3>& offset) const {
  const std::vector<Octave> seq = octave_sequence(scale, amplitude, octaves, gain);
  // The tile and the output are on the device before the first launch.
  dispatch_fields(
      [&](CUDAField& tile, CUDAField& out) {
        // Cleared once before the loop, because each octave adds to the output.
        if (clear) cuda_set(out, 0.f);
        for (const Octave& o : seq) cuda_noise_field(out, tile, o.scale, o.amplitude, offset);
      },
      [&](const FieldT<float>&, FieldT<float>& g) {
        if (clear) set(g, 0.f);
        for (const Octave& o : seq) noise_field(g, offset, o.scale, o.amplitude);
      },
      device_copy(tile_), grid);
}

}  // namespace vlx
