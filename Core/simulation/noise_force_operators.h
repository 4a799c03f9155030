#pragma once
// The noise force operators: multi-octave simplex flow-noise vectors and the
// curl of three wavelet-noise potentials, as per-cell formulas (VLX_HD: the
// CPU loops and the device kernels of cuda_fluid_tools3d_kernels.cu compute
// the very same values per cell), as CPU loops over FieldT grids and as
// field-holder dispatchers that run on the calling thread's device.
#include "Core/math/field.h"
#include "Core/math/grid_view.h"
#include "Core/math/mfield.h"
#include "Core/math/simplex_noise_kernels.h"
#include "Core/math/wavelet_noise_kernels.h"
#include "Core/simulation/fluid_tools3d_formulas.h"
#include "Core/util/host_device.h"

namespace vlx {

class RationalSpline;
class WaveletNoise;

// One octave of the curl of the three noise potentials (one wavelet tile
// shifted by 997 along x, y and z) at a point, from the taps of each of its
// scaled coordinates as it is (x, y, z) and shifted by 997 (xs, ys, zs):
// amplitude a times the curl is added to (sx, sy, sz).
VLX_HD_CELL void add_curl_noise_octave(const GridView& tile, const WaveletAxis& x, const WaveletAxis& xs,
                                       const WaveletAxis& y, const WaveletAxis& ys, const WaveletAxis& z,
                                       const WaveletAxis& zs, float a, float& sx, float& sy, float& sz) {
  float g1[3], g2[3], g3[3];
  wavelet_gradient_of_axes(tile, xs, y, z, g1);
  wavelet_gradient_of_axes(tile, x, ys, z, g2);
  wavelet_gradient_of_axes(tile, x, y, zs, g3);
  sx += a * (g3[1] - g2[2]);
  sy += a * (g1[2] - g3[0]);
  sz += a * (g2[0] - g1[1]);
}

// Curl of the three noise potentials at cell (x, y, z), summed over
// `octaves` octaves of doubling frequency whose amplitude starts at a and
// falls by `falloff`. The CPU loop takes the taps of y and z once per row;
// the sums are the same.
VLX_HD_CELL void curl_noise_cell(const GridView& tile, int x, int y, int z, float a, float frequency,
                                   int octaves, float falloff, float out[3]) {
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  if (a > 0.0f) {
    const float px = float(x) * frequency, py = float(y) * frequency, pz = float(z) * frequency;
    const int n = tile.nx;
    float scale = 1.0f;
    for (int l = 0; l < octaves; ++l) {
      add_curl_noise_octave(tile, wavelet_axis(scale * px, n), wavelet_axis(scale * (px + 997.0f), n),
                            wavelet_axis(scale * py, n), wavelet_axis(scale * (py + 997.0f), n),
                            wavelet_axis(scale * pz, n), wavelet_axis(scale * (pz + 997.0f), n), a, sx, sy, sz);
      a *= falloff;
      scale *= 2.0f;
    }
  }
  out[0] = sx;
  out[1] = sy;
  out[2] = sz;
}

// The noise sampled by noise_vector_cell: simplex flow noise over the
// permutation table perm (the host table, or a device copy in device code).
struct SimplexFlowSample {
  const unsigned char* perm;
  VLX_HD_CELL float operator()(float angle, float px, float py, float pz) const {
    return simplex_flow_noise(perm, px, py, pz, angle, nullptr);
  }
};

// Multi-octave noise vector at cell (x, y, z): component c is the noise
// sample(angle, px, py, pz) at the cell's position shifted by 997 along axis
// c, all scaled by 2^octave; amplitude a, times falloff per octave.
// out = (x, y, z, length).
template <class Sample>
VLX_HD_CELL void noise_vector_cell(const Sample& sample, int x, int y, int z, float a, float frequency, int octaves,
                                     float falloff, float angle, float out[4]) {
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;
  if (a > 0.0f) {
    const float px = float(x) * frequency, py = float(y) * frequency, pz = float(z) * frequency;
    float scale = 1.0f;
    for (int l = 0; l < octaves; ++l) {
      sx += a * sample(angle, scale * (px + 997.0f), scale * py, scale * pz);
      sy += a * sample(angle, scale * px, scale * (py + 997.0f), scale * pz);
      sz += a * sample(angle, scale * px, scale * py, scale * (pz + 997.0f));
      a *= falloff;
      scale *= 2.0f;
    }
  }
  out[0] = sx;
  out[1] = sy;
  out[2] = sz;
  out[3] = fluid_sqrt(sx * sx + sy * sy + sz * sz);
}

// --- CPU loops ----------------------------------------------------------------
// They raise FieldDimensionMismatchException before anything is written.

// Multi-octave simplex flow-noise vectors and their lengths in every cell,
// scaled by strength (times curve(mask) with a mask). `settings` holds time,
// phase, base frequency, frequency, strength, octaves and falloff. The four
// outputs and the mask must be equal.
void noise_vectors(FieldT<float>& x, FieldT<float>& y, FieldT<float>& z, FieldT<float>& magnitude,
                   const FieldT<float>* mask, RationalSpline& curve, const float* settings);

// The settings of the curl noise that its sampling reads.
struct CurlNoiseSettings {
  float base_frequency = 1.0f;
  float frequency = 1.0f;
  float strength = 1.0f;
  float octaves = 1.0f;
  float falloff = 0.5612310171f;
};
// The curl of three potentials taken from the noise's current tile, shifted
// by 997 along x, y and z, in every cell; octaves doubling the frequency. The
// outputs and the mask must be equal.
void curl_noise(FieldT<float>& x, FieldT<float>& y, FieldT<float>& z, const FieldT<float>* mask,
                RationalSpline& curve, const WaveletNoise& noise, const CurlNoiseSettings& settings);

// The CPU loop of curl_noise takes a row of cells at a time: on processors
// with 256-bit vectors (and a tile and coordinates they can take) eight
// cells at a time, each exactly as curl_noise_cell gives it. What a row's
// vector loop reads: the tile (edge n in all three directions) and its copy
// with every row run on by its first 8 values (padded, rows of n + 8), the
// wavelet axes of the row's y and z per octave (y, y + 997, z, z + 997,
// scaled), the settings and each cell's amplitude (strength, times the mask
// curve's value).
struct CurlNoiseRow {
  GridView tile;
  const float* padded;
  const WaveletAxis* row_axes;
  int octaves;
  float frequency, falloff;
  const float* amplitude;
  int nx;  // cells in the row, at least 8
};
void curl_noise_row_avx2(const CurlNoiseRow& row, float* ox, float* oy, float* oz);

// --- Dispatchers: the device form on a GPU thread, the CPU form otherwise ---
void noise_vectors(MField& x, MField& y, MField& z, MField& magnitude, MField* mask, RationalSpline& curve,
                   const float* settings);
void curl_noise(MField& x, MField& y, MField& z, MField* mask, RationalSpline& curve, const WaveletNoise& noise,
                const CurlNoiseSettings& settings);

}  // namespace vlx
