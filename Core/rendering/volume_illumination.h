#pragma once
// The precomputed or looked-up illumination that lights a volume's smoke.
#include <functional>

#include "Core/math/aabbox.h"
#include "Core/math/vector.h"
#include "Core/rendering/render_math.h"

namespace vlx {

class Lighting;
class ShadedVolume;

// Progress of a long precomputation: (steps done, steps total, pass, pass
// count); answering true asks it to stop.
using IlluminationProgress = std::function<bool(int, int, int, int)>;

class VolumeIllumination {
 public:
  virtual ~VolumeIllumination() = default;
  // Prepares the illumination of a prepared volume; true when lookups may
  // follow. Runs alone, before rendering.
  virtual bool init(Lighting& lighting, ShadedVolume& volume, const IlluminationProgress& progress) = 0;
  // The light arriving at a voxel-space point as seen along `ray` (linear
  // RGB); called by all render threads at once, each with its own lighting.
  virtual Vec3f lookup(Lighting& lighting, const Ray& ray, const Vec3d& point) = 0;
};

// The dims of an illumination grid over a frame's integer voxel box at
// `resolution` grid points per voxel: per axis at least ceil((n - 1) * r) + 1
// points, so that the grid reaches the last voxel also when r < 1 (the same
// as ceil(n * r) for r >= 1); 0 on all axes for an empty box.
Vec3i illumination_grid_dims(const AABBoxT<int, 3>& box, double resolution);

// The phase weight of single scattering for anisotropy g and the cosine of
// the angle between the directions toward the light and along the ray:
// (1 - g^2) / (1 - g c)^2 (1 at g = 0); its mean over the sphere is 1.
inline float phase_weight(double g, double cosine) {
  if (g == 0.0) return 1.0f;
  double e = 1.0 - g * cosine;
  e *= e;
  if (e == 0.0) e = 2.220446049250313e-16;
  return float((1.0 - g * g) / e);
}

}  // namespace vlx
