#include "Core/simulation/noise_force_operators.h"

#include "Core/math/grid_region.h"
#include "Core/math/mfield_dispatch.h"
#include "Core/math/rational_spline.h"
#include "Core/math/wavelet_noise.h"
#include "Core/simulation/cuda_fluid_tools3d_kernels.h"
#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"

namespace vlx {

using namespace tools3d;

void noise_vectors(FieldT<float>& x, FieldT<float>& y, FieldT<float>& z, FieldT<float>& magnitude,
                   const FieldT<float>* mask, RationalSpline& curve, const float* settings) {
  // The length grid is tested as well: every output is written per cell.
  if (!x.same_dims(y) || !x.same_dims(z) || !x.same_dims(magnitude) || (mask && !x.same_dims(*mask)))
    throw FieldDimensionMismatchException(kToolsUnit, 157);
  update_if_dirty(curve);
  const float phase = settings[1], frequency = settings[2], strength = settings[4], falloff = settings[6];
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
        const float a = mask ? strength * s.evaluate(t(i, j, k)) : strength;
        noise_vector_cell(sample, i, j, k, a, frequency, octaves, falloff, phase, out);
        ox(i, j, k) = out[0];
        oy(i, j, k) = out[1];
        oz(i, j, k) = out[2];
        om(i, j, k) = out[3];
      }
  });
}

void curl_noise(FieldT<float>& x, FieldT<float>& y, FieldT<float>& z, const FieldT<float>* mask,
                RationalSpline& curve, const WaveletNoise& noise, const CurlNoiseSettings& settings) {
  if (!x.same_dims(y) || !x.same_dims(z) || (mask && !x.same_dims(*mask)))
    throw FieldDimensionMismatchException(kToolsUnit, 184);
  update_if_dirty(curve);
  const FieldT<float>& tile = noise.tile();
  const GridView view = view_of(tile);
  const int octaves = int(settings.octaves);
  const int nx = x.nx(), ny = x.ny(), nz = x.nz();
  const GridRef ox = ref_of(x), oy = ref_of(y), oz = ref_of(z);
  const GridView t = mask ? view_of(*mask) : GridView{};
  const RationalSpline& s = curve;
  using R = AllCells;
  for_region_slices_dynamic<R>(nz, [&](int k) {
    float out[3];
    for (int j = region_first<R>(ny); j < region_end<R>(ny); ++j)
      for (int i = region_first<R>(nx); i < region_end<R>(nx); ++i) {
        const float a = mask ? settings.strength * s.evaluate(t(i, j, k)) : settings.strength;
        curl_noise_cell(view, i, j, k, a, settings.base_frequency, octaves, settings.falloff, out);
        ox(i, j, k) = out[0];
        oy(i, j, k) = out[1];
        oz(i, j, k) = out[2];
      }
  });
}

void noise_vectors(MField& x, MField& y, MField& z, MField& magnitude, MField* mask, RationalSpline& curve,
                   const float* settings) {
  dispatch_fields([&](auto&... g) { cuda_noise_vectors(g..., curve, settings); },
                  [&](auto&... g) { noise_vectors(g..., curve, settings); }, x, y, z, magnitude, mask);
}

void curl_noise(MField& x, MField& y, MField& z, MField* mask, RationalSpline& curve, const WaveletNoise& noise,
                const CurlNoiseSettings& settings) {
  dispatch_fields([&](auto&... g) { cuda_curl_noise(g..., curve, noise, settings); },
                  [&](auto&... g) { curl_noise(g..., curve, noise, settings); }, x, y, z, mask);
}

}  // namespace vlx
