/*
 * Overwrites, in place, the interior cells of a channel that lie in a solid. The MField overload
 * picks the device or host form, and the host form runs the shared per-cell formula over z slices.
 */
#include "Core/simulation/channel_inside_solid.h"

#include "Core/math/mfield_dispatch.h"
#include "Core/simulation/cuda_fluid_tools3d_kernels.h"
#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"

namespace vlx {

using namespace tools3d;

void set_channel_inside_solid(const FieldT<float>& solid, FieldT<float>& channel, bool extrapolate, float value) {
  if (!solid.same_dims(channel)) throw FieldDimensionMismatchException(kToolsUnit, 327);
  const int nx = channel.nx(), ny = channel.ny(), nz = channel.nz();
  const GridView gs = view_of(solid), gc = view_of(channel);
  using R = InteriorCells;
  // The formula reads the solid one cell away on each axis, so the region must leave out the
  // outermost layer.
  for_region_slices_dynamic<R>(nz, [&](int z) {
    for (int y = region_first<R>(ny); y < region_end<R>(ny); ++y) {
      float* row = channel.row(y, z);
      for (int x = region_first<R>(nx); x < region_end<R>(nx); ++x) {
        // Samples read only cells outside every solid, which this loop
        // never writes, so the visiting order does not matter.
        if (!(gs(x, y, z) <= 0.0f)) continue;
        // With extrapolate, a solid value of -4 samples 2 voxels away, down the gradient; -12
        // already fails the depth test and takes `value`.
        row[x] = channel_inside_solid_cell(gs, gc, x, y, z, extrapolate, value);
      }
    }
  });
}

void set_channel_inside_solid(MField& solid, MField& channel, bool extrapolate) {
  if (!solid.has_data() || !channel.has_data()) return;
  // The device call takes the channel first, the host call the solid first.
  dispatch_fields([&](CUDAField& s, CUDAField& c) { cuda_set_channel_inside_solid(c, s, extrapolate, 0.0f); },
                  [&](FieldT<float>& s, FieldT<float>& c) { set_channel_inside_solid(s, c, extrapolate, 0.0f); },
                  solid, channel);
}

}  // namespace vlx
