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

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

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
// V is float, or four floats in vector lanes (FloatLanes), each lane given
// the weights of its own fraction by the same operations.
template <class V>
VLX_HD inline void bspline_weights(V t, V w[4]) {
  const V t2 = t * t, t3 = t2 * t, s = V(1.0f) - t;
  w[0] = s * s * s / V(6.0f);
  w[1] = (V(3.0f) * t3 - V(6.0f) * t2 + V(4.0f)) / V(6.0f);
  w[2] = (V(-3.0f) * t3 + V(3.0f) * t2 + V(3.0f) * t + V(1.0f)) / V(6.0f);
  w[3] = t3 / V(6.0f);
}

// Catmull-Rom weights at fraction t of the samples -1, 0, +1, +2: the cubic
// that passes through the samples (and may overshoot them between).
template <class V>
VLX_HD inline void catmull_rom_weights(V t, V w[4]) {
  const V t2 = t * t, t3 = t2 * t;
  w[0] = V(0.5f) * (-t3 + V(2.0f) * t2 - t);
  w[1] = V(0.5f) * (V(3.0f) * t3 - V(5.0f) * t2 + V(2.0f));
  w[2] = V(0.5f) * (V(-3.0f) * t3 + V(4.0f) * t2 + t);
  w[3] = V(0.5f) * (t3 - t2);
}

#if defined(__SSE2__) || defined(_M_X64)
#define VLX_RENDER_SSE 1
// Four floats in the lanes of one vector register, with the arithmetic of
// float lane by lane (so the same values as four floats).
struct FloatLanes {
  __m128 v;
  FloatLanes() = default;
  FloatLanes(float x) : v(_mm_set1_ps(x)) {}
  explicit FloatLanes(__m128 x) : v(x) {}
};
inline FloatLanes operator+(FloatLanes a, FloatLanes b) { return FloatLanes(_mm_add_ps(a.v, b.v)); }
inline FloatLanes operator-(FloatLanes a, FloatLanes b) { return FloatLanes(_mm_sub_ps(a.v, b.v)); }
inline FloatLanes operator*(FloatLanes a, FloatLanes b) { return FloatLanes(_mm_mul_ps(a.v, b.v)); }
inline FloatLanes operator/(FloatLanes a, FloatLanes b) { return FloatLanes(_mm_div_ps(a.v, b.v)); }
inline FloatLanes operator-(FloatLanes a) { return FloatLanes(_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))); }
#endif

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

#if defined(VLX_RENDER_SSE)
// The same blend of colours with the three components in vector lanes: the
// same operations per component, so the same values.
inline Vec3f blend_trilinear(const LatticeCell& c, const Vec3f v[2][2][2]) {
  auto lanes = [](const Vec3f& x) { return _mm_setr_ps(x[0], x[1], x[2], 0.0f); };
  const __m128 fx = _mm_set1_ps(c.f[0]), gx = _mm_set1_ps(1.0f - c.f[0]);
  const __m128 fy = _mm_set1_ps(c.f[1]), gy = _mm_set1_ps(1.0f - c.f[1]);
  const __m128 fz = _mm_set1_ps(c.f[2]), gz = _mm_set1_ps(1.0f - c.f[2]);
  __m128 r[2];
  for (int dz = 0; dz < 2; ++dz) {
    const __m128 a = _mm_add_ps(_mm_mul_ps(lanes(v[dz][0][0]), gx), _mm_mul_ps(lanes(v[dz][0][1]), fx));
    const __m128 b = _mm_add_ps(_mm_mul_ps(lanes(v[dz][1][0]), gx), _mm_mul_ps(lanes(v[dz][1][1]), fx));
    r[dz] = _mm_add_ps(_mm_mul_ps(a, gy), _mm_mul_ps(b, fy));
  }
  alignas(16) float out[4];
  _mm_store_ps(out, _mm_add_ps(_mm_mul_ps(r[0], gz), _mm_mul_ps(r[1], fz)));
  return Vec3f{{out[0], out[1], out[2]}};
}
#endif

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
