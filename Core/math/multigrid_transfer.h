#pragma once
// Per-cell formulas of the multigrid grid transfers between a fine level and
// the next coarser one, shared by the CPU solver and device kernels.
//
// Along an axis that is halved, coarse cell I lies on fine cell 2I and the
// high border cells of the two levels coincide. The prolongation is the
// trilinear interpolation of the coarse grid, border cells included (they
// carry the boundary types); the restriction is its transpose over the fine
// interior cells, scaled so that a smooth residual keeps its size relative
// to the coarse operator: full weighting with the weights 1/2, 1, 1/2 per
// halved axis, adjusted at the low and high ends where the interpolation
// reads a border cell. Along an axis of equal size both are the identity.
#include "Core/math/host_device.h"

namespace vlx {

// One axis of the prolongation: fine index i takes coarse[lo] + (coarse[hi]
// - coarse[lo]) * w; with w = 0 coarse[lo] alone is read.
struct MgProlongTap {
  int lo, hi;
  double w;
};

// The tap of fine index i (0 .. fine-1, border cells included) for an axis
// of `fine` fine and `coarse` coarse cells; end_weight = 1 - g_fine /
// g_coarse places the last interior cell of an odd fine interior between the
// last coarse interior cell and the coarse border cell.
VLX_HD inline MgProlongTap mg_prolong_tap(int i, int fine, int coarse, double end_weight) {
  MgProlongTap t;
  if (coarse == fine) {
    t.lo = t.hi = i;
    t.w = 0.0;
  } else if (i >= fine - 1) {  // the high border takes the coarse border
    t.lo = t.hi = coarse - 1;
    t.w = 0.0;
  } else if ((i & 1) == 0) {
    t.lo = t.hi = i / 2;
    t.w = 0.0;
  } else {
    t.lo = (i - 1) / 2;
    t.hi = t.lo + 1;
    t.w = i == fine - 2 ? end_weight : 0.5;
  }
  return t;
}

// The interpolation of one axis along a line of the coarse grid whose
// consecutive cells are `step` elements apart.
VLX_HD inline double mg_tap_value(const float* line, long step, const MgProlongTap& t) {
  const double a = line[step * t.lo];
  return t.w == 0.0 ? a : a + (double(line[step * t.hi]) - a) * t.w;
}

// x then y on the coarse slice starting at `slice`.
VLX_HD inline double mg_prolong_xy(const float* slice, long sy, const MgProlongTap& tx, const MgProlongTap& ty) {
  const double a = mg_tap_value(slice + sy * ty.lo, 1, tx);
  return ty.w == 0.0 ? a : a + (mg_tap_value(slice + sy * ty.hi, 1, tx) - a) * ty.w;
}

// The prolongated value of one fine cell: x first, then y, then z, in double
// precision. `coarse` is the coarse grid's first element, sy and sz the
// element offsets of its rows and slices.
VLX_HD inline float mg_prolong_cell(const float* coarse, long sy, long sz, const MgProlongTap& tx,
                                    const MgProlongTap& ty, const MgProlongTap& tz) {
  const double a = mg_prolong_xy(coarse + sz * tz.lo, sy, tx, ty);
  return float(tz.w == 0.0 ? a : a + (mg_prolong_xy(coarse + sz * tz.hi, sy, tx, ty) - a) * tz.w);
}

// One axis of the restriction: coarse index I gathers the fine cells first
// .. first + count - 1 with the weights w[0 .. count-1].
struct MgRestrictTap {
  int first, count;
  double w[3];
};

// The tap of coarse interior index I (1 .. coarse-2); copy_low / copy_high
// tell whether the boundary types of the axis copy (1) or zero the border
// cells, end_weight is that of mg_prolong_tap.
VLX_HD inline MgRestrictTap mg_restrict_tap(int I, int fine, int coarse, bool copy_low, bool copy_high,
                                            double end_weight) {
  MgRestrictTap t;
  if (coarse == fine) {
    t.first = I;
    t.count = 1;
    t.w[0] = 1.0;
    t.w[1] = t.w[2] = 0.0;
    return t;
  }
  t.first = 2 * I - 1;
  t.count = 3;
  t.w[0] = 0.5;
  t.w[1] = 1.0;
  t.w[2] = 0.5;
  // Fine cell 1 interpolates the low border cell, a copy of coarse cell 1
  // or 0.
  if (I == 1 && copy_low) t.w[0] = 1.0;
  if (I == coarse - 2) {
    if ((fine & 1) == 0)
      t.count = 2;  // fine cell 2I + 1 is the border cell
    else            // fine cell 2I + 1 is the end-interpolated last interior cell
      t.w[2] = copy_high ? 1.0 : 1.0 - end_weight;
  }
  return t;
}

// The factor of the restricted residual: the coarse operator of a level is
// the dimensionless stencil at twice the spacing, four times the fine one on
// a smooth error, and the weights sum to 2 per halved axis.
VLX_HD inline double mg_restrict_scale(int halved_axes) { return 4.0 / double(1 << halved_axes); }

// The restricted right-hand side of one coarse cell from the fine residual
// (sy, sz: element offsets of the fine grid's rows and slices), in double.
VLX_HD inline float mg_restrict_cell(const float* fine, long sy, long sz, const MgRestrictTap& tx,
                                     const MgRestrictTap& ty, const MgRestrictTap& tz, double scale) {
  double s = 0.0;
  for (int c = 0; c < tz.count; ++c) {
    const float* slice = fine + sz * (tz.first + c);
    double sum_y = 0.0;
    for (int b = 0; b < ty.count; ++b) {
      const float* row = slice + sy * (ty.first + b);
      double sum_x = 0.0;
      for (int a = 0; a < tx.count; ++a) sum_x += tx.w[a] * double(row[tx.first + a]);
      sum_y += ty.w[b] * sum_x;
    }
    s += tz.w[c] * sum_y;
  }
  return float(scale * s);
}

}  // namespace vlx
