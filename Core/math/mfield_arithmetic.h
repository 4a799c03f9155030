#pragma once
// Element-wise arithmetic and whole-field reductions of field holders: the
// forms of field_ops.h (CPU) and cuda_field_kernels.h (device) for MField
// operands, run on the calling thread's device: the device form on a GPU
// thread (a CUDA error goes to the common recovery handler, after which the
// CPU form completes the call), the CPU form otherwise.
#include "Core/math/field_ops.h"
#include "Core/math/mfield.h"

namespace vlx {

// The largest absolute value (0 for an empty field) and the sum of all values.
float infnorm(MField& field);
float sum(MField& field);

// Every value (the whole padded buffer) limited to [lo, hi].
void clamp(MField& field, float lo, float hi);

// out = in + a, out = a * in, out = a * x + y (in place allowed). The output
// takes the input's dimensions.
void add(MField& out, MField& in, float a);
void scal(MField& out, MField& in, float a);
void axpy(MField& out, MField& x, MField& y, float a);

// out = max(a * x, y), max(a, in), max(0, in + a), min(a, in).
void max_ax_y(MField& out, MField& x, MField& y, float a);
void max_a_x(MField& out, MField& in, float a);
void add_max0(MField& out, MField& in, float a);
void min_a_x(MField& out, MField& in, float a);

}  // namespace vlx
