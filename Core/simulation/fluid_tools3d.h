#pragma once
// CPU grid operators of the fluid solver: the masked samplers, the solid
// velocities, edges and corners, texture coordinates and the point curl.
// Grids follow fluid_tools3d_formulas.h; the per-cell formulas that the
// device kernels share live there. The other operator families of the solver
// have files of their own (projection_operators.h, solid_velocity_constraint.h,
// active_box.h, channel_inside_solid.h, vorticity_operators.h,
// noise_force_operators.h, face_force_operators.h, scaled_curl_operators.h,
// speed_measures.h).
//
// Operators that test their operands raise FieldDimensionMismatchException
// before anything is written.
#include "Core/math/affine.h"
#include "Core/math/field.h"
#include "Core/math/vcvdt.h"
#include "Core/math/vector.h"

namespace vlx {

// Masked trilinear samples (see sample_fluid_face / sample_fluid_cell).
float sample_fluid_u(const FieldT<float>& u, const VectorT<int, 3>& base, const FieldT<float>& phi,
                     const VectorT<float, 3>& point, float fallback);
float sample_fluid_v(const FieldT<float>& v, const VectorT<int, 3>& base, const FieldT<float>& phi,
                     const VectorT<float, 3>& point, float fallback);
float sample_fluid_w(const FieldT<float>& w, const VectorT<int, 3>& base, const FieldT<float>& phi,
                     const VectorT<float, 3>& point, float fallback);
float sample_fluid_cell(const FieldT<float>& grid, const VectorT<int, 3>& base, const FieldT<float>& solid,
                        const VectorT<float, 3>& point, float fallback);

// The solid velocity on the three face grids from the closest solid element
// of each face's cells, then zero-gradient borders, walls that let solids
// move out of the box only, and zero edges and corners. The transforms are
// indexed by element id (row r of an id's transform applied to a cell-centre
// position gives velocity component r of the collider there); a face whose
// element id is past the list gets 0.
void iterate_solid_velocities(FieldT<float>& su, FieldT<float>& sv, FieldT<float>& sw, const SolidDistanceTarget& target,
                              const SolidVelocityTransforms& transforms);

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

}  // namespace vlx
