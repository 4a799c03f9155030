#pragma once
// The pressure projection's grid operators: the negative divergence of the
// face velocity (the right-hand side of the pressure solve) and the
// pressure-gradient correction of the faces, as per-cell formulas (VLX_HD:
// the CPU loops and the device kernels of cuda_fluid_tools3d_kernels.cu
// compute the very same values per cell) and as CPU loops over FieldT grids.
// The projection (velocity_projection.cpp) chooses the device or the CPU
// form for the whole solve.
//
// Grids as in fluid_tools3d_formulas.h: cells (nx, ny, nz); faces u (nx+1, ny,
// nz), v (nx, ny+1, nz), w (nx, ny, nz+1).
#include "Core/math/field.h"
#include "Core/math/grid_view.h"
#include "Core/simulation/fluid_tools3d_formulas.h"
#include "Core/util/host_device.h"

namespace vlx {

// What flows into cell (i, j, k) minus what flows out, times scale; the sum
// is formed in double in this order.
VLX_HD inline float neg_divergence_cell(const GridView& u, const GridView& v, const GridView& w, int i, int j, int k,
                                        double scale) {
  double d = double(u(i, j, k)) - double(u(i + 1, j, k));
  d += double(v(i, j, k));
  d -= double(v(i, j + 1, k));
  d += double(w(i, j, k));
  d -= double(w(i, j, k + 1));
  return float(d * scale);
}

// The same, 0 in a cell that is not fluid.
VLX_HD inline float neg_divergence_solid_cell(const GridView& u, const GridView& v, const GridView& w,
                                              const GridView& solid, int i, int j, int k, double scale) {
  return fluid_cell(solid(i, j, k)) ? neg_divergence_cell(u, v, w, i, j, k, scale) : 0.0f;
}

// The three low faces of cell (i, j, k) (all indices at least 1) lose
// scale x (p(cell) - p(neighbour below)). With a solid (non-null data), a face
// changes only between two fluid cells, and nothing changes in a solid cell.
VLX_HD inline void subtract_gradient_cell(const GridRef& u, const GridRef& v, const GridRef& w, const GridView& p,
                                          const GridView& solid, int i, int j, int k, float scale) {
  const float x = p(i, j, k);
  if (solid.data) {
    if (!fluid_cell(solid(i, j, k))) return;
    if (fluid_cell(solid(i - 1, j, k))) u(i, j, k) -= (x - p(i - 1, j, k)) * scale;
    if (fluid_cell(solid(i, j - 1, k))) v(i, j, k) -= (x - p(i, j - 1, k)) * scale;
    if (fluid_cell(solid(i, j, k - 1))) w(i, j, k) -= (x - p(i, j, k - 1)) * scale;
    return;
  }
  u(i, j, k) -= (x - p(i - 1, j, k)) * scale;
  v(i, j, k) -= (x - p(i, j - 1, k)) * scale;
  w(i, j, k) -= (x - p(i, j, k - 1)) * scale;
}

// --- CPU loops ----------------------------------------------------------------
// They raise FieldDimensionMismatchException before anything is written.

// out = scale x (inflow - outflow) in every interior cell (0 in cells whose
// solid value is not above 0 when a solid is given), 0 on the border layer.
// u, v, w must be the face grids of out, the solid out's dimensions.
void NegDivergence(FieldT<float>& out, const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w,
                   const FieldT<float>* solid, double scale);

// The three low faces of every cell with all indices at least 1 lose
// scale x (p(cell) - p(neighbour)); with a solid only faces between two
// fluid cells change. Nothing for fewer than 2 cells on an axis.
void subtractPressureGradient(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const FieldT<float>& p,
                              const FieldT<float>* solid, float scale);

}  // namespace vlx
