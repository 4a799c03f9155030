#pragma once
// The face-force operators: cell-centred forces carried onto the faces of
// the staggered velocity (plain, scaled by a curve of a mask, or a constant
// force weighted by a cell grid, or the clamped cell values of a grid), as
// per-cell formulas (VLX_HD: the CPU loops
// and the device kernels of cuda_fluid_tools3d_kernels.cu compute the very
// same values per cell; the centre-force transfer itself is in
// Core/math/center_force_cells.h), as CPU loops over FieldT grids and as
// field-holder dispatchers that run on the calling thread's device.
#include "Core/math/field.h"
#include "Core/math/grid_view.h"
#include "Core/math/mfield.h"
#include "Core/math/vector.h"
#include "Core/simulation/fluid_tools3d_formulas.h"
#include "Core/util/host_device.h"

namespace vlx {

class RationalSpline;

// A face's share of a weighted force: h (half the force component) times
// the weight of the two cells beside it, only where that weight is positive.
VLX_HD_CELL float scaled_force_face(float face, float h, float below, float above) {
  const float a = below + above;
  return a > 0.0f ? face + h * a : face;
}

// The halves h = (hx, hy, hz) of a force, and which of them move faces
// (those that are not 0; a NaN moves them).
struct HalfForce {
  float hx, hy, hz;
  bool mx, my, mz;
};
VLX_HD_CELL HalfForce half_force(float fx, float fy, float fz) {
  const float hx = 0.5f * fx, hy = 0.5f * fy, hz = 0.5f * fz;
  return HalfForce{hx, hy, hz, !(hx == 0.0f), !(hy == 0.0f), !(hz == 0.0f)};
}

// The low faces of cell (x, y, z) take their share of the force f weighted
// by s over the two cells beside each face.
VLX_HD_CELL void scaled_force_cell(const GridRef& u, const GridRef& v, const GridRef& w, const GridView& s, int x,
                                     int y, int z, const HalfForce& f) {
  const float c = s(x, y, z);
  if (f.mx) u(x, y, z) = scaled_force_face(u(x, y, z), f.hx, s(x - 1, y, z), c);
  if (f.my) v(x, y, z) = scaled_force_face(v(x, y, z), f.hy, s(x, y - 1, z), c);
  if (f.mz) w(x, y, z) = scaled_force_face(w(x, y, z), f.hz, s(x, y, z - 1), c);
}

// --- CPU loops ----------------------------------------------------------------
// They raise FieldDimensionMismatchException before anything is written.

// Every face with index 2 .. n-3 on all three axes adds scale x the sum of
// the forces of its component in the two cells beside it. u, v, w must be
// the face grids of the forces.
void add_center_force_to_mac(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const FieldT<float>& fx,
                             const FieldT<float>& fy, const FieldT<float>& fz, float scale);
// The same with scale x curve(mask at the face's upper cell); the mask is a
// cell grid like the forces.
void add_scaled_center_force_to_mac(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const FieldT<float>& fx,
                                    const FieldT<float>& fy, const FieldT<float>& fz, float scale,
                                    const FieldT<float>& mask, RationalSpline& curve);
// Every face with index 1 .. n-2 on all three axes adds half the force's
// component times the weight of the two cells beside it, where that weight
// is positive; a zero component leaves its grid alone.
void add_scaled_force_to_mac(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const FieldT<float>& weight,
                             const VectorT<float, 3>& force);

// --- Dispatchers: the device form on a GPU thread, the CPU form otherwise ---
void add_center_force_to_mac(MField& u, MField& v, MField& w, MField& fx, MField& fy, MField& fz,
                             const double& scale);
void add_scaled_center_force_to_mac(MField& u, MField& v, MField& w, MField& fx, MField& fy, MField& fz,
                                    const double& scale, MField& mask, RationalSpline& curve);
void add_scaled_force_to_mac(MField& u, MField& v, MField& w, MField& weight, const VectorT<float, 3>& force);
// The mean of the cell values (clamped to [0, 1]) of the two cells beside
// every interior face, times twice the axis factor, added to u, v and w (the
// CPU form is in Core/math/field_resample.h).
void add_center_to_mac(MField& u, MField& v, MField& w, MField& cells, float su, float sv, float sw);

}  // namespace vlx
