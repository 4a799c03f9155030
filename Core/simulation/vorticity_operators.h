#pragma once
// The vorticity confinement operators: the curl of the staggered velocity at
// the cell centres and the confinement force built from it, as per-cell
// formulas (VLX_HD: the CPU loops and the device kernels of
// cuda_fluid_tools3d_kernels.cu compute the very same values per cell), as
// CPU loops over FieldT grids and as field-holder dispatchers that run on
// the calling thread's device.
//
// Grids as in fluid_tools3d_formulas.h: cells (nx, ny, nz); faces u (nx+1, ny,
// nz), v (nx, ny+1, nz), w (nx, ny, nz+1); the interior of an axis is 1 ..
// n-2.
#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/simulation/fluid_tools3d_formulas.h"
#include "Core/util/host_device.h"

namespace vlx {

// The curl of a cell and its length.
struct CellCurl {
  float x, y, z, length;
};

// Curl of the face velocity at interior cell (x, y, z): central differences
// over two cells of the face-averaged velocity, s = 1 / (4 voxel size).
VLX_HD_CELL CellCurl velocity_curl_cell(const GridView& u, const GridView& v, const GridView& w, int x, int y, int z,
                                        float s) {
  const float cx = s * ((w(x, y + 1, z) + w(x, y + 1, z + 1)) - (w(x, y - 1, z) + w(x, y - 1, z + 1)) -
                        (v(x, y, z + 1) + v(x, y + 1, z + 1)) + (v(x, y, z - 1) + v(x, y + 1, z - 1)));
  const float cy = s * ((u(x, y, z + 1) + u(x + 1, y, z + 1)) - (u(x, y, z - 1) + u(x + 1, y, z - 1)) -
                        (w(x + 1, y, z) + w(x + 1, y, z + 1)) + (w(x - 1, y, z) + w(x - 1, y, z + 1)));
  const float cz = s * ((v(x + 1, y, z) + v(x + 1, y + 1, z)) - (v(x - 1, y, z) + v(x - 1, y + 1, z)) -
                        (u(x, y + 1, z) + u(x + 1, y + 1, z)) + (u(x, y - 1, z) + u(x + 1, y - 1, z)));
  return CellCurl{cx, cy, cz, fluid_sqrt(cx * cx + cy * cy + cz * cz)};
}

// The confinement force N x w at interior cell (x, y, z), N the unit gradient
// of the curl magnitude m (plain differences; 0 below a length of 1e-20) and
// w = (wx, wy, wz) the cell's curl; each component times scale in double.
VLX_HD_CELL Vel3 confinement_force_cell(const GridView& m, int x, int y, int z, float wx, float wy, float wz,
                                        double scale) {
  const float gx = m(x + 1, y, z) - m(x - 1, y, z);
  const float gy = m(x, y + 1, z) - m(x, y - 1, z);
  const float gz = m(x, y, z + 1) - m(x, y, z - 1);
  const float len = fluid_sqrt(gx * gx + gy * gy + gz * gz);
  // A NaN length takes the division. (Written as selects, so that the CPU
  // loop over a row stays free of branches.)
  const bool flat = len < 1e-20f;
  const float d = flat ? 1.0f : len;
  const float qx = gx / d, qy = gy / d, qz = gz / d;
  const float nx = flat ? 0.0f : qx;
  const float ny = flat ? 0.0f : qy;
  const float nz = flat ? 0.0f : qz;
  const float fx = wz * ny - wy * nz;
  const float fy = wx * nz - wz * nx;
  const float fz = wy * nx - wx * ny;
  return Vel3{float(double(fx) * scale), float(double(fy) * scale), float(double(fz) * scale)};
}

// --- CPU loops ----------------------------------------------------------------
// They raise FieldDimensionMismatchException before anything is written.

// Curl of the face velocity at the cell centres (central differences of the
// face-averaged velocity over two cells) and its length; the border layers
// take the values next to them. u, v, w must be the face grids of the four
// equal outputs.
void VelocityCurl(FieldT<float>& cx, FieldT<float>& cy, FieldT<float>& cz, FieldT<float>& magnitude,
                  const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w, double voxel_size);

// Overwrites the curl (cx, cy, cz) with the confinement force scale x (N x w),
// N the unit gradient of the magnitude; 0 in the two outermost layers. The
// four grids must be equal.
void VorticityConfinementForce(FieldT<float>& cx, FieldT<float>& cy, FieldT<float>& cz,
                               const FieldT<float>& magnitude, double scale);

// --- Dispatchers: the device form on a GPU thread, the CPU form otherwise ---
void VelocityCurl(MField& cx, MField& cy, MField& cz, MField& magnitude, MField& u, MField& v, MField& w,
                  const float& voxel_size);
void VorticityConfinementForce(MField& cx, MField& cy, MField& cz, MField& magnitude, const float& scale);

}  // namespace vlx
