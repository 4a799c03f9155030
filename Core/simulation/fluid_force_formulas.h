#pragma once
// Per-cell formulas of the force operators, gathered from the files of their
// families for the code that reaches them through this header: the
// transfer of cell-centred forces onto faces (Core/math/center_force_cells.h,
// face_force_operators.h), the velocity curl and the confinement force
// (vorticity_operators.h), the noise vectors and curl noise
// (noise_force_operators.h), the curl of a scaled potential
// (scaled_curl_operators.h) and the speed measures (speed_measures.h).
// Everything there is VLX_HD, so the CPU loops and the device kernels
// compute the very same values per cell.
//
// Grids as in fluid_tools3d_formulas.h: cells (nx, ny, nz); faces u (nx+1, ny,
// nz), v (nx, ny+1, nz), w (nx, ny, nz+1); face u(i, j, k) lies between cells
// (i-1, j, k) and (i, j, k).
#include "Core/math/center_force_cells.h"
#include "Core/math/simplex_noise_kernels.h"
#include "Core/math/wavelet_noise_kernels.h"
#include "Core/simulation/fluid_tools3d_formulas.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/scaled_curl_operators.h"
#include "Core/simulation/speed_measures.h"
#include "Core/simulation/vorticity_operators.h"
#include "Core/util/host_device.h"

namespace vlx {

// The face-force formulas: face_force_operators.h.

// CurlPotential and curl_of_scaled_cell: scaled_curl_operators.h.

// velocity_sqrnorm_cell: speed_measures.h.

// The curl-noise and noise-vector formulas: noise_force_operators.h.

}  // namespace vlx
