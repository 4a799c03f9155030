#pragma once
// Conversions of positions to voxel indices for the bounds of the voxelizers.
//
// A float-to-int conversion of a value outside the int range is undefined,
// so every position is clamped to +-2^30 in floating point first: far beyond
// any grid, and small enough that index arithmetic of a few voxels cannot
// overflow. A NaN counts as outside: as a lower corner it gives the largest
// index and as an upper corner the smallest, so a box with a NaN corner is
// empty.
#include <cmath>
#include <cstdint>

#include "Core/math/aabbox.h"
#include "Core/util/host_device.h"

namespace vlx {

inline constexpr int32_t kIndexLimit = 1 << 30;

// ceil(v) as the lower corner of an index range.
template <typename F>
VLX_HD inline int32_t lower_index(F v) {
  if (!(v > F(-kIndexLimit))) return v != v ? kIndexLimit : -kIndexLimit;
  if (!(v < F(kIndexLimit))) return kIndexLimit;
  return int32_t(std::ceil(v));
}

// floor(v) as the upper corner of an index range.
template <typename F>
VLX_HD inline int32_t upper_index(F v) {
  if (!(v < F(kIndexLimit))) return v != v ? -kIndexLimit : kIndexLimit;
  if (!(v > F(-kIndexLimit))) return -kIndexLimit;
  return int32_t(std::floor(v));
}

// The voxels whose centres lie in a float box (lo = ceil, hi = floor per
// axis); the canonical empty box when none do.
template <typename F>
inline AABBoxT<int, 3> index_box(const AABBoxT<F, 3>& b) {
  AABBoxT<int, 3> r;
  if (b.empty()) return r;
  for (int a = 0; a < 3; ++a) {
    r.min[a] = lower_index(b.min[a]);
    r.max[a] = upper_index(b.max[a]);
  }
  return r.empty() ? AABBoxT<int, 3>() : r;
}

// The intersection of two integer boxes; the canonical empty box when they
// do not overlap.
inline AABBoxT<int, 3> intersect(const AABBoxT<int, 3>& a, const AABBoxT<int, 3>& b) {
  AABBoxT<int, 3> r;
  for (int i = 0; i < 3; ++i) {
    r.min[i] = a.min[i] > b.min[i] ? a.min[i] : b.min[i];
    r.max[i] = a.max[i] < b.max[i] ? a.max[i] : b.max[i];
  }
  return r.empty() ? AABBoxT<int, 3>() : r;
}

// The whole-grid box 0 .. n - 1 of a grid of these dimensions (the empty
// box for a grid without cells).
inline AABBoxT<int, 3> grid_box(const VectorT<int, 3>& dims) {
  if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0) return AABBoxT<int, 3>();
  return AABBoxT<int, 3>(VectorT<int, 3>{{0, 0, 0}}, VectorT<int, 3>{{dims[0] - 1, dims[1] - 1, dims[2] - 1}});
}

}  // namespace vlx
