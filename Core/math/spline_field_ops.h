#pragma once
// The spline-driven field operations on dual-storage fields: on a thread that
// computes on a CUDA device the device form runs (an out-of-memory failure
// switches the thread to the CPU and the CPU form completes the call), else
// the CPU form of rational_spline.h. Arguments and formulas as there.
#include "Core/math/mfield.h"
#include "Core/math/rational_spline.h"

namespace vlx {

void apply_function(MField& out, MField& in, RationalSpline& spline);
void decay_linear(MField& out, MField& in, MField& key, RationalSpline& spline, float amount);
void emit_linear(MField& out, MField& in, MField& key, RationalSpline& spline, float amount);
void decay_exponential(MField& out, MField& in, MField& key, RationalSpline& spline, float fraction);
void emit_exponential(MField& out, MField& in, MField& key, RationalSpline& spline, float fraction);

}  // namespace vlx
