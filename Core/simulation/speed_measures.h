#pragma once
// The speed measures of the staggered velocity: the squared speed of every
// cell's face-averaged velocity (its per-cell formula VLX_HD) and an upper
// bound of the cell speeds (its per-cell formula, centered_speed_squared,
// is in Core/math/field_operators.h, shared with the device reduction
// cuda_max_centered_velocity), as CPU loops over FieldT grids.
//
// Grids as in fluid_tools3d_formulas.h: cells (nx, ny, nz); faces u (nx+1,
// ny, nz), v (nx, ny+1, nz), w (nx, ny, nz+1).
#include "Core/math/field.h"
#include "Core/math/grid_view.h"
#include "Core/util/host_device.h"

namespace vlx {

// The squared speed of the face-averaged velocity of cell (x, y, z).
VLX_HD_CELL float velocity_sqrnorm_cell(const GridView& u, const GridView& v, const GridView& w, int x, int y,
                                          int z) {
  const float a = u(x, y, z) + u(x + 1, y, z);
  const float b = v(x, y, z) + v(x, y + 1, z);
  const float c = w(x, y, z) + w(x, y, z + 1);
  return 0.25f * (a * a + b * b + c * c);
}

// The squared speed of the face-averaged velocity of every cell.
void velocity_sqrnorm(FieldT<float>& out, const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w);

// An upper bound of the cell speeds: per cell the larger face magnitude on
// each axis, over x and y 1 .. n-2 and z 1 .. nz-1. The grids must form a
// staggered velocity.
float max_centered_velocity(const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w);

}  // namespace vlx
