#pragma once
// Multiple scattering: before a frame is rendered, the light every point of
// the volume receives, counting light scattered once, twice and more often
// and the light of fire. Pass 1 gathers the direct light of all lights and
// the fire emission per grid cell (the first order); pass 2 carries each
// order along six axis directions through the volume with the light
// propagation map, and what the volume takes out of it becomes the next
// order. Orders are summed into light_grid until one is small or the sweeps
// run out.
#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "Core/math/field.h"
#include "Core/rendering/channel_sampler.h"
#include "Core/rendering/light_propagation_map.h"
#include "Core/rendering/volume_illumination.h"

namespace vlx {

class MultipleScattering : public VolumeIllumination {
 public:
  MultipleScattering(int mode, int sweeps, int sub_samples, int directions_per_side, double resolution,
                     double extinction_scale, double scattering_scale, double emission_scale, double length_scale);

  // False when the volume has no frame or the progress callback asked to
  // stop. The volume's channel samplers are displaced while it runs (when
  // the volume shifts smoke or fire in time) and always restored.
  bool init(Lighting& lighting, ShadedVolume& volume, const IlluminationProgress& progress) override;
  // light_grid at a voxel-space point (cubic B-spline in mode 2, else
  // trilinear, 0 outside).
  Vec3f lookup(Lighting& lighting, const Ray& ray, const Vec3d& point) override;

  // Pass 1 over a grid of dims; step(done, total) reports progress and
  // answers true to stop. Its last answer is the result.
  bool init_radiance_fields(Lighting& lighting, ShadedVolume& volume, const ShadedVolume& light_volume,
                            const Vec3i& grid_dims, const std::function<bool(int, int)>& step);

  FieldT<Vec3f> scattered;       // radiance of the current order ("U")
  FieldT<Vec3f> scattered_next;  // the next order, during a sweep
  FieldT<Vec3f> light_grid;      // sum of all orders from the first on ("I")
  int mode;
  double length_scale;
  double resolution;
  double inverse_resolution;
  float extinction_scale;
  float scattering_scale;
  float emission_scale;
  int sweeps;
  int threads = -1;  // team size of pass 1; below 1 the parallel maximum
  LightPropagationMap map;

 private:
  bool run_sweeps(ShadedVolume& volume, const Vec3i& grid_dims, double step, const IlluminationProgress& progress,
                  std::chrono::steady_clock::time_point& last_call);
};

// Displaced copies of channels, one per sampler, for one init.
using DisplacedChannelCache = std::map<const ChannelSampler*, std::shared_ptr<FieldT<float>>>;
// Rebinds a sampler of the volume to a copy of its channel displaced as the
// ray caster displaces samples at ray time 0, with the smoke's (or the
// fire's) time offset and noise.
void displace_channel(DisplacedChannelCache& cache, ChannelSampler& sampler, const ShadedVolume& volume, bool smoke);

// Reductions and element-wise operations on colour grids.
float infnorm(const FieldT<Vec3f>& field);     // largest absolute component over the cells; 0 when empty
float min(const FieldT<Vec3f>& field);         // smallest component; +inf when empty
void scale(FieldT<Vec3f>& field, float s);     // every stored element
void add(FieldT<Vec3f>& a, const FieldT<Vec3f>& b);  // a += b; equal dims required

}  // namespace vlx
