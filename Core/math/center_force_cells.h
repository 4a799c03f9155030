#pragma once
// Per-cell formulas of the transfer of cell-centred forces onto the faces of
// a staggered velocity: each low face of a cell receives the forces of the
// two cells beside it. The force operators of the solver and the
// spline-scaled force kernel compute the very same values per face.
//
// Grids: cells (nx, ny, nz); faces u (nx+1, ny, nz), v (nx, ny+1, nz),
// w (nx, ny, nz+1); face u(i, j, k) lies between cells (i-1, j, k) and
// (i, j, k).
#include "Core/math/grid_view.h"
#include "Core/util/host_device.h"

namespace vlx {

// What a face receives from the forces of the two cells beside it.
VLX_HD_CELL float center_force_face(float scale, float below, float above) { return scale * (below + above); }

// The cells whose low faces take the cell forces: 2 .. n-3 on every axis
// (none on an axis of fewer than 5 cells).
VLX_HD_CELL bool center_force_interior(int x, int y, int z, int nx, int ny, int nz) {
  return x >= 2 && y >= 2 && z >= 2 && x <= nx - 3 && y <= ny - 3 && z <= nz - 3;
}

// The low faces u(x, y, z), v(x, y, z), w(x, y, z) of cell (x, y, z) receive
// the forces fx, fy, fz of the two cells beside each of them, times k.
VLX_HD_CELL void center_force_cell(const GridRef& u, const GridRef& v, const GridRef& w, const GridView& fx,
                                     const GridView& fy, const GridView& fz, int x, int y, int z, float k) {
  u(x, y, z) += center_force_face(k, fx(x - 1, y, z), fx(x, y, z));
  v(x, y, z) += center_force_face(k, fy(x, y - 1, z), fy(x, y, z));
  w(x, y, z) += center_force_face(k, fz(x, y, z - 1), fz(x, y, z));
}

}  // namespace vlx
