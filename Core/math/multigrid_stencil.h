#pragma once
// Per-cell formulas of the multigrid smoother and residual, shared by the CPU
// solver and the device kernels. A level's stencil has the weight 1/h^2 on
// every neighbour except along an axis whose last interior cell the cell is,
// where the low and high neighbours take the gap weights; the bulk (last on
// no axis) uses the dimensionless 7-point form. Values are summed in double
// in the order given here; the weights W are double on the CPU and float on
// the device (its coefficient block).
#include "Core/util/host_device.h"

namespace vlx {

// The six face neighbours of element i (rows sy, slices sz elements apart),
// x pair, y pair, z pair.
template <class T>
VLX_HD inline double mg_neighbour_sum(const T* p, long i, long sy, long sz) {
  return (double(p[i - 1]) + double(p[i + 1])) + (double(p[i - sy]) + double(p[i + sy])) +
         (double(p[i - sz]) + double(p[i + sz]));
}

// The neighbours weighted by the low and high weights of each axis.
template <class W, class T>
VLX_HD inline double mg_weighted_neighbours(const T* p, long i, long sy, long sz, const W wlo[3], const W whi[3]) {
  return wlo[0] * double(p[i - 1]) + whi[0] * double(p[i + 1]) + wlo[1] * double(p[i - sy]) +
         whi[1] * double(p[i + sy]) + wlo[2] * double(p[i - sz]) + whi[2] * double(p[i + sz]);
}

// Gauss-Seidel value of a bulk cell: (b + neighbours) / 6.
template <class W>
VLX_HD inline double mg_smooth_bulk(double b, double neighbours, W sixth) {
  return (b + neighbours) * sixth;
}
// ... of a cell on a last layer: (b / h^2 + weighted neighbours) / diagonal.
template <class W>
VLX_HD inline double mg_smooth_region(double b, double weighted, W rhs_factor, W inv_diag) {
  return (rhs_factor * b + weighted) * inv_diag;
}
// Residual of a bulk cell: b - (6 x - neighbours).
template <class W>
VLX_HD inline double mg_residual_bulk(double b, double x, double neighbours, W six) {
  return b - (six * x - neighbours);
}
// ... of a cell on a last layer: b - h^2 (diagonal x - weighted neighbours).
template <class W>
VLX_HD inline double mg_residual_region(double b, double x, double weighted, W h2, W diag) {
  return b - h2 * (diag * x - weighted);
}

}  // namespace vlx
