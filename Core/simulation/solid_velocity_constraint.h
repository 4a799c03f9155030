#pragma once
// The solid velocity constraint: the faces of the staggered velocity that
// touch a solid take the solid's velocity (or, in the accurate form, the
// fluid velocity at the closest surface point, kept from moving into the
// solid), and the measure of how far the fluid is from that. The per-cell
// formula (VLX_HD) is shared with the device kernel of
// cuda_fluid_tools3d_kernels.cu, so both write the very same values; the
// masked samplers it reads are in fluid_tools3d_formulas.h.
//
// Grids as in fluid_tools3d_formulas.h; phi is the solid's signed distance
// (at most 0 inside), su, sv, sw the solid face velocities. The operators
// raise FieldDimensionMismatchException before anything is written.
#include "Core/math/field.h"
#include "Core/math/grid_view.h"
#include "Core/simulation/fluid_tools3d_formulas.h"
#include "Core/util/host_device.h"

namespace vlx {

// The faces on the low side of cell (i, j, k) that touch a solid: all three
// when the cell is solid, else those whose other cell is solid. Calls
// op(face, solid face) for each, in the order u, v, w.
template <class Op>
VLX_HD inline void constrain_boundary_cell(const GridView& phi, const GridRef& su, const GridRef& sv, const GridRef& sw,
                                           const GridRef& u, const GridRef& v, const GridRef& w, int i, int j, int k,
                                           Op& op) {
  const bool here = solid_cell(phi(i, j, k));
  if (here || solid_cell(phi(i - 1, j, k))) op(u(i, j, k), su(i, j, k));
  if (here || solid_cell(phi(i, j - 1, k))) op(v(i, j, k), sv(i, j, k));
  if (here || solid_cell(phi(i, j, k - 1))) op(w(i, j, k), sw(i, j, k));
}

// The op of constrain_boundary_cell that writes the solid velocity into the
// face.
struct SetSolidVelocity {
  VLX_HD void operator()(float& face, float solid) const { face = solid; }
};

// Every face on the low side of a cell with indices 1..n-1 that touches a
// solid cell (phi at most 0) takes the solid velocity of that face.
void constrainBoundaryVelocity(const FieldT<float>& phi, const FieldT<float>& su, const FieldT<float>& sv,
                               const FieldT<float>& sw, FieldT<float>& u, FieldT<float>& v, FieldT<float>& w);
// The largest |fluid - solid| velocity over the same faces (0 for none);
// changes nothing.
float measureBoundaryVelocity(const FieldT<float>& phi, const FieldT<float>& su, const FieldT<float>& sv,
                              const FieldT<float>& sw, const FieldT<float>& u, const FieldT<float>& v,
                              const FieldT<float>& w);
// The separating constraint on interior cells: a face near a solid keeps the
// fluid velocity found at the closest surface point, raised along the normal
// just enough not to move into the solid; faces deeper than 3.5 voxels take
// the solid velocity. Reads phi as a plain signed distance in voxels.
void constrainBoundaryVelocityAccurate(const FieldT<float>& phi, const FieldT<float>& su, const FieldT<float>& sv,
                                       const FieldT<float>& sw, FieldT<float>& u, FieldT<float>& v, FieldT<float>& w);

}  // namespace vlx
