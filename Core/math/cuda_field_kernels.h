#pragma once
// Launchers of the device fills, border writes, reductions and filters. Each
// takes its launch shape from compute_launch_config unless stated otherwise,
// launches on the default stream without synchronising, and raises failing
// runtime calls as vlx::CUDAException. Every launcher allocates (and moves
// into the needed form) all its operands and scratch storage before its first
// launch, so an out-of-memory failure never leaves an operand half-written.
#include <cstdint>

#include "Core/math/aabbox.h"
#include "Core/math/cuda_field.h"
#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

// Fills and slices.
void cuda_set(CUDAField& field, const Vec4f& value);
void cuda_set_border_x_low(CUDAField& field, int32_t i, float value);
void cuda_set_border_y_low(CUDAField& field, int32_t j, float value);
void cuda_set_border_z_low(CUDAField& field, int32_t k, float value);
void cuda_set_border(CUDAField* field, int32_t depth, float value);

// Reductions (each downloads its per-thread partials; cuda_advection_buffer
// once per axis).
float cuda_min(const CUDAField& field, CUDAField* scratch = nullptr);
float cuda_max(const CUDAField& field, CUDAField* scratch = nullptr);
AABBoxT<int, 3> cuda_min_bbox(const CUDAField& field, CUDAField* scratch, float threshold);
AABBoxT<int, 3> cuda_advection_buffer(const CUDAField& u, const CUDAField& v, const CUDAField& w, CUDAField* scratch,
                                      float step, AABBoxT<int, 3> search);

// Filters. cuda_box_blur: tap count n and the three weights of
// box_blur_weights; passes x, y, z between first and second, then the two
// exchange their storage (roles as in the CPU box_blur3D).
void cuda_box_blur(int32_t taps, CUDAField& first, CUDAField& second, float w0, float w1, float w2);
// Separable convolution with the filter's taps (its nx); result in first,
// second is scratch (as the CPU convolve3D).
void cuda_convolve3D(CUDAField& filter, CUDAField& first, CUDAField& second);

}  // namespace vlx
