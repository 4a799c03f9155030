#pragma once
// Reads of the host's float and time parameters as the plug-in hands them
// to the core. The host stores a float parameter as a double; the core
// computes in single precision, so every read rounds the value to float,
// and the two readers differ only in what is computed with it afterwards:
//
// - read_float_param: narrowed to float at the read and used as a float;
//   for the parameters read at every render frame or simulation step by the
//   scene's sources and the render side: the emitter tag's values (its
//   upgrade steps), the voxelizers' emission, thickness and speed values,
//   the render-time volume's shading, noise and light inputs, the viewport
//   render record's shading values, the render settings of the host
//   library for other renderers, and the container panel's tests of a
//   value above 0 (which settings it shows).
// - read_widened_param: rounded to float and widened to double again before
//   use; for the container's parameters that fill the run's parameter
//   record and its grid (voxel size, box size, forces, turbulence) and for
//   the conversions of the scene upgrade.
#include <algorithm>
#include <cmath>

#include "c4d.h"

inline float read_float_param(const BaseContainer& bc, Int32 id, double def) { return float(bc.GetFloat(id, def)); }

inline double read_widened_param(const BaseContainer& bc, Int32 id, double def) {
  return double(float(bc.GetFloat(id, def)));
}

// The seconds of a time parameter; 0 for a time without a denominator.
inline double seconds(const BaseTime& t) {
  return t.GetDenominator() != 0.0 ? t.GetNumerator() / t.GetDenominator() : 0.0;
}

// x clamped to [lo, hi]; a value that is not finite (NaN or infinite)
// takes lo, as a parameter without a usable value.
template <typename T>
T clamp_finite(T x, T lo, T hi) {
  return std::isfinite(x) ? std::clamp(x, lo, hi) : lo;
}
