#pragma once
// Launcher of the device wavelet-noise fill (defined with the noise code of
// the numerics area).
#include "Core/math/cuda_field.h"
#include "Core/math/vector.h"

namespace vlx {

// Adds a * noise((x + o.x) * f, (y + o.y) * f, (z + o.z) * f) to every cell
// of out, border cells included; tile is the noise's current tile uploaded
// as a device grid (any dims: the kernel indexes it by its own view). An
// empty out launches nothing.
void cuda_noise_field(CUDAField& out, CUDAField& tile, float f, float a, const VectorT<float, 3>& o);

}  // namespace vlx
