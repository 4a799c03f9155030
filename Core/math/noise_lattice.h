#pragma once
// Lattice coordinates of the procedural noises (wavelet tiles, gradient and
// simplex noise), shared by the CPU code and device kernels. A coordinate
// that is not a finite number is taken as 0, as the clamps of the field
// samplers turn a NaN coordinate into 0, and no value reaches a float-to-int
// conversion outside the int range.
#include <cmath>

#include "Core/util/host_device.h"

namespace vlx {

// v, or 0 when v is NaN or infinite.
VLX_HD inline float finite_or_zero(float v) { return fabsf(v) <= 3.4028235e38f ? v : 0.f; }

// The index of the integral value v on a periodic lattice of `period` cells
// (a power of two), in 0 .. period-1. Values beyond the int range are
// reduced modulo the period first (exactly: such floats are multiples of
// it); a value that is not finite gives 0.
VLX_HD inline int wrap_lattice_index(float v, int period) {
  if (!(fabsf(v) < 1073741824.f)) v = fabsf(v) <= 3.4028235e38f ? fmodf(v, float(period)) : 0.f;
  return static_cast<int>(v) & (period - 1);
}

}  // namespace vlx
