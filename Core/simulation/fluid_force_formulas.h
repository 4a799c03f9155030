#pragma once
// Per-cell formulas of the force operators: the noise vectors and the two speed
// measures (the transfer of cell-centred forces onto faces is in
// Core/math/center_force_cells.h, the velocity curl and the confinement
// force in vorticity_operators.h). Everything here is VLX_HD, so the CPU
// loops of fluid_tools3d and the device kernels compute the very same values
// per cell.
//
// Grids as in fluid_tools3d_formulas.h: cells (nx, ny, nz); faces u (nx+1, ny,
// nz), v (nx, ny+1, nz), w (nx, ny, nz+1); face u(i, j, k) lies between cells
// (i-1, j, k) and (i, j, k).
#include "Core/math/center_force_cells.h"
#include "Core/math/simplex_noise_kernels.h"
#include "Core/math/wavelet_noise_kernels.h"
#include "Core/simulation/fluid_tools3d_formulas.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/vorticity_operators.h"
#include "Core/util/host_device.h"

namespace vlx {

// The face-force formulas: face_force_operators.h.

// The vector potential of the curl of a scaled field at an edge sample: the
// potential grid a mirrored along the component's axis, times the mean of
// the map over the four cells around that edge when a map is given (its data
// null otherwise). Valid for samples whose four map cells lie in the grid.
struct CurlPotential {
  GridView a, map;

  VLX_HD_CELL float mean4(float p, float q, float r, float s) const { return (p + q + r + s) * 0.25f; }
  VLX_HD_CELL float x(int i, int j, int k) const {
    const float v = a(a.nx - 1 - i, j, k);
    return map.data ? v * mean4(map(i, j - 1, k - 1), map(i, j, k - 1), map(i, j - 1, k), map(i, j, k)) : v;
  }
  VLX_HD_CELL float y(int i, int j, int k) const {
    const float v = a(i, a.ny - 1 - j, k);
    return map.data ? v * mean4(map(i - 1, j, k - 1), map(i, j, k - 1), map(i - 1, j, k), map(i, j, k)) : v;
  }
  VLX_HD_CELL float z(int i, int j, int k) const {
    const float v = a(i, j, a.nz - 1 - k);
    return map.data ? v * mean4(map(i - 1, j - 1, k), map(i, j - 1, k), map(i - 1, j, k), map(i, j, k)) : v;
  }
};

// The low faces of cell (x, y, z) (1 .. n-2 on every axis) add s times the
// curl of the potential, by forward differences in index units.
VLX_HD_CELL void curl_of_scaled_cell(const GridRef& u, const GridRef& v, const GridRef& w, const CurlPotential& p,
                                       int x, int y, int z, float s) {
  const float zx = p.z(x, y, z), yx = p.y(x, y, z), xx = p.x(x, y, z);
  u(x, y, z) += s * ((p.z(x, y + 1, z) - zx) - (p.y(x, y, z + 1) - yx));
  v(x, y, z) += s * ((p.x(x, y, z + 1) - xx) - (p.z(x + 1, y, z) - zx));
  w(x, y, z) += s * ((p.y(x + 1, y, z) - yx) - (p.x(x, y + 1, z) - xx));
}

// The squared speed of the face-averaged velocity of cell (x, y, z).
VLX_HD_CELL float velocity_sqrnorm_cell(const GridView& u, const GridView& v, const GridView& w, int x, int y,
                                          int z) {
  const float a = u(x, y, z) + u(x + 1, y, z);
  const float b = v(x, y, z) + v(x, y + 1, z);
  const float c = w(x, y, z) + w(x, y, z + 1);
  return 0.25f * (a * a + b * b + c * c);
}

// The curl-noise and noise-vector formulas: noise_force_operators.h.

}  // namespace vlx
