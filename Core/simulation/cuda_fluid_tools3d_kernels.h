#pragma once
// Launchers of the device fluid operators: the projection's divergence and
// pressure-gradient correction, the velocity constraint at solids, the
// channel values inside solids, and the rotation and force operators (curl,
// confinement force, forces onto faces, curl noise, noise vectors). Each is
// the device twin of the CPU operator of the same name in its family's header
// (projection_operators.h, solid_velocity_constraint.h, channel_inside_solid.h,
// vorticity_operators.h, face_force_operators.h, scaled_curl_operators.h,
// noise_force_operators.h) and computes every cell with the same per-cell
// formula, shared through that header.
//
// The launchers follow the field kernels' frame: the operands' dimensions
// are compared first (FieldDimensionMismatchException at
// "Core/simulation/cuda_fluid_tools3d_kernels" and the launcher's line, also
// for empty grids), an empty launch grid queues nothing, every view is made
// before the launch (so an out-of-memory failure changes no operand), and a
// failed launch raises vlx::CUDAException. Grids: cells (nx, ny, nz), faces
// u (nx+1, ny, nz), v (nx, ny+1, nz), w (nx, ny, nz+1).
#include "Core/math/cuda_field.h"
#include "Core/math/vector.h"

namespace vlx {

class RationalSpline;
class WaveletNoise;
struct CurlNoiseSettings;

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

// The curl of the face velocity at the interior cells into cx, cy, cz and its
// length into mag (dx the voxel size), then every border of the four grids
// copied from the next slice inwards. cy, cz, mag have cx's dims; u, v, w are
// its face grids.
void cuda_velocity_curl(CUDAField& cx, CUDAField& cy, CUDAField& cz, CUDAField& mag, CUDAField& u, CUDAField& v,
                        CUDAField& w, double dx);
// In place: the curl (cx, cy, cz) of every interior cell becomes strength x
// (N x curl), N the unit gradient of mag; then the two outer layers of cx,
// cy, cz are 0. All four grids have equal dims.
void cuda_vorticity_confinement_force(CUDAField& cx, CUDAField& cy, CUDAField& cz, CUDAField& mag, double strength);
// The low faces of the cells 2 .. n-3 add scale x the sum of their two cells'
// forces (fx to u, fy to v, fz to w). fy, fz have fx's dims; u, v, w are its
// face grids.
void cuda_add_center_force_to_mac(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& fx, CUDAField& fy,
                                  CUDAField& fz, float scale);
// The low faces of the interior cells of s add f / 2 x the sum of s over
// their two cells where that sum is positive (only for the components of f
// that are not 0). u, v, w are the face grids of s.
void cuda_add_scaled_force_to_mac(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& s,
                                  const VectorT<float, 3>& f);
// Adds scale x the curl of the potential s (with map: weighted by its mean
// around each edge) to the faces of the cells 1 .. n-2, as
// add_curl_of_scaled does. u, v, w are the face grids of s, the map has its
// dims.
void cuda_add_curl_of_scaled(CUDAField& s, CUDAField* map, CUDAField& u, CUDAField& v, CUDAField& w, float scale);
// Curl noise of the noise's current tile in every cell (see curl_noise); the
// amplitude is weighted by the curve of the mask where a mask is given. cy,
// cz and the mask have cx's dims.
void cuda_curl_noise(CUDAField& cx, CUDAField& cy, CUDAField& cz, CUDAField* mask, RationalSpline& curve,
                     const WaveletNoise& noise, const CurlNoiseSettings& settings);
// Noise vectors and their lengths in every cell, from the settings record of
// noise_vectors. y, z, length and the mask have x's dims.
void cuda_noise_vectors(CUDAField& x, CUDAField& y, CUDAField& z, CUDAField& length, CUDAField* mask,
                        RationalSpline& curve, const float* settings);

}  // namespace vlx
