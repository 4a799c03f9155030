/*
 * Builds the affine map from voxel indices to world positions, inverts it, and derives the length
 * of a voxel and the size of the box. The inverse is tested before anything is written to out, so
 * a failed call leaves the caller's grid as it was.
 */
#include "C4D/common/frame_grid.h"

#include <cmath>

#include "Core/simulation/fluid_container.h"

namespace {

bool finite(const vlx::AffineT<double>& a) {
  for (const auto& c : a.col)
    for (int r = 0; r < 3; ++r)
      if (!std::isfinite(c[r])) return false;
  return true;
}

}  // namespace

bool frame_grid(vlx::FluidContainer& c, vlx::CacheFrameGuard& frame, FrameGrid& out) {
  const vlx::Transform3x4d m = c.update_transform();
  const double h = frame.voxel_size();
  const vlx::AABBoxT<int, 3> box = frame.voxel_bounds();
  vlx::AffineT<double> to_world;
  for (int a = 0; a < 3; ++a)
    for (int r = 0; r < 3; ++r) to_world.col[a][r] = h * m[size_t(3 * a + r)];
  const vlx::VectorT<double, 3> lo{{double(box.min[0]), double(box.min[1]), double(box.min[2])}};
  to_world.col[3] = to_world.linear(lo) + vlx::VectorT<double, 3>{{m[9], m[10], m[11]}};
  const vlx::AffineT<double> inverse = vlx::inverse(to_world);
  if (!finite(inverse)) return false;
  out.world_to_voxel = inverse;
  const vlx::VectorT<double, 3>& x = inverse.col[0];
  const double per_world_unit = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  // An inverse first column of length 0.5, half a voxel per world unit, gives 0.01 / 0.5 = 0.02.
  out.voxel_length = per_world_unit != 0.0 ? 0.01 / per_world_unit : 45035996273704.96;
  // The bounds are inclusive: 3 to 7 makes 5 voxels.
  for (int a = 0; a < 3; ++a) out.size[a] = box.empty() ? 0 : box.max[a] - box.min[a] + 1;
  return true;
}
