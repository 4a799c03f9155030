#pragma once
// Small shared pieces of the volume renderer: the voxel size of a
// world-to-voxel map, clamped grid reads, B-spline weights, lattice cells of
// illumination grids, whole-storage fills and a scope guard.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "Core/math/affine.h"
#include "Core/math/field.h"
#include "Core/math/field_sampling.h"
#include "Core/math/ray.h"
#include "Core/math/vector.h"
#include "Core/util/host_device.h"
#include "Core/util/parallel.h"

namespace vlx {

using Ray = RayT<double, 3>;

// The world length of one voxel step of a world-to-voxel map: 1 / |first
// axis|, 2^52 when that length is 0.
inline double voxel_size_of(const Affine3d& world_to_voxel) {
  const double l = length(world_to_voxel.col[0]);
  return l == 0.0 ? 4503599627370496.0 : 1.0 / l;
}

// Trilinear read with every coordinate clamped to [0, n-1] (the base index
// then lies in [0, n-2], or 0 on an axis of one cell); 0 for an empty grid.
inline float sample_clamped(const FieldT<float>& g, float x, float y, float z) {
  if (g.empty()) return 0.0f;
  const float mx = float(g.nx() - 1), my = float(g.ny() - 1), mz = float(g.nz() - 1);
  x = x > 0.0f ? (x < mx ? x : mx) : 0.0f;
  y = y > 0.0f ? (y < my ? y : my) : 0.0f;
  z = z > 0.0f ? (z < mz ? z : mz) : 0.0f;
  return sample_trilinear(g, 0.0f, x, y, z);
}

// Uniform cubic B-spline weights at fraction t of the samples -1, 0, +1, +2.
VLX_HD inline void bspline_weights(float t, float w[4]) {
  const float t2 = t * t, t3 = t2 * t, s = 1.0f - t;
  w[0] = s * s * s / 6.0f;
  w[1] = (3.0f * t3 - 6.0f * t2 + 4.0f) / 6.0f;
  w[2] = (-3.0f * t3 + 3.0f * t2 + 3.0f * t + 1.0f) / 6.0f;
  w[3] = t3 / 6.0f;
}

// Catmull-Rom weights at fraction t of the samples -1, 0, +1, +2: the cubic
// that passes through the samples (and may overshoot them between).
VLX_HD inline void catmull_rom_weights(float t, float w[4]) {
  const float t2 = t * t, t3 = t2 * t;
  w[0] = 0.5f * (-t3 + 2.0f * t2 - t);
  w[1] = 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f);
  w[2] = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
  w[3] = 0.5f * (t3 - t2);
}

// The two lattice points and the weight of the upper one along each axis for
// a linear read at grid coordinate p of a grid of dims n. The base index is
// trunc(p) clamped to [0, n-2], the upper index base + 1 clamped to n - 1 (so
// an axis of one point reads that point only). With `clamp_inside` p is first
// clamped to [0, n-1]; otherwise a coordinate outside [0, n-1] (or NaN) gives
// false. Empty dims give false.
struct LatticeCell {
  int lo[3];
  int hi[3];
  float f[3];
};
inline bool lattice_cell(const Vec3i& n, const float p[3], bool clamp_inside, LatticeCell& c) {
  for (int a = 0; a < 3; ++a) {
    if (n[a] <= 0) return false;
    float q = p[a];
    const float top = float(n[a] - 1);
    if (clamp_inside)
      q = q > 0.0f ? (q < top ? q : top) : 0.0f;
    else if (!(q >= 0.0f && q <= top))
      return false;
    int b = int(q);
    b = std::min(b, n[a] - 2);
    b = std::max(b, 0);
    c.lo[a] = b;
    c.hi[a] = std::min(b + 1, n[a] - 1);
    c.f[a] = q - float(b);
  }
  return true;
}

// Trilinear blend of eight corner values v[dz][dy][dx] with the cell's weights.
template <class V>
inline V blend_trilinear(const LatticeCell& c, const V v[2][2][2]) {
  const float fx = c.f[0], fy = c.f[1], fz = c.f[2];
  V r[2];
  for (int dz = 0; dz < 2; ++dz) {
    const V a = v[dz][0][0] * (1.0f - fx) + v[dz][0][1] * fx;
    const V b = v[dz][1][0] * (1.0f - fx) + v[dz][1][1] * fx;
    r[dz] = a * (1.0f - fy) + b * fy;
  }
  return r[0] * (1.0f - fz) + r[1] * fz;
}

// Writes value into every stored element of a grid (row padding included).
template <class T>
void fill_storage(FieldT<T>& grid, const T& value) {
  T* d = grid.data();
  const long n = long(grid.padded_size());
  parallel_for(0, n, kCellGrain, [&](long b, long e) { std::fill(d + b, d + e, value); });
}

// The number of the calling thread within the running parallel loop (0 when
// none runs).
int loop_thread_number();

// Runs a function when the scope ends, unless dismissed.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (active_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void dismiss() { active_ = false; }

 private:
  F f_;
  bool active_ = true;
};

}  // namespace vlx
