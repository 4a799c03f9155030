#pragma once
// Per-cell formulas of the multigrid grid transfers between a fine level and
// the next coarser one, shared by the CPU solver and device kernels.
//
// Along an axis that is halved, coarse cell I lies on fine cell 2I and the
// high border cells of the two levels coincide. The prolongation is the
// trilinear interpolation of the coarse grid, border cells included (they
// carry the boundary types); the restriction is full weighting, the
// transpose of the prolongation over the fine interior cells weighted by
// the cells' lengths and scaled to the coarse operator. Along an axis of
// equal size both keep the cell.
#include "Core/util/host_device.h"

namespace vlx {

// The geometry of one axis between a level and the next coarser one: sizes
// (border cells included), the fine level's spacing h (the coarse one's is
// 2h), the high gaps of both levels and whether the boundary types of the
// axis copy (1) or zero the border cells.
struct MgAxis {
  int fine, coarse;
  double h, g_fine, g_coarse;
  bool copy_low, copy_high;
};

// Where the last interior cell of an odd fine interior lies between the
// last coarse interior cell and the coarse border cell: 1 - g_fine /
// g_coarse.
VLX_HD inline double mg_end_weight(const MgAxis& a) { return 1.0 - a.g_fine / a.g_coarse; }

// One axis of the prolongation: fine index i takes coarse[lo] + (coarse[hi]
// - coarse[lo]) * w; with w = 0 coarse[lo] alone is read.
VLX_HD inline double mg_lerp(double a, double b, double w) { return a + (b - a) * w; }

struct MgProlongTap {
  int lo, hi;
  double w;
};

// The tap of fine index i (0 .. fine-1, border cells included) for an axis
// of `fine` fine and `coarse` coarse cells with the end weight above.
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

// y then z at coarse column X (x index) of the coarse grid, whose rows and
// slices are sy and sz elements apart.
VLX_HD inline double mg_prolong_column(const float* coarse, long sy, long sz, int X, const MgProlongTap& ty,
                                       const MgProlongTap& tz) {
  const float* lo = coarse + sz * tz.lo + X;
  const double a = ty.w == 0.0 ? double(lo[sy * ty.lo]) : mg_lerp(lo[sy * ty.lo], lo[sy * ty.hi], ty.w);
  if (tz.w == 0.0) return a;
  const float* hi = coarse + sz * tz.hi + X;
  const double b = ty.w == 0.0 ? double(hi[sy * ty.lo]) : mg_lerp(hi[sy * ty.lo], hi[sy * ty.hi], ty.w);
  return a + (b - a) * tz.w;
}

// The x interpolation between two column values.
VLX_HD inline float mg_prolong_x(double lo, double hi, const MgProlongTap& tx) {
  return float(tx.w == 0.0 ? lo : lo + (hi - lo) * tx.w);
}

// The prolongated value of one fine cell in double precision: y then z on
// the coarse columns tx.lo and tx.hi, then x. `coarse` is the coarse grid's
// first element, sy and sz the element offsets of its rows and slices.
VLX_HD inline float mg_prolong_cell(const float* coarse, long sy, long sz, const MgProlongTap& tx,
                                    const MgProlongTap& ty, const MgProlongTap& tz) {
  const double lo = mg_prolong_column(coarse, sy, sz, tx.lo, ty, tz);
  return mg_prolong_x(lo, tx.w == 0.0 ? lo : mg_prolong_column(coarse, sy, sz, tx.hi, ty, tz), tx);
}

// One axis of the restriction: coarse index I gathers the fine cells first
// .. first + count - 1 with the weights w[0 .. count-1].
struct MgRestrictTap {
  int first, count;
  double w[3];
};

// The length a cell's equation stands for along the axis, in finest-cell
// widths: the spacing, and for the last interior cell, whose stencil spans
// the gap to the high border, the mean of spacing and gap.
VLX_HD inline double mg_cell_length(int i, int size, double h, double gap) {
  return i == size - 2 ? 0.5 * (h + gap) : h;
}

// The tap of coarse interior index I (1 .. coarse-2): the transpose of the
// prolongation (weights 1/2, 1, 1/2 on a halved axis; 1 for a fine cell
// that interpolates a copied border cell, which is that coarse cell again;
// less for the end cell of an odd interior, whose other share goes to a
// zeroed border cell), each fine cell weighted by its length over the
// coarse cell's length. In the bulk of a halved axis the weights are 1/4,
// 1/2, 1/4 (full weighting); next to a copied side the coarse cell also
// takes the residual between its own wall and the finer level's, so the
// integral of the residual is kept.
VLX_HD inline MgRestrictTap mg_restrict_tap(int I, const MgAxis& a) {
  MgRestrictTap t;
  const double lc = mg_cell_length(I, a.coarse, 2.0 * a.h, a.g_coarse);
  if (a.coarse == a.fine) {
    t.first = I;
    t.count = 1;
    t.w[0] = mg_cell_length(I, a.fine, a.h, a.g_fine) / lc;
    t.w[1] = t.w[2] = 0.0;
    return t;
  }
  t.first = 2 * I - 1;
  t.count = 3;
  t.w[0] = 0.5;
  t.w[1] = 1.0;
  t.w[2] = 0.5;
  if (I == 1 && a.copy_low) t.w[0] = 1.0;
  if (I == a.coarse - 2) {
    if ((a.fine & 1) == 0)
      t.count = 2;  // fine cell 2I + 1 is the border cell
    else            // fine cell 2I + 1 is the end-interpolated last interior cell
      t.w[2] = a.copy_high ? 1.0 : 1.0 - mg_end_weight(a);
  }
  // The ratio is 1/2 (h over 2h) unless the last interior cell of either
  // level takes part.
  const bool last = I == a.coarse - 2 || t.first + t.count - 1 >= a.fine - 2;
  for (int k = 0; k < t.count; ++k) t.w[k] *= last ? mg_cell_length(t.first + k, a.fine, a.h, a.g_fine) / lc : 0.5;
  return t;
}

// The factor of the restricted residual: the coarse operator of a level is
// the dimensionless stencil at twice the spacing, four times the fine one on
// a smooth error.
constexpr double kMgRestrictScale = 4.0;

// The y and z part of the restriction at fine column i (x index): the
// weighted sum over the fine rows of ty and tz.
VLX_HD inline double mg_restrict_column(const float* fine, long sy, long sz, int i, const MgRestrictTap& ty,
                                        const MgRestrictTap& tz) {
  // Loops of three with the unused taps skipped: a form that compilers
  // unroll and vectorise along i.
  double s = 0.0;
  for (int c = 0; c < 3; ++c) {
    if (c >= tz.count) break;
    const float* slice = fine + sz * (tz.first + c) + i;
    double sum_y = 0.0;
    for (int b = 0; b < 3; ++b)
      if (b < ty.count) sum_y += ty.w[b] * double(slice[sy * (ty.first + b)]);
    s += tz.w[c] * sum_y;
  }
  return s;
}

// The restricted right-hand side of one coarse cell from the x taps' column
// sums (column(i) = mg_restrict_column at fine column i).
template <class Column>
VLX_HD inline float mg_restrict_from_columns(const MgRestrictTap& tx, const Column& column) {
  double s = 0.0;
  for (int a = 0; a < tx.count; ++a) s += tx.w[a] * column(tx.first + a);
  return float(kMgRestrictScale * s);
}

// The restricted right-hand side of one coarse cell from the fine residual
// (sy, sz: element offsets of the fine grid's rows and slices), in double.
VLX_HD inline float mg_restrict_cell(const float* fine, long sy, long sz, const MgRestrictTap& tx,
                                     const MgRestrictTap& ty, const MgRestrictTap& tz) {
  return mg_restrict_from_columns(tx, [&](int i) { return mg_restrict_column(fine, sy, sz, i, ty, tz); });
}

}  // namespace vlx
