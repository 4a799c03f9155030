#pragma once
// Boundary slabs, zero-gradient border clamping and gradient ramps on CPU
// float grids (slice loops: x and y slices parallel over z, z slices over y).
#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

// value into the six slices at distance `layer` from the low and the high
// side of each axis (x = layer, x = nx-1-layer, then y, then z); a slice
// whose index lies outside its axis is skipped. Row padding is not written.
void set_border(FieldT<float>& field, float value, int layer);

// Border clamps at depth d: the two faces normal to the axis copy the slice d
// cells inwards (x: face nx-1 first, then face 0; y and z: face 0 first). An
// axis with no more than d cells (or d < 0) is left unchanged.
void clamp_border_x(FieldT<float>& field, int d);
void clamp_border_y(FieldT<float>& field, int d);
void clamp_border_z(FieldT<float>& field, int d);

// Fills the interior with a linear ramp (mode 0 along x, 1 along y, 2 along
// z, 3 along `direction`; other modes leave the interior), then clamps the
// borders x, y, z with depth 1.
void create_gradient_field(FieldT<float>& field, int mode, const VectorT<float, 3>& direction);

}  // namespace vlx
