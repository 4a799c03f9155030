#pragma once
// Launchers of the device fluid operators: the projection's divergence and
// pressure-gradient correction, the velocity constraint at solids and the
// channel values inside solids. Each is the device twin of the operator of
// the same name in fluid_tools3d.h and computes every cell with the same
// per-cell formula (fluid_tools3d_kernels.h).
//
// The launchers follow the field kernels' frame: the operands' dimensions
// are compared first (FieldDimensionMismatchException at
// "Core/simulation/cuda_fluid_tools3d_kernels" and the launcher's line, also
// for empty grids), an empty launch grid queues nothing, every view is made
// before the launch (so an out-of-memory failure changes no operand), and a
// failed launch raises vlx::CUDAException. Grids: cells (nx, ny, nz), faces
// u (nx+1, ny, nz), v (nx, ny+1, nz), w (nx, ny, nz+1).
#include "Core/math/cuda_field.h"

namespace vlx {

// div = scale x (inflow - outflow) on the interior (0 in cells that are not
// fluid when a solid grid of div's dims is given), then 0 on div's border
// layer (also for an empty div).
void cuda_neg_divergence(CUDAField& div, CUDAField& u, CUDAField& v, CUDAField& w, CUDAField* solid, double scale);
// The three low faces of every cell with all indices at least 1 lose
// scale x (p(cell) - p(neighbour)); with a solid grid of p's dims only faces
// between two fluid cells change.
void cuda_subtract_pressure_gradient(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& p, CUDAField* solid,
                                     float scale);
// Every face on the low side of a cell with indices 1 .. n-1 that touches a
// solid cell takes the solid velocity of that face (us, vs, ws: face grids of
// the solid's cells, as are u, v, w).
void cuda_constrain_boundary_velocity(CUDAField& solid, CUDAField& us, CUDAField& vs, CUDAField& ws, CUDAField& u,
                                      CUDAField& v, CUDAField& w);
// Interior solid cells of the channel take value, or with extrapolate the
// fluid's value near the surface (see set_channel_inside_solid).
void cuda_set_channel_inside_solid(CUDAField& channel, CUDAField& solid, bool extrapolate, float value);

}  // namespace vlx
