/*
 * Builds the two grid steps around a pressure solve: NegDivergence fills the right-hand side from
 * the face velocities, and subtractPressureGradient corrects those faces with the pressure. Both
 * check the dimensions first, then run the per-cell formulas of the header over slices of a
 * region.
 */
#include "Core/simulation/projection_operators.h"

#include "Core/math/field_border.h"
#include "Core/math/grid_region.h"
#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"

namespace vlx {

using namespace tools3d;

void NegDivergence(FieldT<float>& out, const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w,
                   const FieldT<float>* solid, double scale) {
  const int nx = out.nx(), ny = out.ny(), nz = out.nz();
  if (!are_faces_of(u, v, w, nx, ny, nz) || (solid && !solid->same_dims(out)))
    throw FieldDimensionMismatchException(kToolsUnit, 95);
  const GridView gu = view_of(u), gv = view_of(v), gw = view_of(w), gs = view_of(solid);
  if (nx >= 3 && ny >= 3) {
    using R = InteriorCells;
    // With u 3 on the low face and 1 on the high one, the other faces 0 and scale 0.5, a fluid
    // cell gets (3 - 1) x 0.5 = 1.
    const int i0 = region_first<R>(nx), i1 = region_end<R>(nx);
    for_region_slices<R>(nx, ny, nz, [&](int k) {
      for (int j = region_first<R>(ny); j < region_end<R>(ny); ++j) {
        float* row = out.row(j, k);
        if (solid) {
          for (int i = i0; i < i1; ++i) row[i] = neg_divergence_solid_cell(gu, gv, gw, gs, i, j, k, scale);
        } else {
          for (int i = i0; i < i1; ++i) row[i] = neg_divergence_cell(gu, gv, gw, i, j, k, scale);
        }
      }
    });
  }
  // The loop above leaves the border layer unwritten, so old values would stay there without this.
  set_border(out, 0.0f, 0);
}

void subtractPressureGradient(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const FieldT<float>& p,
                              const FieldT<float>* solid, float scale) {
  const int nx = p.nx(), ny = p.ny(), nz = p.nz();
  if (!are_faces_of(u, v, w, nx, ny, nz) || (solid && !solid->same_dims(p)))
    throw FieldDimensionMismatchException(kToolsUnit, 118);
  if (nx < 2 || ny < 2 || nz < 2) return;
  const GridRef ru = ref_of(u), rv = ref_of(v), rw = ref_of(w);
  const GridView gp = view_of(p), gs = view_of(solid);
  using R = InnerFaceCells;
  // A face is the low face of just one cell, so it is corrected once and the slices never write
  // the same face.
  for_region_slices<R>(nx, ny, nz, [&](int k) {
    for (int j = region_first<R>(ny); j < region_end<R>(ny); ++j)
      for (int i = region_first<R>(nx); i < region_end<R>(nx); ++i)
        subtract_gradient_cell(ru, rv, rw, gp, gs, i, j, k, scale);
  });
}

}  // namespace vlx
