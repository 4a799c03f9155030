#pragma once
// CPU grid operators of the fluid solver: the solid velocity constraints and masked
// samplers, the active-box search, the solid velocities, channels inside
// solids, edges and corners, the motion box, texture coordinates and the
// point curl. Grids follow fluid_tools3d_formulas.h; the per-cell formulas
// that the device kernels share live there. The operator families with files
// of their own are included here for the code that reaches them through this
// header: projection_operators.h (divergence, pressure gradient),
// vorticity_operators.h (velocity curl, confinement force),
// noise_force_operators.h (noise vectors, curl noise) and
// face_force_operators.h (forces onto faces).
//
// Operators that test their operands raise FieldDimensionMismatchException
// before anything is written.
#include <cstddef>

#include "Core/math/aabbox.h"
#include "Core/math/affine.h"
#include "Core/math/field.h"
#include "Core/math/vcvdt.h"
#include "Core/math/vector.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/projection_operators.h"
#include "Core/simulation/vorticity_operators.h"

namespace vlx {

class RationalSpline;
class WaveletNoise;

// NegDivergence and subtractPressureGradient: projection_operators.h.

// Every face on the low side of a cell with indices 1..n-1 that touches a
// solid cell (phi at most 0) takes the solid velocity of that face.
void constrainBoundaryVelocity(const FieldT<float>& phi, const FieldT<float>& su, const FieldT<float>& sv,
                               const FieldT<float>& sw, FieldT<float>& u, FieldT<float>& v, FieldT<float>& w);
// The largest |fluid - solid| velocity over the same faces (0 for none);
// changes nothing.
float measureBoundaryVelocity(const FieldT<float>& phi, const FieldT<float>& su, const FieldT<float>& sv,
                              const FieldT<float>& sw, const FieldT<float>& u, const FieldT<float>& v,
                              const FieldT<float>& w);
// The separating constraint on interior cells: a face near a solid keeps the
// fluid velocity found at the closest surface point, raised along the normal
// just enough not to move into the solid; faces deeper than 3.5 voxels take
// the solid velocity. Reads phi as a plain signed distance in voxels.
void constrainBoundaryVelocityAccurate(const FieldT<float>& phi, const FieldT<float>& su, const FieldT<float>& sv,
                                       const FieldT<float>& sw, FieldT<float>& u, FieldT<float>& v, FieldT<float>& w);

// Masked trilinear samples (see sample_fluid_face / sample_fluid_cell).
float sample_fluid_u(const FieldT<float>& u, const VectorT<int, 3>& base, const FieldT<float>& phi,
                     const VectorT<float, 3>& point, float fallback);
float sample_fluid_v(const FieldT<float>& v, const VectorT<int, 3>& base, const FieldT<float>& phi,
                     const VectorT<float, 3>& point, float fallback);
float sample_fluid_w(const FieldT<float>& w, const VectorT<int, 3>& base, const FieldT<float>& phi,
                     const VectorT<float, 3>& point, float fallback);
float sample_fluid_cell(const FieldT<float>& grid, const VectorT<int, 3>& base, const FieldT<float>& solid,
                        const VectorT<float, 3>& point, float fallback);

// The box (grid indices) of the interior cells whose |value| exceeds the
// threshold; without such cells lo = n-1 and hi = n-2, and a grid with fewer
// than 3 cells on an axis gives lo above hi on every axis.
AABBoxT<int, 3> find_active_box(const FieldT<float>& field, float threshold);

// The solid velocity on the three face grids from the closest solid element
// of each face's cells, then zero-gradient borders, walls that let solids
// move out of the box only, and zero edges and corners. The transforms are
// indexed by element id (row r of an id's transform applied to a cell-centre
// position gives velocity component r of the collider there); a face whose
// element id is past the list gets 0.
void iterate_solid_velocities(FieldT<float>& su, FieldT<float>& sv, FieldT<float>& sw, const SolidDistanceTarget& target,
                              const SolidVelocityTransforms& transforms);

// Interior cells with a solid value at most 0 take `value`, or with
// `extrapolate` a value sampled from the fluid at the closest surface point
// (within sqrt(12) voxels of the surface).
void set_channel_inside_solid(const FieldT<float>& solid, FieldT<float>& channel, bool extrapolate, float value);

// The twelve edges and eight corners of a grid take the value.
void set_edges_corners(FieldT<float>& grid, float value);

// The cell box (grid-local indices) that the content of `box` reaches when it
// moves with the face velocities for `step` (time / voxel size); the empty
// box when nothing remains after clipping to the grid.
AABBoxT<int, 3> advection_buffer(const AABBoxT<int, 3>& box, const FieldT<float>& u, const FieldT<float>& v,
                                 const FieldT<float>& w, float step);

// Texture coordinates: every cell holds its own index plus the origin.
void init_tex_coords(const VectorT<int, 3>& origin, FieldT<float>& tu, FieldT<float>& tv, FieldT<float>& tw);
// Carries the three grids to new dimensions, cell x taking old cell x + shift;
// new cells take their own coordinates.
void shift_tex_coords(const VectorT<int, 3>& shift, const VectorT<int, 3>& origin, const VectorT<int, 3>& dims,
                      FieldT<float>& tu, FieldT<float>& tv, FieldT<float>& tw);

// Curl of the face velocity at a point in cell-centre coordinates.
VectorT<float, 3> sample_mac_curl(const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w,
                                  const VectorT<float, 3>& point, float voxel_size);

// --- Rotation and forces -----------------------------------------------------
// Cell grids (nx, ny, nz) with the face grids u, v, w of the staggered
// velocity; the interior of an axis is 1 .. n-2.

// VelocityCurl and VorticityConfinementForce: vorticity_operators.h.

// add_center_force_to_mac, add_scaled_center_force_to_mac and
// add_scaled_force_to_mac: face_force_operators.h.

// Adds to u, v, w scale times the curl of a vector potential drawn from the
// cell grid `potential` (the x, y and z components mirror it along x, y and
// z), each component weighted by the mean of `map` over the four cells
// around its edge when a map is given: the faces of the cells 1 .. n-2 on
// every axis. u, v, w must be the face grids of the potential, the map (when
// given) of its dims. The result is free of divergence where a cell's six
// faces all changed.
void add_curl_of_scaled(const FieldT<float>& potential, const FieldT<float>* map, FieldT<float>& u,
                        FieldT<float>& v, FieldT<float>& w, float scale);

// noise_vectors, CurlNoiseSettings and curl_noise: noise_force_operators.h.

// The squared speed of the face-averaged velocity of every cell.
void velocity_sqrnorm(FieldT<float>& out, const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w);

// An upper bound of the cell speeds: per cell the larger face magnitude on
// each axis, over x and y 1 .. n-2 and z 1 .. nz-1. The grids must form a
// staggered velocity.
float max_centered_velocity(const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w);

}  // namespace vlx
