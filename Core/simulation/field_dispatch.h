#pragma once
// Field-holder forms of the field operations that the velocity field, the
// projection and the pipeline use. Each runs on the calling thread's device:
// the device form on a GPU thread (a CUDA error goes to the common recovery
// handler, after which the CPU form completes the call), the CPU form
// otherwise.
#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/mfield.h"

namespace vlx {

// The largest absolute value (0 for an empty field) and the sum of all values.
float infnorm(MField& field);
float sum(MField& field);

// Every value (the whole padded buffer) limited to [lo, hi].
void clamp(FieldT<float>& field, float lo, float hi);
void clamp(MField& field, float lo, float hi);

// out = in + a, out = a * in, out = a * x + y (in place allowed). The output
// takes the input's dimensions.
void add(MField& out, MField& in, float a);
void scal(MField& out, MField& in, float a);
void axpy(MField& out, MField& x, MField& y, float a);

// The box (field indices) of the interior cells whose |value| exceeds the
// threshold; see find_active_box of the grid.
AABBoxT<int, 3> find_active_box(MField& field, double threshold);

// The cell box that the content of `box` (grid indices) reaches with the face
// velocities over `step`; the empty box for an empty search box.
AABBoxT<int, 3> advection_buffer(const AABBoxT<int, 3>& box, MField& u, MField& v, MField& w, float step);

// Interior solid cells of the channel take 0 (or, with extrapolate, values
// sampled from the fluid near the surface).
void set_channel_inside_solid(MField& solid, MField& channel, bool extrapolate);

}  // namespace vlx
