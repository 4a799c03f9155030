/*
 * Fills vector grids with procedural noise, cell by cell, in two variants: one takes a vector and
 * a fourth value from a single noise call, the other sums octaves of curl noise read from a tile.
 * Both test dimensions first, then work on z slices in parallel, with strength optionally shaped
 * by a mask passed through a curve. The curl variant chooses once per call between a vector row
 * loop and a scalar loop, which share the same precomputed row data. The MField overloads at the
 * end only route a call to the device or the CPU form.
 */
#include "Core/simulation/noise_force_operators.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/math/grid_region.h"
#include "Core/math/mfield_dispatch.h"
#include "Core/math/rational_spline.h"
#include "Core/math/wavelet_noise.h"
#include "Core/simulation/cpu_advection_cubic.h"
#include "Core/simulation/cuda_fluid_tools3d_kernels.h"
#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"

namespace vlx {

using namespace tools3d;

// The settings array must hold at least seven floats; entries 0 and 3 are not read here. A null
// mask means uniform strength.
void noise_vectors(FieldT<float>& x, FieldT<float>& y, FieldT<float>& z, FieldT<float>& magnitude,
                   const FieldT<float>* mask, RationalSpline& curve, const float* settings) {
  // The length grid is tested as well: every output is written per cell.
  if (!x.same_dims(y) || !x.same_dims(z) || !x.same_dims(magnitude) || (mask && !x.same_dims(*mask)))
    throw FieldDimensionMismatchException(kToolsUnit, 157);
  // This has to precede the loop: the slices evaluate the curve concurrently through a const
  // reference.
  update_if_dirty(curve);
  const float phase = settings[1], frequency = settings[2], strength = settings[4], falloff = settings[6];
  // The conversion truncates, so 3.9 gives 3 octaves.
  const int octaves = int(settings[5]);
  const int nx = x.nx(), ny = x.ny(), nz = x.nz();
  const GridRef ox = ref_of(x), oy = ref_of(y), oz = ref_of(z), om = ref_of(magnitude);
  const GridView t = mask ? view_of(*mask) : GridView{};
  const RationalSpline& s = curve;
  const SimplexFlowSample sample{kNoisePermutation};
  using R = AllCells;
  for_region_slices_dynamic<R>(nz, [&](int k) {
    float out[4];
    for (int j = region_first<R>(ny); j < region_end<R>(ny); ++j)
      for (int i = region_first<R>(nx); i < region_end<R>(nx); ++i) {
        // Without a mask the view is empty and must not be indexed, hence the test in every cell.
        const float a = mask ? strength * s.evaluate(t(i, j, k)) : strength;
        noise_vector_cell(sample, i, j, k, a, frequency, octaves, falloff, phase, out);
        ox(i, j, k) = out[0];
        oy(i, j, k) = out[1];
        oz(i, j, k) = out[2];
        om(i, j, k) = out[3];
      }
  });
}

namespace {

// The tile's rows each run on by their first 8 values, for the vector loop
// (rows of n + 8, row r of slice s at (s n + r) (n + 8)).
std::vector<float> padded_tile(const GridView& t) {
  const int n = t.nx;
  const size_t pitch = size_t(n) + 8;
  std::vector<float> p(size_t(n) * size_t(n) * pitch);
  for (int s = 0; s < n; ++s)
    for (int r = 0; r < n; ++r) {
      // Source rows are stride floats apart, which may differ from n, while the copy uses its own
      // pitch.
      const float* row = t.data + (size_t(s) * size_t(t.ny) + size_t(r)) * size_t(t.stride);
      float* out = p.data() + (size_t(s) * size_t(n) + size_t(r)) * pitch;
      // The bit mask wraps x only because n is a power of two, which curl_noise_in_lanes has
      // checked. With n = 16 the pitch is 24, and x = 16..23 read values 0..7 again.
      for (size_t x = 0; x < pitch; ++x) out[x] = row[x & size_t(n - 1)];
    }
  return p;
}

// The vector loop applies: 256-bit vectors, rows of 8 cells or more, a cube
// tile of a power-of-two edge, and every coordinate finite and below 2^29 in
// size (so that the lattice index needs no reduction).
bool curl_noise_in_lanes(const GridView& t, int nx, float frequency, int octaves) {
  if (cpu_vector_isa() < VectorIsa::avx2 || nx < 8 || octaves <= 0) return false;
  const int n = t.nx;
  if (n < 4 || (n & (n - 1)) != 0 || t.ny != n || t.nz != n) return false;
  if (!std::isfinite(frequency) || octaves > 24) return false;
  // Bounds the x coordinate of the finest octave, including the 997 shift. With nx = 256,
  // frequency 0.1 and 4 octaves it is about (25.6 + 998) * 8 = 8189, far below 2^29. Only nx
  // enters, since the y and z taps reach the vector loop already computed.
  const double largest = std::ldexp(std::fabs(double(frequency)) * double(nx) + 998.0, octaves - 1);
  return largest < double(1 << 29);
}

}  // namespace

void curl_noise(FieldT<float>& x, FieldT<float>& y, FieldT<float>& z, const FieldT<float>* mask,
                RationalSpline& curve, const WaveletNoise& noise, const CurlNoiseSettings& settings) {
  if (!x.same_dims(y) || !x.same_dims(z) || (mask && !x.same_dims(*mask)))
    throw FieldDimensionMismatchException(kToolsUnit, 184);
  update_if_dirty(curve);
  const FieldT<float>& tile = noise.tile();
  const GridView view = view_of(tile);
  // A negative count would become a huge size when the tap buffer is allocated, so it is raised to
  // 0; the outputs are then all zero.
  const int octaves = std::max(int(settings.octaves), 0);
  const float frequency = settings.base_frequency, falloff = settings.falloff;
  const int nx = x.nx(), ny = x.ny(), nz = x.nz(), n = view.nx;
  const GridRef ox = ref_of(x), oy = ref_of(y), oz = ref_of(z);
  const GridView t = mask ? view_of(*mask) : GridView{};
  const RationalSpline& s = curve;
  const bool lanes = curl_noise_in_lanes(view, nx, frequency, octaves);
  // The rows keep raw pointers into this copy, so it must outlive the loop.
  const std::vector<float> padded = lanes ? padded_tile(view) : std::vector<float>();
  using R = AllCells;
  // curl_noise_cell with the taps of y and z, which a row shares, taken once
  // per row and octave (y, y shifted, z, z shifted).
  for_region_slices_dynamic<R>(nz, [&](int k) {
    // Both buffers belong to one slice, so parallel slices never share them.
    std::vector<WaveletAxis> row_axes(size_t(octaves) * 4);
    std::vector<float> amplitude(static_cast<size_t>(nx));
    const float pz = float(k) * frequency;
    for (int j = region_first<R>(ny); j < region_end<R>(ny); ++j) {
      const float py = float(j) * frequency;
      float scale = 1.0f;
      for (int l = 0; l < octaves; ++l) {
        WaveletAxis* axes = &row_axes[size_t(l) * 4];
        // Octave l samples at 2^l times the position. With j = 3 and frequency 0.5, the plain taps
        // lie at 1.5, 3, 6 and the shifted ones at 998.5, 1997, 3994.
        axes[0] = wavelet_axis(scale * py, n);
        axes[1] = wavelet_axis(scale * (py + 997.0f), n);
        axes[2] = wavelet_axis(scale * pz, n);
        axes[3] = wavelet_axis(scale * (pz + 997.0f), n);
        scale *= 2.0f;
      }
      for (int i = region_first<R>(nx); i < region_end<R>(nx); ++i)
        amplitude[size_t(i)] = mask ? settings.strength * s.evaluate(t(i, j, k)) : settings.strength;
      if (lanes) {
        const CurlNoiseRow row{view, padded.data(), row_axes.data(), octaves, frequency, falloff, amplitude.data(), nx};
        curl_noise_row_avx2(row, &ox(0, j, k), &oy(0, j, k), &oz(0, j, k));
        continue;
      }
      for (int i = region_first<R>(nx); i < region_end<R>(nx); ++i) {
        float a = amplitude[size_t(i)];
        float sx = 0.0f, sy = 0.0f, sz = 0.0f;
        // A zero, negative or NaN amplitude skips the octaves, yet the cell is still written, with
        // zeros.
        if (a > 0.0f) {
          const float px = float(i) * frequency;
          scale = 1.0f;
          for (int l = 0; l < octaves; ++l) {
            const WaveletAxis* axes = &row_axes[size_t(l) * 4];
            add_curl_noise_octave(view, wavelet_axis(scale * px, n), wavelet_axis(scale * (px + 997.0f), n), axes[0],
                                  axes[1], axes[2], axes[3], a, sx, sy, sz);
            // Strength 2 with falloff 0.5 weights the octaves 2, 1, 0.5.
            a *= falloff;
            scale *= 2.0f;
          }
        }
        ox(i, j, k) = sx;
        oy(i, j, k) = sy;
        oz(i, j, k) = sz;
      }
    }
  });
}

void noise_vectors(MField& x, MField& y, MField& z, MField& magnitude, MField* mask, RationalSpline& curve,
                   const float* settings) {
  // The fields reach both lambdas in the order listed at the end, so that order must match the
  // parameters of both callees.
  dispatch_fields([&](auto&... g) { cuda_noise_vectors(g..., curve, settings); },
                  [&](auto&... g) { noise_vectors(g..., curve, settings); }, x, y, z, magnitude, mask);
}

void curl_noise(MField& x, MField& y, MField& z, MField* mask, RationalSpline& curve, const WaveletNoise& noise,
                const CurlNoiseSettings& settings) {
  dispatch_fields([&](auto&... g) { cuda_curl_noise(g..., curve, noise, settings); },
                  [&](auto&... g) { curl_noise(g..., curve, noise, settings); }, x, y, z, mask);
}

}  // namespace vlx
