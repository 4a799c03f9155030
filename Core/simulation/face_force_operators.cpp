/*
 * Adds cell-centred forces to face velocities, either as a force vector per cell or as one
 * constant vector weighted by a scalar grid. The FieldT overloads check dimensions and loop on the
 * host. The MField overloads hand dispatch_fields a device launcher and a host call, which both
 * receive the same operands and factors. The two center-force host versions share one loop and
 * differ only in the factor they pass to it.
 */
#include "Core/simulation/face_force_operators.h"

#include "Core/math/center_force_cells.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/cuda_spline_kernels.h"
#include "Core/math/field_border.h"
#include "Core/math/field_resample.h"
#include "Core/math/grid_region.h"
#include "Core/math/mfield_dispatch.h"
#include "Core/math/rational_spline.h"
#include "Core/simulation/cuda_fluid_tools3d_kernels.h"
#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"

namespace vlx {

using namespace tools3d;

namespace {

// The face transfer of the forces over the faces 2 .. n-3 with a per-face
// factor k(x, y, z) times scale.
template <class Factor>
void center_force_faces(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const FieldT<float>& fx,
                        const FieldT<float>& fy, const FieldT<float>& fz, const Factor& factor) {
  const int nx = fx.nx(), ny = fx.ny(), nz = fx.nz();
  // The loops cover 2 to n-3, so 5 is the smallest size with a cell to visit (just index 2);
  // smaller grids are left unchanged.
  if (nx < 5 || ny < 5 || nz < 5) return;
  const GridView a = view_of(fx), b = view_of(fy), c = view_of(fz);
  const GridRef ru = ref_of(u), rv = ref_of(v), rw = ref_of(w);
  for_slices(2, nz - 2, nx, ny, [&](int z) {
    for (int y = 2; y < ny - 2; ++y)
#pragma omp simd
      for (int x = 2; x < nx - 2; ++x) center_force_cell(ru, rv, rw, a, b, c, x, y, z, factor(x, y, z));
  });
}

}  // namespace

void add_center_force_to_mac(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const FieldT<float>& fx,
                             const FieldT<float>& fy, const FieldT<float>& fz, float scale) {
  // Checked before any write, so a mismatch leaves the velocity as it was. For 8 x 8 x 8 forces, u
  // must be 9 x 8 x 8.
  if (!fx.same_dims(fy) || !fx.same_dims(fz) || !are_faces_of(u, v, w, fx))
    throw FieldDimensionMismatchException(kToolsUnit, 109);
  center_force_faces(u, v, w, fx, fy, fz, [scale](int, int, int) { return scale; });
}

void add_scaled_center_force_to_mac(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const FieldT<float>& fx,
                                    const FieldT<float>& fy, const FieldT<float>& fz, float scale,
                                    const FieldT<float>& mask, RationalSpline& curve) {
  if (!fx.same_dims(fy) || !fx.same_dims(fz) || !fx.same_dims(mask) || !are_faces_of(u, v, w, fx))
    throw FieldDimensionMismatchException(kToolsUnit, 963);
  // The curve must be brought up to date here, before the loop, which then only evaluates it
  // through a const reference.
  update_if_dirty(curve);
  const GridView t = view_of(mask);
  const RationalSpline& s = curve;
  // The mask is read at the cell itself, not averaged across each face, so the cell's three low
  // faces share one factor: scale 0.05 with a curve value of 0.5 gives 0.025.
  center_force_faces(u, v, w, fx, fy, fz, [&](int x, int y, int z) { return scale * s.evaluate(t(x, y, z)); });
}

void add_scaled_force_to_mac(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const FieldT<float>& weight,
                             const VectorT<float, 3>& force) {
  if (!are_faces_of(u, v, w, weight)) throw FieldDimensionMismatchException(kToolsUnit, 126);
  const int nx = weight.nx(), ny = weight.ny(), nz = weight.nz();
  // Halved once up front because the kernel multiplies by the sum of two weights: force 2 with
  // weights 0.5 and 0.25 adds 1 x 0.75. A sum that is not positive adds nothing.
  const HalfForce h = half_force(force[0], force[1], force[2]);
  const GridView s = view_of(weight);
  const GridRef ru = ref_of(u), rv = ref_of(v), rw = ref_of(w);
  using R = InteriorCells;
  for_region_slices<R>(nx, ny, nz, [&](int z) {
    for (int y = region_first<R>(ny); y < region_end<R>(ny); ++y)
      for (int x = region_first<R>(nx); x < region_end<R>(nx); ++x) scaled_force_cell(ru, rv, rw, s, x, y, z, h);
  });
}

void add_center_force_to_mac(MField& u, MField& v, MField& w, MField& fx, MField& fy, MField& fz,
                             const double& scale) {
  // Narrowing the scale to float matches the FieldT overload and gives both paths the same factor.
  dispatch_fields([&](auto&... g) { cuda_add_center_force_to_mac(g..., float(scale)); },
                  [&](auto&... g) { add_center_force_to_mac(g..., float(scale)); }, u, v, w, fx, fy, fz);
}

void add_scaled_center_force_to_mac(MField& u, MField& v, MField& w, MField& fx, MField& fy, MField& fz,
                                    const double& scale, MField& mask, RationalSpline& curve) {
  // The fields are named rather than passed as a pack because scale sits between the forces and
  // the mask in the argument list. The curve is not a field, so it is captured instead of
  // dispatched.
  dispatch_fields(
      [&](auto& fu, auto& fv, auto& fw, auto& a, auto& b, auto& c, auto& m) {
        cuda_add_scaled_center_force_to_mac(fu, fv, fw, a, b, c, float(scale), m, curve);
      },
      [&](auto& fu, auto& fv, auto& fw, auto& a, auto& b, auto& c, auto& m) {
        add_scaled_center_force_to_mac(fu, fv, fw, a, b, c, float(scale), m, curve);
      },
      u, v, w, fx, fy, fz, mask);
}

void add_scaled_force_to_mac(MField& u, MField& v, MField& w, MField& weight, const VectorT<float, 3>& force) {
  dispatch_fields([&](auto&... g) { cuda_add_scaled_force_to_mac(g..., force); },
                  [&](auto&... g) { add_scaled_force_to_mac(g..., force); }, u, v, w, weight);
}

void add_center_to_mac(MField& u, MField& v, MField& w, MField& cells, float su, float sv, float sw) {
  // Any empty operand makes this a silent no-op, whereas the other MField overloads here pass
  // their fields on without such a check.
  if (!u.has_data() || !v.has_data() || !w.has_data() || !cells.has_data()) return;
  dispatch_fields([&](auto&... g) { cuda_add_center_to_mac(g..., su, sv, sw); },
                  [&](auto&... g) { add_center_to_mac(g..., su, sv, sw); }, u, v, w, cells);
}

}  // namespace vlx
