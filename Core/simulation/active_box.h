#pragma once
// The active box of a grid (the interior cells whose value matters) and the
// box its content reaches when it moves with the staggered velocity: CPU
// loops over FieldT grids (the device forms are in Core/math/cuda_field.h)
// and field-holder dispatchers that run on the calling thread's device.
#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/mfield.h"

namespace vlx {

// The box (grid indices) of the interior cells whose |value| exceeds the
// threshold; without such cells lo = n-1 and hi = n-2, and a grid with fewer
// than 3 cells on an axis gives lo above hi on every axis.
AABBoxT<int, 3> find_active_box(const FieldT<float>& field, float threshold);

// The cell box (grid-local indices) that the content of `box` reaches when it
// moves with the face velocities for `step` (time / voxel size); the empty
// box when nothing remains after clipping to the grid.
AABBoxT<int, 3> advection_buffer(const AABBoxT<int, 3>& box, const FieldT<float>& u, const FieldT<float>& v,
                                 const FieldT<float>& w, float step);

// --- Dispatchers: the device form on a GPU thread, the CPU form otherwise ---
// The box (field indices) of the interior cells whose |value| exceeds the
// threshold; see find_active_box of the grid.
AABBoxT<int, 3> find_active_box(MField& field, double threshold);

// The cell box that the content of `box` (grid indices) reaches with the face
// velocities over `step`; the empty box for an empty search box.
AABBoxT<int, 3> advection_buffer(const AABBoxT<int, 3>& box, MField& u, MField& v, MField& w, float step);

}  // namespace vlx
