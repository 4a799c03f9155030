#pragma once
// Resampling between grids of different shape: scale-up of a coarse grid onto
// a k times finer cell or face grid, halving along one axis, and the addition
// of a clamped cell-centred quantity onto the faces of a staggered velocity.
#include "Core/math/field.h"
#include "Core/util/host_device.h"

namespace vlx {

// Coarse-to-fine size rule: along a cell axis n_fine = k * (n_coarse - 2) + 2,
// along the face axis of a face grid n_fine = k * (n_coarse - 3) + 3. The fine
// grid must have that size (else FieldDimensionMismatchException, nothing
// written). For k = 1 fine becomes a copy of coarse (padding included); for
// k > 1 the interior of fine is sampled trilinearly from coarse and its
// border layer and padding keep their contents.
void scale_up_center(FieldT<float>& fine, const FieldT<float>& coarse, int k);  // cell-centred
void scale_up_west(FieldT<float>& fine, const FieldT<float>& coarse, int k);    // x faces (u)
void scale_up_south(FieldT<float>& fine, const FieldT<float>& coarse, int k);   // y faces (v)
void scale_up_low(FieldT<float>& fine, const FieldT<float>& coarse, int k);     // z faces (w)

// Halves `in` along `axis` (0, 1, 2) into `out` (resized): out = (in(2i) +
// in(2i+1)) * factor, the last unpaired cell of an odd size copied unscaled.
// When a dimension of the result would be below 2, or the axis is not 0, 1
// or 2, out is left as it is.
void reduce_field(const FieldT<float>& in, FieldT<float>& out, int axis, float factor);

// Clamp to [0, 1]: 1 if 1 < p, else p; then p if p > 0, else 0 (NaN -> 0).
VLX_HD inline float clamp01(float p) {
  const float q = 1.0f < p ? 1.0f : p;
  return q > 0.0f ? q : 0.0f;
}

// What one face of a MAC velocity receives from the two cells beside it:
// scale * (clamp01(below) + clamp01(above)).
VLX_HD inline float center_to_face(float scale, float below, float above) {
  return scale * (clamp01(below) + clamp01(above));
}

// Adds su * (clamp01(c(x-1)) + clamp01(c(x))) onto the low x face of every
// interior cell of c, likewise sv on v and sw on w (a zero scale skips that
// grid). u, v, w must be (nx+1) x ny x nz, nx x (ny+1) x nz and
// nx x ny x (nz+1) for c of nx x ny x nz.
void add_center_to_mac(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const FieldT<float>& c, float su,
                       float sv, float sw);

}  // namespace vlx
