// Errors raised here name the unit "Core/math/cuda_field_kernels".
#define VLX_SOURCE_UNIT "Core/math/cuda_field_kernels"
// Device fills, border writes, reductions and filters. Compiled by nvcc when
// the build has CUDA, else by the host compiler through
// cuda_field_kernels_host.cpp (emulated device only).
#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/math/convolution.h"
#include "Core/math/cuda_field.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_operators.h"
#include "Core/util/cuda_launch.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

constexpr float kLargest = 3.4028235e38f;

// Four x-elements per thread.
struct set_d {
  CUDAFieldPtr f;
  Vec4f v;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x0 = li.global_x() * 4, y = li.global_y(), z = li.global_z();
    if (y >= f.ny || z >= f.nz) return;
    for (int k = 0; k < 4; ++k)
      if (x0 + k < f.nx) f.at(x0 + k, y, z) = v[k];
  }
};

// One slice of the field (axis 0: x = index, thread x runs over z and y over
// y; axis 1: y = index, x over x, y over z; axis 2: z = index, x over x, y
// over y).
struct set_slice_d {
  CUDAFieldPtr f;
  int axis;
  int index;
  float value;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int a = li.global_x(), b = li.global_y();
    int x, y, z;
    if (axis == 0) { x = index; y = b; z = a; }
    else if (axis == 1) { x = a; y = index; z = b; }
    else { x = a; y = b; z = index; }
    if (f.inside(x, y, z)) f.at(x, y, z) = value;
  }
};

void set_slice(CUDAField& field, int axis, int index, float value) {
  if (field.empty()) return;
  const int n = field.dims()[axis];
  if (index < 0 || index >= n) return;
  const CUDAFieldPtr p(field);
  unsigned ga, gb;
  if (axis == 0) { ga = unsigned(field.nz() + 31) / 32; gb = unsigned(field.ny() + 7) / 8; }
  else if (axis == 1) { ga = unsigned(field.nx() + 31) / 32; gb = unsigned(field.nz() + 7) / 8; }
  else { ga = unsigned(field.nx() + 31) / 32; gb = unsigned(field.ny() + 7) / 8; }
  launch_kernel(set_slice_d{p, axis, index, value}, Dim3{ga, gb, 1}, Dim3{32, 8, 1});
}

// Reductions: every thread folds a tile of kTile cells and writes one partial.
constexpr int kTileX = 16, kTileY = 4, kTileZ = 4;

template <bool IsMin>
struct reduce_d {
  CUDAFieldPtr f;
  CUDAFieldPtr partial;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x0 = li.global_x() * kTileX, y0 = li.global_y() * kTileY, z0 = li.global_z() * kTileZ;
    float acc = IsMin ? kLargest : -kLargest;
    for (int z = z0; z < z0 + kTileZ && z < f.nz; ++z)
      for (int y = y0; y < y0 + kTileY && y < f.ny; ++y)
        for (int x = x0; x < x0 + kTileX && x < f.nx; ++x) acc = IsMin ? sel_min(acc, f.at(x, y, z)) : sel_max(acc, f.at(x, y, z));
    const int64_t t = li.global_linear();
    if (t < partial.nx) partial.at(int(t), 0, 0) = acc;
  }
};

template <bool IsMin>
float reduce(const CUDAField& cfield, CUDAField* scratch) {
  if (cfield.empty()) return IsMin ? kLargest : -kLargest;
  CUDAField& field = const_cast<CUDAField&>(cfield);
  Dim3 grid, block;
  compute_launch_config(kernel_attributes<reduce_d<IsMin>>(), field.dims(), grid, block, {{kTileX, kTileY, kTileZ}});
  const int64_t threads = int64_t(grid.x) * block.x * grid.y * block.y * grid.z * block.z;
  CUDAField local;
  CUDAField& part = scratch ? *scratch : local;
  part.resize(int(threads), 1, 1);
  const CUDAFieldPtr p(field), q(part);
  launch_kernel(reduce_d<IsMin>{p, q}, grid, block);
  std::vector<float> partials(static_cast<size_t>(threads));
  part.download(partials.data(), int32_t(threads));
  float acc = IsMin ? kLargest : -kLargest;
  for (float v : partials) acc = IsMin ? sel_min(acc, v) : sel_max(acc, v);
  return acc;
}

// Box of the interior cells whose absolute value exceeds the threshold: every
// thread writes (min x, min y, min z, max x, max y, max z) of its tile.
constexpr int kEmptyLo = 1073741824;

struct min_bbox_d {
  CUDAFieldPtr f;
  CUDAFieldPtr partial;  // 6 values per thread
  float threshold;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x0 = li.global_x() * kTileX, y0 = li.global_y() * kTileY, z0 = li.global_z() * kTileZ;
    float lo[3] = {float(kEmptyLo), float(kEmptyLo), float(kEmptyLo)};
    float hi[3] = {-float(kEmptyLo), -float(kEmptyLo), -float(kEmptyLo)};
    for (int z = z0 < 1 ? 1 : z0; z < z0 + kTileZ && z < f.nz - 1; ++z)
      for (int y = y0 < 1 ? 1 : y0; y < y0 + kTileY && y < f.ny - 1; ++y)
        for (int x = x0 < 1 ? 1 : x0; x < x0 + kTileX && x < f.nx - 1; ++x) {
          const float v = f.at(x, y, z);
          if (!((v < 0 ? -v : v) > threshold)) continue;
          const float c[3] = {float(x), float(y), float(z)};
          for (int a = 0; a < 3; ++a) {
            lo[a] = sel_min(lo[a], c[a]);
            hi[a] = sel_max(hi[a], c[a]);
          }
        }
    const int64_t t = li.global_linear();
    if (6 * t + 5 < partial.nx)
      for (int a = 0; a < 3; ++a) {
        partial.at(int(6 * t + a), 0, 0) = lo[a];
        partial.at(int(6 * t + 3 + a), 0, 0) = hi[a];
      }
  }
};

// Displaced face positions along one axis over a box of faces: every thread
// writes the (lowest, highest) pair of its tile.
struct face_reach_d {
  CUDAFieldPtr f;
  CUDAFieldPtr partial;  // 2 values per thread
  int axis;
  int lo[3];
  int n[3];  // faces per axis in the box
  float step;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x0 = li.global_x() * kTileX, y0 = li.global_y() * kTileY, z0 = li.global_z() * kTileZ;
    float lowest = kLargest, highest = -kLargest;
    for (int k = z0; k < z0 + kTileZ && k < n[2]; ++k)
      for (int j = y0; j < y0 + kTileY && j < n[1]; ++j)
        for (int i = x0; i < x0 + kTileX && i < n[0]; ++i) {
          const int x = lo[0] + i, y = lo[1] + j, z = lo[2] + k;
          const int c = axis == 0 ? x : (axis == 1 ? y : z);
          const float p = (float(c) - 0.5f) + step * f.at(x, y, z);
          lowest = sel_min(lowest, p);
          highest = sel_max(highest, p);
        }
    const int64_t t = li.global_linear();
    if (2 * t + 1 < partial.nx) {
      partial.at(int(2 * t), 0, 0) = lowest;
      partial.at(int(2 * t + 1), 0, 0) = highest;
    }
  }
};

// One axis pass of a separable filter: out(c) = sum over the window, in
// ascending order from 0, of in(c') * weight(|c - c'|).
template <class W>
struct filter_pass_d {
  CUDAFieldPtr in, out;
  int axis;
  int radius;
  W weight;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y(), z = li.global_z();
    if (!out.inside(x, y, z)) return;
    const int c = axis == 0 ? x : (axis == 1 ? y : z);
    const int size = axis == 0 ? in.nx : (axis == 1 ? in.ny : in.nz);
    const int lo = c - radius < 0 ? 0 : c - radius;
    const int hi = c + radius > size - 1 ? size - 1 : c + radius;
    float s = 0.0f;
    for (int k = lo; k <= hi; ++k) {
      const int ad = k > c ? k - c : c - k;
      const float v = axis == 0 ? in.at(k, y, z) : (axis == 1 ? in.at(x, k, z) : in.at(x, y, k));
      s = s + v * weight(ad);
    }
    out.at(x, y, z) = s;
  }
};

struct TapWeights {
  const float* taps;
  VLX_HD float operator()(int ad) const { return taps[ad]; }
};
struct BoxWeights {
  int n;
  float w0, w1, w2;
  VLX_HD float operator()(int ad) const { return box_weight(ad, n, w0, w1, w2); }
};

// x pass first -> second, y pass second -> first, z pass first -> second,
// then the two exchange their storage: first holds the result.
template <class W>
void separable(CUDAField& first, CUDAField& second, int radius, const W& w) {
  const CUDAFieldPtr a(first), b(second);  // all storage before the first launch
  Dim3 grid, block;
  compute_launch_config(kernel_attributes<filter_pass_d<W>>(), first.dims(), grid, block, {{1, 1, 1}});
  launch_kernel(filter_pass_d<W>{a, b, 0, radius, w}, grid, block);
  launch_kernel(filter_pass_d<W>{b, a, 1, radius, w}, grid, block);
  launch_kernel(filter_pass_d<W>{a, b, 2, radius, w}, grid, block);
  first.swap(second);
}

}  // namespace

void cuda_set(CUDAField& field, const Vec4f& value) {
  if (field.empty()) return;
  const CUDAFieldPtr p(field);
  Dim3 grid, block;
  compute_launch_config(kernel_attributes<set_d>(), field.dims(), grid, block, {{4, 1, 1}});
  launch_kernel(set_d{p, value}, grid, block);
}

void cuda_set_border_x_low(CUDAField& field, int32_t i, float value) { set_slice(field, 0, i, value); }
void cuda_set_border_y_low(CUDAField& field, int32_t j, float value) { set_slice(field, 1, j, value); }
void cuda_set_border_z_low(CUDAField& field, int32_t k, float value) { set_slice(field, 2, k, value); }

void cuda_set_border(CUDAField* field, int32_t d, float value) {
  if (!field || field->empty()) return;
  set_slice(*field, 0, d, value);
  set_slice(*field, 0, field->nx() - 1 - d, value);
  set_slice(*field, 1, d, value);
  set_slice(*field, 1, field->ny() - 1 - d, value);
  set_slice(*field, 2, d, value);
  set_slice(*field, 2, field->nz() - 1 - d, value);
}

float cuda_min(const CUDAField& field, CUDAField* scratch) { return reduce<true>(field, scratch); }
float cuda_max(const CUDAField& field, CUDAField* scratch) { return reduce<false>(field, scratch); }

AABBoxT<int, 3> cuda_min_bbox(const CUDAField& cfield, CUDAField* scratch, float threshold) {
  AABBoxT<int, 3> box(Vec3i{{kEmptyLo, kEmptyLo, kEmptyLo}}, Vec3i{{-kEmptyLo, -kEmptyLo, -kEmptyLo}});
  if (cfield.empty() || cfield.nx() < 3 || cfield.ny() < 3 || cfield.nz() < 3) return box;
  CUDAField& field = const_cast<CUDAField&>(cfield);
  Dim3 grid, block;
  compute_launch_config(kernel_attributes<min_bbox_d>(), field.dims(), grid, block, {{kTileX, kTileY, kTileZ}});
  const int64_t threads = int64_t(grid.x) * block.x * grid.y * block.y * grid.z * block.z;
  CUDAField local;
  CUDAField& part = scratch ? *scratch : local;
  part.resize(int(6 * threads), 1, 1);
  const CUDAFieldPtr p(field), q(part);
  launch_kernel(min_bbox_d{p, q, threshold}, grid, block);
  std::vector<float> partials(static_cast<size_t>(6 * threads));
  part.download(partials.data(), int32_t(6 * threads));
  for (int64_t t = 0; t < threads; ++t)
    for (int a = 0; a < 3; ++a) {
      box.min[a] = std::min(box.min[a], int(partials[size_t(6 * t + a)]));
      box.max[a] = std::max(box.max[a], int(partials[size_t(6 * t + 3 + a)]));
    }
  return box;
}

AABBoxT<int, 3> find_active_box(const CUDAField& field, float threshold) { return cuda_min_bbox(field, nullptr, threshold); }

AABBoxT<int, 3> cuda_advection_buffer(const CUDAField& cu, const CUDAField& cv, const CUDAField& cw, CUDAField* scratch,
                                      float step, AABBoxT<int, 3> search) {
  const int nx = cu.nx() - 1, ny = cu.ny(), nz = cu.nz();
  if (!(cv.dims() == Vec3i{{nx, ny + 1, nz}}) || !(cw.dims() == Vec3i{{nx, ny, nz + 1}}))
    throw FieldDimensionMismatchException(VLX_SOURCE_FILE, __LINE__);
  const AABBoxT<int, 3> none(Vec3i{{kEmptyLo, kEmptyLo, kEmptyLo}}, Vec3i{{-kEmptyLo, -kEmptyLo, -kEmptyLo}});
  const int dims[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a) {
    search.min[a] = std::max(search.min[a], 0);
    search.max[a] = std::min(search.max[a], dims[a] - 1);
    if (search.max[a] < search.min[a]) return none;
  }
  CUDAField* comps[3] = {const_cast<CUDAField*>(&cu), const_cast<CUDAField*>(&cv), const_cast<CUDAField*>(&cw)};
  CUDAField local;
  CUDAField& part = scratch ? *scratch : local;
  // Launch shapes and storage for all three passes before the first launch.
  Dim3 grid[3], block[3];
  int64_t most = 0;
  face_reach_d k[3];
  for (int a = 0; a < 3; ++a) {
    k[a].axis = a;
    k[a].step = step;
    for (int b = 0; b < 3; ++b) {
      k[a].lo[b] = search.min[b];
      k[a].n[b] = search.max[b] - search.min[b] + 1 + (a == b ? 1 : 0);
    }
    compute_launch_config(kernel_attributes<face_reach_d>(), Vec3i{{k[a].n[0], k[a].n[1], k[a].n[2]}}, grid[a], block[a],
                          {{kTileX, kTileY, kTileZ}});
    most = std::max(most, int64_t(grid[a].x) * block[a].x * grid[a].y * block[a].y * grid[a].z * block[a].z);
  }
  part.resize(int(2 * most), 1, 1);
  const CUDAFieldPtr q(part);
  const CUDAFieldPtr fu(*comps[0]), fv(*comps[1]), fw(*comps[2]);
  k[0].f = fu;
  k[1].f = fv;
  k[2].f = fw;
  AABBoxT<int, 3> box;
  std::vector<float> partials(static_cast<size_t>(2 * most));
  for (int a = 0; a < 3; ++a) {
    k[a].partial = q;
    const int64_t threads = int64_t(grid[a].x) * block[a].x * grid[a].y * block[a].y * grid[a].z * block[a].z;
    launch_kernel(k[a], grid[a], block[a]);
    part.download(partials.data(), int32_t(2 * most));
    float lowest = kLargest, highest = -kLargest;
    for (int64_t t = 0; t < threads; ++t) {
      lowest = sel_min(lowest, partials[size_t(2 * t)]);
      highest = sel_max(highest, partials[size_t(2 * t + 1)]);
    }
    if (!(highest > lowest)) return none;
    box.min[a] = int(std::floor(lowest + 0.5f));
    box.max[a] = int(std::ceil(highest - 0.5f));
  }
  return box;
}

AABBoxT<int, 3> advection_buffer(const AABBoxT<int, 3>& search, const CUDAField& u, const CUDAField& v, const CUDAField& w,
                                 float step) {
  if (search.empty()) return AABBoxT<int, 3>();
  return cuda_advection_buffer(u, v, w, nullptr, step, search);
}

void cuda_box_blur(int32_t taps, CUDAField& first, CUDAField& second, float w0, float w1, float w2) {
  if (first.empty()) return;
  separable(first, second, taps, BoxWeights{taps, w0, w1, w2});
}

void cuda_convolve3D(CUDAField& filter, CUDAField& first, CUDAField& second) {
  if (!(first.dims() == second.dims())) throw FieldDimensionMismatchException(VLX_SOURCE_FILE, __LINE__);
  if (filter.nx() < 2) {
    log_message("convole3d: filter width < 2", 3);
    return;
  }
  if (first.empty()) return;
  const CUDAFieldPtr f(filter);
  separable(first, second, filter.nx() - 1, TapWeights{f.ptr});
}

void box_blur3D(CUDAField& first, CUDAField& second, double radius) {
  // The device blur belongs to the GPU grid's unit, which its errors name.
  if (!(first.dims() == second.dims())) throw FieldDimensionMismatchException("Core/math/cuda_field", __LINE__);
  if (radius <= 0) {
    log_message("box_blur3D: radius <= 0.", 3);
    return;
  }
  const BoxBlurWeights w = box_blur_weights(radius);
  cuda_box_blur(w.n, first, second, float(w.w0), float(w.w1), float(w.w2));
}

}  // namespace vlx
