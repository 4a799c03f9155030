#pragma once
// Launchers of the device advection (defined by the advection area). The
// velocity components, src and fwd are sampled in their 3-D array form
// through CUDATexture3D bindings (point and linear filtered).
#include "Core/math/cuda_field.h"

namespace vlx {

void cuda_advect_cubic(CUDAField* u, CUDAField* v, CUDAField* w, CUDAField* src, CUDAField* dst, int stagger, float step,
                       float tracer_param, int tracer);
void cuda_advect_linear(CUDAField* u, CUDAField* v, CUDAField* w, CUDAField* src, CUDAField* dst, int stagger, float step,
                        float tracer_param, int tracer);
// Trilinear over the non-zero samples only (the CPU's zero-ignoring
// interpolation, selector 2).
void cuda_advect_linear_nonzero(CUDAField* u, CUDAField* v, CUDAField* w, CUDAField* src, CUDAField* dst, int stagger,
                                float step, float tracer_param, int tracer);
void cuda_maccormack(CUDAField* u, CUDAField* v, CUDAField* w, CUDAField* dst, CUDAField* src, CUDAField* fwd, float step,
                     float tracer_param, int stagger, int tracer, int interpolation);

}  // namespace vlx
