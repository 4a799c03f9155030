#pragma once
// The curl of a scaled vector potential added to the staggered velocity: the
// potential's edge samples (CurlPotential) and the per-cell formula, both
// VLX_HD so that the CPU loop here and the device kernel of
// cuda_fluid_tools3d_kernels.cu compute the very same values per cell, and
// the CPU loop over FieldT grids.
//
// Grids as in fluid_tools3d_formulas.h: cells (nx, ny, nz); faces u (nx+1,
// ny, nz), v (nx, ny+1, nz), w (nx, ny, nz+1).
#include "Core/math/field.h"
#include "Core/math/grid_view.h"
#include "Core/util/host_device.h"

namespace vlx {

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

// Adds to u, v, w scale times the curl of a vector potential drawn from the
// cell grid `potential` (the x, y and z components mirror it along x, y and
// z), each component weighted by the mean of `map` over the four cells
// around its edge when a map is given: the faces of the cells 1 .. n-2 on
// every axis. u, v, w must be the face grids of the potential, the map (when
// given) of its dims. The result is free of divergence where a cell's six
// faces all changed.
void add_curl_of_scaled(const FieldT<float>& potential, const FieldT<float>* map, FieldT<float>& u,
                        FieldT<float>& v, FieldT<float>& w, float scale);

}  // namespace vlx
