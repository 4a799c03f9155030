/*
 * Builds callbacks that pass one triangle at a time through voxelize_triangle and write each voxel
 * it reaches into a target. The target is captured by reference, so it must outlive the callback.
 * Each call intersects the clip box with the target's own extent, which keeps the writes inside
 * its grids.
 */
#include "Core/simulation/triangle_voxelizer.h"

namespace vlx {

TriangleSimulationObject::TriangleCallback surface_emission_callback(EmissionTarget& target) {
  return [&target](VoxelizationTriangle& tri) {
    FieldT<float>& out = target.target;
    const VoxelizationFilter& filter = target.filter;
    const AABBoxT<int, 3> clip = intersect(target.clip, grid_box(out.dims()));
    voxelize_triangle(tri, float(filter.radius), clip, false, [&](int x, int y, int z, float q, float) {
      const float w = emission_value(filter, tri, x, y, z, std::sqrt(q), 1.0);
      // Neighbouring triangles reach the same voxels, so the stronger weight is kept instead of a
      // sum that would grow with mesh density.
      if (w > 0.0f) store_larger_magnitude(out(x, y, z), w);
    });
  };
}

TriangleSimulationObject::TriangleCallback surface_velocity_callback(VelocityTarget& target) {
  return [&target](VoxelizationTriangle& tri) {
    const AABBoxT<int, 3> clip = intersect(target.clip, velocity_cell_box(target));
    voxelize_triangle(tri, float(target.filter.radius), clip, false, [&](int x, int y, int z, float q, float side) {
      splat_face_velocity(target, tri, x, y, z, q, side);
    });
  };
}

TriangleSimulationObject::TriangleCallback solid_surface_callback(VCVDT<float>& vcvdt) {
  return [&vcvdt](VoxelizationTriangle& tri) {
    const AABBoxT<int, 3> clip = intersect(vcvdt.region, grid_box(vcvdt.labels.dims()));
    voxelize_triangle(tri, kSolidSampleRadius, clip, true, [&](int x, int y, int z, float q, float side) {
      vcvdt.add_surface_sample(tri, x, y, z, q, side);
    });
  };
}

}  // namespace vlx
