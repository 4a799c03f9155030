#pragma once
// Launchers of the device advection (defined by the advection area). The
// kernels read the velocity components, src and fwd in their linear form,
// velocities interpolated in each component's own face lattice.
#include "Core/math/cuda_field.h"
#include "Core/math/vector.h"

namespace vlx {

// The position of sample (i, j, k) of a stagger's lattice relative to the
// cell centres, in cells: -0.5 along x, y or z for staggers 0, 1, 2 (the u,
// v, w faces), none for cell centres (3) and any other value.
VectorT<float, 3> mac_face_offset(int stagger);

void cuda_advect_cubic(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& src, CUDAField& dst, int stagger,
                       float step, float tracer_param, int tracer);
void cuda_advect_linear(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& src, CUDAField& dst, int stagger,
                        float step, float tracer_param, int tracer);
// Trilinear over the non-zero samples only (the CPU's zero-ignoring
// interpolation, selector 2).
void cuda_advect_linear_nonzero(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& src, CUDAField& dst, int stagger,
                                float step, float tracer_param, int tracer);
void cuda_maccormack(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& dst, CUDAField& src, CUDAField& fwd,
                     float step, float tracer_param, int stagger, int tracer, int interpolation);

}  // namespace vlx
