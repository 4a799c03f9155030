#pragma once
// Field-holder forms of the field operations that the velocity field, the
// projection and the pipeline use. Each runs on the calling thread's device:
// the device form on a GPU thread (a CUDA error goes to the common recovery
// handler, after which the CPU form completes the call), the CPU form
// otherwise.
#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/math/vector.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/vorticity_operators.h"

namespace vlx {

class RationalSpline;
class WaveletNoise;
struct CurlNoiseSettings;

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

// out = max(a * x, y), max(a, in), max(0, in + a), min(a, in).
void max_ax_y(MField& out, MField& x, MField& y, float a);
void max_a_x(MField& out, MField& in, float a);
void add_max0(MField& out, MField& in, float a);
void min_a_x(MField& out, MField& in, float a);

// Box blur of `radius` cells in place; tmp is scratch of field's dimensions.
void box_blur3D(MField& field, MField& tmp, double radius);

// The mean of the cell values (clamped to [0, 1]) of the two cells beside
// every interior face, times twice the axis factor, added to u, v and w.
void add_center_to_mac(MField& u, MField& v, MField& w, MField& cells, float su, float sv, float sw);

// --- Rotation and forces (see fluid_tools3d.h) ------------------------------

}  // namespace vlx
