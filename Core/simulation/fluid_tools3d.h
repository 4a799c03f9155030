#pragma once
// CPU grid operators of the fluid solver: the masked samplers, the solid
// velocities, edges and corners, texture coordinates and the point curl.
// Grids follow fluid_tools3d_formulas.h; the per-cell formulas that the
// device kernels share live there. The operator families with files of their
// own are included here for the code that reaches them through this header:
//   projection_operators.h         divergence, pressure gradient
//   solid_velocity_constraint.h    fluid velocities at solids
//   active_box.h                   the active box, its reach under advection
//   channel_inside_solid.h         channel values inside solids
//   vorticity_operators.h          velocity curl, confinement force
//   noise_force_operators.h        noise vectors, curl noise
//   face_force_operators.h         forces onto faces
//   scaled_curl_operators.h        the curl of a scaled potential
//   speed_measures.h               cell speeds
//
// Operators that test their operands raise FieldDimensionMismatchException
// before anything is written.
#include <cstddef>

#include "Core/math/aabbox.h"
#include "Core/math/affine.h"
#include "Core/math/field.h"
#include "Core/math/vcvdt.h"
#include "Core/math/vector.h"
#include "Core/simulation/active_box.h"
#include "Core/simulation/channel_inside_solid.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/projection_operators.h"
#include "Core/simulation/scaled_curl_operators.h"
#include "Core/simulation/solid_velocity_constraint.h"
#include "Core/simulation/speed_measures.h"
#include "Core/simulation/vorticity_operators.h"

namespace vlx {

class RationalSpline;
class WaveletNoise;

// NegDivergence and subtractPressureGradient: projection_operators.h.

// constrainBoundaryVelocity, measureBoundaryVelocity and
// constrainBoundaryVelocityAccurate: solid_velocity_constraint.h.

// Masked trilinear samples (see sample_fluid_face / sample_fluid_cell).
float sample_fluid_u(const FieldT<float>& u, const VectorT<int, 3>& base, const FieldT<float>& phi,
                     const VectorT<float, 3>& point, float fallback);
float sample_fluid_v(const FieldT<float>& v, const VectorT<int, 3>& base, const FieldT<float>& phi,
                     const VectorT<float, 3>& point, float fallback);
float sample_fluid_w(const FieldT<float>& w, const VectorT<int, 3>& base, const FieldT<float>& phi,
                     const VectorT<float, 3>& point, float fallback);
float sample_fluid_cell(const FieldT<float>& grid, const VectorT<int, 3>& base, const FieldT<float>& solid,
                        const VectorT<float, 3>& point, float fallback);

// find_active_box and advection_buffer: active_box.h.

// The solid velocity on the three face grids from the closest solid element
// of each face's cells, then zero-gradient borders, walls that let solids
// move out of the box only, and zero edges and corners. The transforms are
// indexed by element id (row r of an id's transform applied to a cell-centre
// position gives velocity component r of the collider there); a face whose
// element id is past the list gets 0.
void iterate_solid_velocities(FieldT<float>& su, FieldT<float>& sv, FieldT<float>& sw, const SolidDistanceTarget& target,
                              const SolidVelocityTransforms& transforms);

// set_channel_inside_solid: channel_inside_solid.h.

// The twelve edges and eight corners of a grid take the value.
void set_edges_corners(FieldT<float>& grid, float value);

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

// add_curl_of_scaled: scaled_curl_operators.h.

// noise_vectors, CurlNoiseSettings and curl_noise: noise_force_operators.h.

// velocity_sqrnorm and max_centered_velocity: speed_measures.h.

}  // namespace vlx
