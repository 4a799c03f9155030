#pragma once
// Per-cell formulas of the pressure projection's operators and of the solid
// masking: the fluid and solid tests, and the masked samplers (the channel value
// inside solids is in channel_inside_solid.h, the divergence and the pressure gradient are in
// projection_operators.h, the solid velocity constraint in
// solid_velocity_constraint.h). Everything here is VLX_HD, so the CPU loops of fluid_tools3d and
// the device kernels compute the very same values per cell.
//
// Grids: cells (nx, ny, nz); faces u (nx+1, ny, nz), v (nx, ny+1, nz),
// w (nx, ny, nz+1); face u(i, j, k) lies between cells (i-1, j, k) and
// (i, j, k). A solid value above 0 is fluid; at most 0 is solid.
#include <cstddef>

#include "Core/math/field_operators.h"
#include "Core/simulation/advection_kernels.h"
#include "Core/util/host_device.h"

#if !defined(__CUDA_ARCH__)
#include <cmath>
#endif

namespace vlx {

// Fluid for the divergence, the gradient and the masks: above 0 (a NaN is
// not fluid).
VLX_HD inline bool fluid_cell(float s) { return s > 0.0f; }
// Solid for the velocity constraint: at most 0 (a NaN is neither).
VLX_HD inline bool solid_cell(float s) { return s <= 0.0f; }

VLX_HD inline float fluid_abs(float x) { return x < 0.0f ? -x : x; }

VLX_HD inline float fluid_sqrt(float x) {
#if defined(__CUDA_ARCH__)
  return sqrtf(x);
#else
  return std::sqrt(x);
#endif
}

// The divergence and pressure-gradient formulas: projection_operators.h.

// constrain_boundary_cell and SetSolidVelocity: solid_velocity_constraint.h.

// Trilinear sample of a cell grid at point p over the cube with base corner
// b, counting only the corners whose solid value is above 0; the counted
// weights are renormalised. `fallback` when no corner (or no weight) counts.
VLX_HD inline float sample_fluid_cell(const GridView& grid, int bx, int by, int bz, const GridView& solid, float px,
                                      float py, float pz, float fallback) {
  const float fx = px - float(bx), fy = py - float(by), fz = pz - float(bz);
  float sum = 0.0f, weight = 0.0f;
  for (int c = 0; c < 8; ++c) {
    const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
    const int x = bx + dx, y = by + dy, z = bz + dz;
    if (!fluid_cell(solid(x, y, z))) continue;
    const float wt = (dx ? fx : 1.0f - fx) * (dy ? fy : 1.0f - fy) * (dz ? fz : 1.0f - fz);
    sum += wt * grid(x, y, z);
    weight += wt;
  }
  return weight > 0.0f ? sum / weight : fallback;
}

// Masked trilinear sample of a face grid of `axis` (0 u, 1 v, 2 w) in its own
// index space: a face counts when the sum of the solid values of its two
// cells is above 0.
VLX_HD inline float sample_fluid_face(const GridView& grid, int axis, int bx, int by, int bz, const GridView& phi,
                                      float px, float py, float pz, float fallback) {
  const float fx = px - float(bx), fy = py - float(by), fz = pz - float(bz);
  float sum = 0.0f, weight = 0.0f;
  for (int c = 0; c < 8; ++c) {
    const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
    const int x = bx + dx, y = by + dy, z = bz + dz;
    const float a = phi(x - (axis == 0), y - (axis == 1), z - (axis == 2));
    if (!(a + phi(x, y, z) > 0.0f)) continue;
    const float wt = (dx ? fx : 1.0f - fx) * (dy ? fy : 1.0f - fy) * (dz ? fz : 1.0f - fz);
    sum += wt * grid(x, y, z);
    weight += wt;
  }
  return weight > 0.0f ? sum / weight : fallback;
}

// Clamps p to [0, n-1] in float (a NaN becomes 0) and gives its base cell,
// limited to [0, n-2] (0 for n < 2).
VLX_HD inline int clamped_base(float& p, int n) {
  const float top = float(n - 1);
  if (p > top) p = top;
  if (!(p >= 0.0f)) p = 0.0f;
  int b = int(p);
  if (b > n - 2) b = n - 2;
  return b > 0 ? b : 0;
}

// channel_inside_solid_cell: channel_inside_solid.h.

}  // namespace vlx
