#pragma once
// Launcher of the device wavelet-noise fill (defined with the noise code of
// the numerics area).
#include "Core/math/cuda_field.h"

namespace vlx {

// Adds amplitude * noise((x + ox) * scale, ...) to every voxel of out; tile
// is the noise tile uploaded as a device grid (sampled via CUDATexture3D).
void cuda_noise_field(CUDAField& out, CUDAField& tile, float scale, float amplitude, float offset_x, float offset_y,
                      float offset_z);

}  // namespace vlx
