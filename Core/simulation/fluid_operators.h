#pragma once
// Field operations of the fluid solver modules that the advection relies on:
// the container boundary conditions of the three face-velocity components and
// the making of fresh fields on either side.
#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/simulation/simulation_parameters.h"

namespace vlx {

// Container boundary conditions of the u (x-face), v (y-face) and w (z-face)
// component, on the calling thread's device.
void set_velocity_boundary_u(MField& u, const SimulationParameters& params);
void set_velocity_boundary_v(MField& v, const SimulationParameters& params);
void set_velocity_boundary_w(MField& w, const SimulationParameters& params);

// CPU forms: component c (0 u, 1 v, 2 w) of the face velocity.
void set_velocity_boundary_cpu(FieldT<float>& g, int component, const SimulationParameters& params);
// The device form of the same conditions.
void set_velocity_boundary_gpu(CUDAField& g, int component, const SimulationParameters& params);

// Slice operations along an axis (0 x, 1 y, 2 z); an index outside the axis
// is skipped. slice_copy: slice idx takes the values of slice `from`.
// slice_min0 / slice_max0 keep values below / above 0, anything else (NaN
// too) becomes 0.
void slice_set(FieldT<float>& g, int axis, int idx, float value);
void slice_copy(FieldT<float>& g, int axis, int idx, int from);
void slice_min0(FieldT<float>& g, int axis, int idx);
void slice_max0(FieldT<float>& g, int axis, int idx);

// Gives `out` fresh storage handles and allocates dims on the CPU (device 0)
// or on the calling thread's CUDA device (device 1); contents undefined.
void make_mfield(MField& out, int device, int nx, int ny, int nz);

// Allocates f with dims on the device (gpu true) or the CPU. A device that
// runs out of memory switches the calling thread to the CPU (the common
// recovery handler) and the grid is allocated on the CPU instead.
void allocate_on_device(MField& f, bool gpu, const VectorT<int, 3>& dims);

}  // namespace vlx
