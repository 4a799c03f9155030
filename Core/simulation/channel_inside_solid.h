#pragma once
// Channel values inside solids: the per-cell formula (VLX_HD, shared with the
// device kernel of cuda_fluid_tools3d_kernels.cu, so both give the very same
// values; the masked sampler it reads is in fluid_tools3d_formulas.h), the
// CPU loop over FieldT grids and the field-holder dispatcher that runs on the
// calling thread's device.
#include "Core/math/field.h"
#include "Core/math/grid_view.h"
#include "Core/math/mfield.h"
#include "Core/simulation/fluid_tools3d_formulas.h"
#include "Core/util/host_device.h"

namespace vlx {

// The new value of an interior cell of a channel for set_channel_inside_solid.
// Fluid cells keep theirs. Without extrapolation a solid cell takes `value`.
// With it, a solid cell within sqrt(12) voxels of the surface takes the
// masked sample of the channel at its closest surface point, found along the
// gradient of sqrt|s|; a cell whose sqrt|s| has no usable gradient, and a
// deeper cell, take `value`.
VLX_HD inline float channel_inside_solid_cell(const GridView& solid, const GridView& channel, int x, int y, int z,
                                              bool extrapolate, float value) {
  const float s = solid(x, y, z);
  if (!(s <= 0.0f)) return channel(x, y, z);
  if (!extrapolate || !(s > -12.0f)) return value;
  const float d = fluid_sqrt(-s);
  const float gx = fluid_sqrt(fluid_abs(solid(x + 1, y, z))) - fluid_sqrt(fluid_abs(solid(x - 1, y, z)));
  const float gy = fluid_sqrt(fluid_abs(solid(x, y + 1, z))) - fluid_sqrt(fluid_abs(solid(x, y - 1, z)));
  const float gz = fluid_sqrt(fluid_abs(solid(x, y, z + 1))) - fluid_sqrt(fluid_abs(solid(x, y, z - 1)));
  const float g2 = gx * gx + gy * gy + gz * gz;
  // No direction to the surface (or a non-finite one): the plain value.
  if (!(g2 > 0.0f) || !(g2 - g2 == 0.0f)) return value;
  const float r = 1.0f / fluid_sqrt(g2);
  float px = float(x) - gx * r * d, py = float(y) - gy * r * d, pz = float(z) - gz * r * d;
  const int bx = clamped_base(px, solid.nx), by = clamped_base(py, solid.ny), bz = clamped_base(pz, solid.nz);
  return sample_fluid_cell(channel, bx, by, bz, solid, px, py, pz, value);
}

// Interior cells with a solid value at most 0 take `value`, or with
// `extrapolate` a value sampled from the fluid at the closest surface point
// (within sqrt(12) voxels of the surface).
void set_channel_inside_solid(const FieldT<float>& solid, FieldT<float>& channel, bool extrapolate, float value);

// The dispatcher: the device form on a GPU thread, the CPU form otherwise.
// Interior solid cells of the channel take 0 (or, with extrapolate, values
// sampled from the fluid near the surface).
void set_channel_inside_solid(MField& solid, MField& channel, bool extrapolate);

}  // namespace vlx
