#pragma once
// The cells an operator visits on a grid of nx x ny x nz cells, named once
// for its CPU loop and its device kernel: every cell, the interior (1 ..
// n-2 on every axis), or the cells whose low faces are inner faces (1 ..
// n-1 on every axis).
#include "Core/util/host_device.h"

namespace vlx {

struct AllCells {
  static constexpr int kLowMargin = 0, kHighMargin = 0;
};
struct InteriorCells {
  static constexpr int kLowMargin = 1, kHighMargin = 1;
};
struct InnerFaceCells {
  static constexpr int kLowMargin = 1, kHighMargin = 0;
};

// The region's indices along an axis of n cells: [region_first, region_end).
template <class Region>
VLX_HD inline int region_first(int n) {
  (void)n;
  return Region::kLowMargin;
}
template <class Region>
VLX_HD inline int region_end(int n) {
  return n - Region::kHighMargin;
}

// True for a cell of the region (a kernel's threads outside it do nothing).
template <class Region>
VLX_HD inline bool in_region(int i, int j, int k, int nx, int ny, int nz) {
  return i >= region_first<Region>(nx) && j >= region_first<Region>(ny) && k >= region_first<Region>(nz) &&
         i < region_end<Region>(nx) && j < region_end<Region>(ny) && k < region_end<Region>(nz);
}

}  // namespace vlx
