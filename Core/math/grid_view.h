#pragma once
// Views of a float grid as kernels and per-cell formulas take them: the
// data pointer, the dimensions and the row stride in elements (x fastest,
// rows padded to the stride).
#include <cstddef>

#include "Core/util/host_device.h"

namespace vlx {

// Read-only view of a float grid: x fastest, rows padded to `stride`.
struct GridView {
  const float* data = nullptr;
  int nx = 0, ny = 0, nz = 0;
  int stride = 0;

  VLX_HD size_t index(int i, int j, int k) const {
    return size_t(i) + size_t(stride) * (size_t(j) + size_t(ny) * size_t(k));
  }
  VLX_HD float operator()(int i, int j, int k) const { return data[index(i, j, k)]; }
};

// Writable view of a float grid (the companion of GridView).
struct GridRef {
  float* data = nullptr;
  int nx = 0, ny = 0, nz = 0;
  int stride = 0;

  VLX_HD size_t index(int i, int j, int k) const {
    return size_t(i) + size_t(stride) * (size_t(j) + size_t(ny) * size_t(k));
  }
  VLX_HD float& operator()(int i, int j, int k) const { return data[index(i, j, k)]; }
  VLX_HD GridView view() const { return GridView{data, nx, ny, nz, stride}; }
};

// The views of a host grid (anything with data(), nx(), ny(), nz() and
// stride(), as FieldT<float>).
template <class Grid>
GridView view_of(const Grid& g) {
  return GridView{g.data(), g.nx(), g.ny(), g.nz(), g.stride()};
}
template <class Grid>
GridRef ref_of(Grid& g) {
  return GridRef{g.data(), g.nx(), g.ny(), g.nz(), g.stride()};
}

}  // namespace vlx
