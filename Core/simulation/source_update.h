#pragma once
// The volume texture of a source group applied to its emission weights.
#include "Core/math/aabbox.h"
#include "Core/math/mfield.h"
#include "Core/simulation/simulation_object.h"

namespace vlx {

// Multiplies every positive weight of `field` (a grid whose lower corner is
// `grid.min`) inside `box` (world voxels) by the group's texture sampled at
// the voxel's grid index. Nothing without a texture. Parallel over z slices
// only when the texture is thread-safe.
void apply_volume_texture(const AABBoxT<int, 3>& grid, const SimulationObjectGroup& group, MField& field,
                          const AABBoxT<int, 3>& box);

}  // namespace vlx
