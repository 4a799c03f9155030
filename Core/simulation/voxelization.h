#pragma once
// What the particle and triangle voxelizers share: a group's emission
// shape, the targets of the emission and velocity splats, the per-voxel
// emission weight and the face-velocity splat. Every write into a shared
// grid is a compare-and-swap loop that keeps the value of larger magnitude
// (the new one on a tie), so voxelizers may write the same voxels from
// many threads.
#include <atomic>
#include <cmath>
#include <memory>

#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/field_sampling.h"
#include "Core/math/voxel_index.h"
#include "Core/math/voxelization_triangle.h"
#include "Core/simulation/simulation_object.h"
#include "Core/util/exception.h"

namespace vlx {

// The emission shape of a group: a linear falloff over `radius` voxels,
// optionally scaled by a texture, a triangle's UV callback or its
// interpolated vertex weights.
struct VoxelizationFilter {
  double radius = 0.0;
  double inverse_radius = 0.0;
  std::shared_ptr<VolumeTexture> texture;
  bool use_uv_callback = false;
  bool use_vertex_weights = false;
};

// A scalar splat: weights into `target` (the emission field) within `clip`.
struct EmissionTarget {
  FieldT<float>& target;
  const VoxelizationFilter& filter;
  AABBoxT<int, 3> clip;
};

// A velocity splat into the three face grids; `clip` is the cell box.
struct VelocityTarget {
  FieldT<float>& u;
  FieldT<float>& v;
  FieldT<float>& w;
  float scale;
  const VoxelizationFilter& filter;
  AABBoxT<int, 3> clip;
};

// The cell box of a velocity target's face grids, which must agree: u one
// wider along x than the cells, v one taller along y, w one deeper along z.
inline AABBoxT<int, 3> velocity_cell_box(const VelocityTarget& t) {
  const int nx = t.v.nx(), ny = t.u.ny(), nz = t.u.nz();
  if (t.u.nx() != nx + 1 || t.v.ny() != ny + 1 || t.w.nz() != nz + 1 || t.v.nz() != nz || t.w.nx() != nx ||
      t.w.ny() != ny)
    throw FieldDimensionMismatchException("Core/simulation/voxelization", __LINE__);
  return grid_box(VectorT<int, 3>{{nx, ny, nz}});
}

// cell = value unless the cell already holds a larger magnitude.
inline void store_larger_magnitude(float& cell, float value) {
  std::atomic_ref<float> a(cell);
  float current = a.load(std::memory_order_relaxed);
  while (!(std::fabs(value) < std::fabs(current)))
    if (a.compare_exchange_weak(current, value, std::memory_order_relaxed)) return;
}

// The weight of voxel (i, j, k) at distance d from the emitting element:
// max(0, 1 - d / radius) * base in double (0 for a NaN product). A value
// that is not positive is returned as it is; a positive one is scaled by the
// texture, the UV callback and the vertex weights, the last two at the
// barycentric coordinates of the voxel projected along the record's normal
// onto its triangle.
inline float emission_value(const VoxelizationFilter& filter, const VoxelizationTriangle& record, int i, int j, int k,
                            double d, double base) {
  const double falloff = 1.0 - d * filter.inverse_radius;
  double h = (falloff > 0.0 ? falloff : 0.0) * base;
  if (h != h) h = 0.0;
  if (!(h > 0.0)) return float(h);
  const VectorT<float, 3> point{{float(i), float(j), float(k)}};
  if (filter.texture) h *= double(filter.texture->sample(point[0], point[1], point[2]));
  const bool uv = filter.use_uv_callback && bool(record.uv_callback);
  if (uv || filter.use_vertex_weights) {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    intersect_ray_triangle(point, record.normal, record.vertices[0], record.vertices[1], record.vertices[2], b0, b1,
                           b2);
    if (uv) {
      const VectorT<float, 3> uvw = record.uvw[0] * b0 + record.uvw[1] * b1 + record.uvw[2] * b2;
      h *= double(record.uv_callback(uvw, point, VectorT<float, 3>{{b0, b1, b2}}));
    }
    if (filter.use_vertex_weights)
      h *= double(b0 * record.weights[0] + b1 * record.weights[1] + b2 * record.weights[2]);
  }
  return float(h);
}

// The velocity splat of voxel (i, j, k) at squared distance q: the weight
// (base times the target's scale) times the record's normal, each component
// into the two faces of the cell along its axis.
inline void splat_face_velocity(const VelocityTarget& target, const VoxelizationTriangle& record, int i, int j, int k,
                                float q, float base) {
  const float w = emission_value(target.filter, record, i, j, k, std::sqrt(q), double(base) * double(target.scale));
  const float cx = record.normal[0] * w, cy = record.normal[1] * w, cz = record.normal[2] * w;
  if (!(cx == 0.0f)) {
    store_larger_magnitude(target.u(i, j, k), cx);
    store_larger_magnitude(target.u(i + 1, j, k), cx);
  }
  if (!(cy == 0.0f)) {
    store_larger_magnitude(target.v(i, j, k), cy);
    store_larger_magnitude(target.v(i, j + 1, k), cy);
  }
  if (!(cz == 0.0f)) {
    store_larger_magnitude(target.w(i, j, k), cz);
    store_larger_magnitude(target.w(i, j, k + 1), cz);
  }
}

}  // namespace vlx
