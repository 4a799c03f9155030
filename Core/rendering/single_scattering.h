#pragma once
// Single scattering: the light of every scene light arriving directly at a
// point, weighted by the phase function of the angle between the light and
// the camera ray. Evaluated anew at every sample (mode 3) or on a grid over
// the volume whose points are evaluated when a lookup first needs them and
// then interpolated trilinearly (mode 1) or by a cubic B-spline (mode 2).
#include <memory>
#include <vector>

#include "Core/math/field.h"
#include "Core/rendering/volume_illumination.h"

namespace vlx {

class SingleScattering : public VolumeIllumination {
 public:
  SingleScattering(int mode, double resolution, double anisotropy);

  bool init(Lighting& lighting, ShadedVolume& volume, const IlluminationProgress& progress) override;
  Vec3f lookup(Lighting& lighting, const Ray& ray, const Vec3d& point) override;

  // The direct, phase-weighted light at a voxel-space point.
  Vec3f scattered_light(Lighting& lighting, const Ray& ray, const Vec3d& voxel_point) const;
  Vec3f lookup_trilinear(Lighting& lighting, const Ray& ray, const Vec3d& point);
  Vec3f lookup_bspline(Lighting& lighting, const Ray& ray, const Vec3d& point);
  // The four grid points from (x, y, z) along x, evaluating those that are
  // not evaluated yet.
  void fill_row(Lighting& lighting, const Ray& ray, int x, int y, int z, Vec3f out[4]);

  const FieldT<Vec3f>* grid() const { return grids_.empty() ? nullptr : grids_.front().get(); }

  ShadedVolume* volume = nullptr;
  int mode;
  double resolution;
  double inverse_resolution;
  double anisotropy;

 private:
  // The grid point's value, evaluating it first when needed. A point is
  // published whole: its first two components before the third, whose sign
  // tells whether it is evaluated.
  Vec3f grid_point(Lighting& lighting, const Ray& ray, int x, int y, int z);

  std::vector<std::shared_ptr<FieldT<Vec3f>>> grids_;
};

}  // namespace vlx
