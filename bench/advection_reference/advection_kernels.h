#pragma once
// Per-sample building blocks of the advection: grid views, the three
// interpolators, the staggered velocity samplers, the three departure-point
// tracers and the limited MacCormack step. Everything here is VLX_HD so that
// the CPU loops (cpu_advection) and the device kernels (cuda_advection) run
// the very same code per sample.
//
// Index spaces: every grid is sampled in its own index space, sample (i,j,k)
// at the point (i,j,k). Staggers: 0 u faces (x), 1 v faces (y), 2 w faces (z),
// 3 cell centres. Sample (i,j,k) of stagger s lies at (i,j,k) + offset(s)
// relative to the cell centres, offset(s) being -0.5 on axis s (none for 3).
#include <cstddef>
#include <cstdint>

#include "Core/math/grid_view.h"
#include "Core/util/host_device.h"

// Forced inlining of the MacCormack sample into its loop.
#if defined(__CUDACC__)
#define VLX_ADV_INLINE __forceinline__
#elif defined(__GNUC__)
#define VLX_ADV_INLINE inline __attribute__((always_inline))
#else
#define VLX_ADV_INLINE inline
#endif

namespace vlx::advection_reference {

struct Vel3 {
  float x, y, z;
};

// The three face-velocity grids of a staggered velocity field.
struct VelocityView {
  GridView u, v, w;
};

VLX_HD inline float adv_lerp(float a, float b, float t) { return a + (b - a) * t; }

// True for a finite value (false for NaN and both infinities).
VLX_HD inline bool adv_finite(float a) { return a - a == 0.0f; }

// Truncation toward zero of p, clamped to [0, hi] (0 when hi < 0). Safe for
// NaN and infinite p, which a plain int conversion is not.
VLX_HD VLX_ADV_INLINE int adv_base(float p, int hi) {
  // Written as selects: p below 1 or NaN gives 0, p at or above hi gives hi,
  // so the conversion only sees values in [0, hi].
  float q = p >= 1.0f ? p : 0.0f;
  q = q >= float(hi) ? float(hi) : q;
  const int b = int(q);
  return hi <= 0 ? 0 : b;
}

// Clamped cell location along one axis of n samples: p clamped to [0, n-1]
// (NaN becomes 0), base c = trunc(p) clamped to [0, n-2], fraction p - c.
VLX_HD VLX_ADV_INLINE void clamped_cell(float p, int n, int& c, float& f) {
  const float top = float(n - 1);
  if (p > top) p = top;
  if (!(p >= 0.0f)) p = 0.0f;
  // p is finite and in [0, n-1] here, so the conversion is safe.
  int b = int(p);
  b = b < n - 2 ? b : n - 2;
  c = b > 0 ? b : 0;
  f = p - float(c);
}

// Trilinear interpolation from the cell with base corner (x0,y0,z0): along x on
// the four x-edges, then along y, then along z.
VLX_HD VLX_ADV_INLINE float trilerp_cell(const GridView& g, int x0, int y0, int z0, float fx, float fy, float fz) {
  const float* p = g.data + g.index(x0, y0, z0);
  const size_t sy = size_t(g.stride);
  const size_t sz = size_t(g.stride) * size_t(g.ny);
  const float e00 = adv_lerp(p[0], p[1], fx);
  const float e10 = adv_lerp(p[sy], p[sy + 1], fx);
  const float e01 = adv_lerp(p[sz], p[sz + 1], fx);
  const float e11 = adv_lerp(p[sz + sy], p[sz + sy + 1], fx);
  const float g0 = adv_lerp(e00, e10, fy);
  const float g1 = adv_lerp(e01, e11, fy);
  return adv_lerp(g0, g1, fz);
}

// Trilinear read with the position clamped into the grid.
VLX_HD VLX_ADV_INLINE float sample_linear(const GridView& g, float x, float y, float z) {
  int x0, y0, z0;
  float fx, fy, fz;
  clamped_cell(x, g.nx, x0, fx);
  clamped_cell(y, g.ny, y0, fy);
  clamped_cell(z, g.nz, z0, fz);
  return trilerp_cell(g, x0, y0, z0, fx, fy, fz);
}

// One x-edge of the zero-ignoring interpolation: edge value and edge weight.
VLX_HD inline void nonzero_edge(float a, float b, float fx, float& value, float& weight) {
  const bool an = !(a == 0.0f);
  const bool bn = !(b == 0.0f);
  if (an && bn) {
    value = a + (b - a) * fx;
    weight = 1.0f;
  } else if (an) {
    value = a - a * fx;
    weight = 1.0f - fx;
  } else if (bn) {
    value = b * fx;
    weight = fx;
  } else {
    value = 0.0f;
    weight = 0.0f;
  }
}

// Trilinear interpolation over the non-zero corners only, renormalised by the
// interpolated weight of those corners; 0 when no corner counts. `base` is
// the element index of the cell's base corner.
VLX_HD inline float sample_linear_nonzero(const GridView& g, size_t base, float fx, float fy, float fz) {
  const float* p = g.data + base;
  const size_t sy = size_t(g.stride);
  const size_t sz = size_t(g.stride) * size_t(g.ny);
  float v00, w00, v10, w10, v01, w01, v11, w11;
  nonzero_edge(p[0], p[1], fx, v00, w00);
  nonzero_edge(p[sy], p[sy + 1], fx, v10, w10);
  nonzero_edge(p[sz], p[sz + 1], fx, v01, w01);
  nonzero_edge(p[sz + sy], p[sz + sy + 1], fx, v11, w11);
  const float V = adv_lerp(adv_lerp(v00, v10, fy), adv_lerp(v01, v11, fy), fz);
  const float W = adv_lerp(adv_lerp(w00, w10, fy), adv_lerp(w01, w11, fy), fz);
  return W > 0.0f ? V / W : 0.0f;
}

// Clamped cell location in front of sample_linear_nonzero.
VLX_HD inline float sample_linear_nonzero_at(const GridView& g, float x, float y, float z) {
  int x0, y0, z0;
  float fx, fy, fz;
  clamped_cell(x, g.nx, x0, fx);
  clamped_cell(y, g.ny, y0, fy);
  clamped_cell(z, g.nz, z0, fz);
  return sample_linear_nonzero(g, g.index(x0, y0, z0), fx, fy, fz);
}

// Per-lane operations of the branch-free fits below, for one float (here)
// or a vector of floats (specialised by the CPU loops): every lane of a
// vector runs the very same float operations as the float form.
template <class T>
struct LaneOps;
template <>
struct LaneOps<float> {
  VLX_HD static float splat(float x) { return x; }
  VLX_HD static bool lt(float a, float b) { return a < b; }
  VLX_HD static bool gt(float a, float b) { return a > b; }
  VLX_HD static bool any(bool a, bool b) { return a || b; }
  VLX_HD static bool and_not(bool a, bool b) { return !a && b; }  // b and not a
  VLX_HD static float keep(bool m, float x) { return m ? x : 0.0f; }
  VLX_HD static float select(bool m, float a, float b) { return m ? a : b; }
  VLX_HD static float min(float a, float b) { return a < b ? a : b; }
  VLX_HD static float max(float a, float b) { return a > b ? a : b; }
};

// Monotone cubic Hermite piece between f1 and f2 with limited central slopes,
// falling back to the linear value where the cubic leaves [f1, f2]. Written
// without branches over T, a float or a vector of floats, so the CPU can fit
// four rows at once and still get the device's results bit for bit.
template <class T>
VLX_HD inline T monotone_cubic_fit(T f0, T f1, T f2, T f3, T t) {
  using L = LaneOps<T>;
  const T zero = L::splat(0.0f), half = L::splat(0.5f), two = L::splat(2.0f), three = L::splat(3.0f);
  const T delta = f2 - f1;
  T d1 = (f2 - f0) * half;
  T d2 = (f3 - f1) * half;
  // A slope against the secant becomes 0; both do when the secant is 0 or NaN.
  const auto up = L::gt(delta, zero);
  const auto down = L::lt(delta, zero);
  d1 = L::keep(L::any(L::and_not(L::lt(d1, zero), up), L::and_not(L::gt(d1, zero), down)), d1);
  d2 = L::keep(L::any(L::and_not(L::lt(d2, zero), up), L::and_not(L::gt(d2, zero), down)), d2);
  const T p = (((d2 + d1 - two * delta) * t + (three * delta - two * d1 - d2)) * t + d1) * t + f1;
  const T lo = L::min(f1, f2);  // f1 < f2 ? f1 : f2
  const T hi = L::max(f2, f1);  // f1 < f2 ? f2 : f1
  return L::select(L::any(L::lt(p, lo), L::gt(p, hi)), f1 + delta * t, p);
}

VLX_HD inline float monotone_cubic_1d(float f0, float f1, float f2, float f3, float t) {
  return monotone_cubic_fit<float>(f0, f1, f2, f3, t);
}

// True when the 4x4x4 neighbourhood of the point exists: trunc(x) in
// [1, n-3] on every axis, i.e. 1 <= x < n-2 (NaN fails).
VLX_HD inline bool cubic_inside(const GridView& g, float x, float y, float z) {
  return x >= 1.0f && x < float(g.nx - 2) && y >= 1.0f && y < float(g.ny - 2) && z >= 1.0f && z < float(g.nz - 2);
}

// Tricubic monotone interpolation; trilinear (clamped) wherever the 4x4x4
// neighbourhood does not exist.
VLX_HD inline float sample_monotone_cubic(const GridView& g, float x, float y, float z) {
  if (!cubic_inside(g, x, y, z)) return sample_linear(g, x, y, z);
  const int I = int(x), J = int(y), K = int(z);
  const float tx = x - float(I), ty = y - float(J), tz = z - float(K);
  float layer[4];
  for (int c = 0; c < 4; ++c) {
    float rowv[4];
    for (int b = 0; b < 4; ++b) {
      const float* r = g.data + g.index(I - 1, J - 1 + b, K - 1 + c);
      rowv[b] = monotone_cubic_1d(r[0], r[1], r[2], r[3], tx);
    }
    layer[c] = monotone_cubic_1d(rowv[0], rowv[1], rowv[2], rowv[3], ty);
  }
  return monotone_cubic_1d(layer[0], layer[1], layer[2], layer[3], tz);
}

// Samplers as types, so that loops are instantiated per interpolation.
struct LinearSampler {
  VLX_HD static VLX_ADV_INLINE float sample(const GridView& g, float x, float y, float z) {
    return sample_linear(g, x, y, z);
  }
};
struct CubicSampler {
  VLX_HD static float sample(const GridView& g, float x, float y, float z) { return sample_monotone_cubic(g, x, y, z); }
};
struct NonzeroSampler {
  VLX_HD static inline float sample(const GridView& g, float x, float y, float z) {
    return sample_linear_nonzero_at(g, x, y, z);
  }
};

// ---------------------------------------------------------------------------
// Staggered velocity

// The face rows that the velocity at the samples of row (j, k) of a
// stagger-St grid reads, in the order of the terms below.
struct VelocityRows {
  const float* u[2];
  const float* v[4];
  const float* w[4];
};

template <int St>
VLX_HD inline VelocityRows velocity_rows(const VelocityView& vel, int j, int k) {
  const GridView& u = vel.u;
  const GridView& v = vel.v;
  const GridView& w = vel.w;
  VelocityRows r{};
  if constexpr (St == 0) {
    r.u[0] = u.data + u.index(0, j, k);
    r.v[0] = v.data + v.index(0, j, k);
    r.v[1] = v.data + v.index(0, j + 1, k);
    r.w[0] = w.data + w.index(0, j, k);
    r.w[1] = w.data + w.index(0, j, k + 1);
  } else if constexpr (St == 1) {
    r.u[0] = u.data + u.index(0, j, k);
    r.u[1] = u.data + u.index(0, j - 1, k);
    r.v[0] = v.data + v.index(0, j, k);
    r.w[0] = w.data + w.index(0, j, k);
    r.w[1] = w.data + w.index(0, j - 1, k);
    r.w[2] = w.data + w.index(0, j, k + 1);
    r.w[3] = w.data + w.index(0, j - 1, k + 1);
  } else if constexpr (St == 2) {
    r.u[0] = u.data + u.index(0, j, k);
    r.u[1] = u.data + u.index(0, j, k - 1);
    r.v[0] = v.data + v.index(0, j, k);
    r.v[1] = v.data + v.index(0, j, k - 1);
    r.v[2] = v.data + v.index(0, j + 1, k);
    r.v[3] = v.data + v.index(0, j + 1, k - 1);
    r.w[0] = w.data + w.index(0, j, k);
  } else {
    r.u[0] = u.data + u.index(0, j, k);
    r.v[0] = v.data + v.index(0, j, k);
    r.v[1] = v.data + v.index(0, j + 1, k);
    r.w[0] = w.data + w.index(0, j, k);
    r.w[1] = w.data + w.index(0, j, k + 1);
  }
  return r;
}

// Velocity at sample i of the row, taken from the neighbouring faces (no
// interpolation beyond means of two or four, terms summed in this order):
//   St 0: u[i,j,k]; mean of v[i,j,k] v[i-1,j,k] v[i,j+1,k] v[i-1,j+1,k]; w alike
//   St 1: mean of u[i,j,k] u[i,j-1,k] u[i+1,j,k] u[i+1,j-1,k]; v[i,j,k]; mean
//         of w[i,j,k] w[i,j-1,k] w[i,j,k+1] w[i,j-1,k+1]
//   St 2: likewise with k-1; w[i,j,k]
//   St 3: means of the two faces of the cell on each axis.
template <int St>
VLX_HD inline Vel3 velocity_at_row_sample(const VelocityRows& r, int i) {
  Vel3 q;
  if constexpr (St == 0) {
    q.x = r.u[0][i];
    q.y = (r.v[0][i] + r.v[0][i - 1] + r.v[1][i] + r.v[1][i - 1]) * 0.25f;
    q.z = (r.w[0][i] + r.w[0][i - 1] + r.w[1][i] + r.w[1][i - 1]) * 0.25f;
  } else if constexpr (St == 1) {
    q.x = (r.u[0][i] + r.u[1][i] + r.u[0][i + 1] + r.u[1][i + 1]) * 0.25f;
    q.y = r.v[0][i];
    q.z = (r.w[0][i] + r.w[1][i] + r.w[2][i] + r.w[3][i]) * 0.25f;
  } else if constexpr (St == 2) {
    q.x = (r.u[0][i] + r.u[1][i] + r.u[0][i + 1] + r.u[1][i + 1]) * 0.25f;
    q.y = (r.v[0][i] + r.v[1][i] + r.v[2][i] + r.v[3][i]) * 0.25f;
    q.z = r.w[0][i];
  } else {
    q.x = (r.u[0][i] + r.u[0][i + 1]) * 0.5f;
    q.y = (r.v[0][i] + r.v[1][i]) * 0.5f;
    q.z = (r.w[0][i] + r.w[1][i]) * 0.5f;
  }
  return q;
}

// Velocity at the integer sample (i,j,k) of a grid of stagger St.
template <int St>
VLX_HD inline Vel3 velocity_at_sample(const VelocityView& vel, int i, int j, int k) {
  return velocity_at_row_sample<St>(velocity_rows<St>(vel, j, k), i);
}

// The offset along axis A of the samples of stagger St from the cell
// centres: -0.5 on the stagger's own axis (0, 1, 2 for the u, v, w faces),
// none for cell centres and any other value (mac_face_offset per axis).
VLX_HD constexpr float lattice_offset(int st, int a) { return st >= 0 && st < 3 && st == a ? -0.5f : 0.0f; }

// Shift from the index space of stagger St to that of component C along
// axis A: offset(St) - offset(C).
template <int St, int C, int A>
VLX_HD constexpr float stagger_shift() {
  return lattice_offset(St, A) - lattice_offset(C, A);
}

// Trilinear read of a face grid with the fraction left unclamped, so that
// outside the grid the outermost cell is extrapolated linearly.
VLX_HD VLX_ADV_INLINE float sample_extrapolated(const GridView& g, float x, float y, float z) {
  const int x0 = adv_base(x, g.nx - 2), y0 = adv_base(y, g.ny - 2), z0 = adv_base(z, g.nz - 2);
  return trilerp_cell(g, x0, y0, z0, x - float(x0), y - float(y0), z - float(z0));
}

// One velocity component C (0 u, 1 v, 2 w) at a point p of the stagger-St
// index space: extrapolated outside its grid, or with Clamped the point
// clamped into it (NaN to 0).
template <int St, int C, bool Clamped>
VLX_HD inline float sample_face_component(const GridView& g, float x, float y, float z) {
  const float gx = x + stagger_shift<St, C, 0>(), gy = y + stagger_shift<St, C, 1>(),
              gz = z + stagger_shift<St, C, 2>();
  if constexpr (Clamped)
    return sample_linear(g, gx, gy, gz);
  else
    return sample_extrapolated(g, gx, gy, gz);
}

template <int St, bool Clamped>
VLX_HD inline Vel3 sample_face_components(const VelocityView& vel, float x, float y, float z) {
  Vel3 r;
  r.x = sample_face_component<St, 0, Clamped>(vel.u, x, y, z);
  r.y = sample_face_component<St, 1, Clamped>(vel.v, x, y, z);
  r.z = sample_face_component<St, 2, Clamped>(vel.w, x, y, z);
  return r;
}

// Velocity at a point p of the stagger-St index space, unscaled; outside the
// grids the outermost cells are extrapolated.
template <int St>
VLX_HD inline Vel3 sample_face_velocity(const VelocityView& vel, float x, float y, float z) {
  return sample_face_components<St, false>(vel, x, y, z);
}

// The same with the point clamped into each component's grid (NaN to 0).
template <int St>
VLX_HD inline Vel3 sample_face_velocity_clamped(const VelocityView& vel, float x, float y, float z) {
  return sample_face_components<St, true>(vel, x, y, z);
}

// Runtime-stagger forms (stagger outside 0..3 reads as cell centres).
template <bool Clamped>
VLX_HD inline Vel3 sample_face_components(const VelocityView& vel, int stagger, float x, float y, float z) {
  switch (stagger) {
    case 0: return sample_face_components<0, Clamped>(vel, x, y, z);
    case 1: return sample_face_components<1, Clamped>(vel, x, y, z);
    case 2: return sample_face_components<2, Clamped>(vel, x, y, z);
    default: return sample_face_components<3, Clamped>(vel, x, y, z);
  }
}
VLX_HD inline Vel3 sample_face_velocity(const VelocityView& vel, int stagger, float x, float y, float z) {
  return sample_face_components<false>(vel, stagger, x, y, z);
}
VLX_HD inline Vel3 sample_face_velocity_clamped(const VelocityView& vel, int stagger, float x, float y, float z) {
  return sample_face_components<true>(vel, stagger, x, y, z);
}

// ---------------------------------------------------------------------------
// Tracers. Each is built once per call: the velocity, the step scale
// s = float(dt)/float(dx) (dt negated for the backward direction) and the
// dimensions of the advected grid. trace<St>(i,j,k, x,y,z) writes the
// departure point of sample (i,j,k) of a stagger-St grid.

struct EulerTracer {
  VelocityView vel;
  float s = 0.0f;
  int nx = 0, ny = 0, nz = 0;

  template <int St>
  VLX_HD inline void trace(int i, int j, int k, float& x, float& y, float& z) const {
    const Vel3 V = velocity_at_sample<St>(vel, i, j, k);
    x = float(i) - V.x * s;
    y = float(j) - V.y * s;
    z = float(k) - V.z * s;
  }
};

struct RK2Tracer {
  VelocityView vel;
  float s = 0.0f;
  int nx = 0, ny = 0, nz = 0;

  // The rest of the trace once the Euler step d0 = s * V of the sample is known.
  template <int St>
  VLX_HD inline void finish(int i, int j, int k, float dx, float dy, float dz, float& x, float& y, float& z) const {
    const float mx = float(i) - 0.5f * dx;
    const float my = float(j) - 0.5f * dy;
    const float mz = float(k) - 0.5f * dz;
    // A midpoint outside the band, or not finite, keeps the Euler step.
    if (mx >= 1.0f && mx <= float(nx - 2) && my >= 1.0f && my <= float(ny - 2) && mz >= 1.0f &&
        mz <= float(nz - 2)) {
      const Vel3 M = sample_face_velocity<St>(vel, mx, my, mz);
      dx = s * M.x;
      dy = s * M.y;
      dz = s * M.z;
    }
    x = float(i) - dx;
    y = float(j) - dy;
    z = float(k) - dz;
  }

  template <int St>
  VLX_HD void trace(int i, int j, int k, float& x, float& y, float& z) const {
    const Vel3 V = velocity_at_sample<St>(vel, i, j, k);
    finish<St>(i, j, k, V.x * s, V.y * s, V.z * s, x, y, z);
  }
};

// Third-order SSP Runge-Kutta with step halving. The work of one trace is
// bounded: at most 30 rejections (the 31st ends the trace where it is), at
// most max_attempts attempts in all (the rest of the step is then covered in
// one explicit step), and a position that stops being finite ends the trace
// at once (callers treat such a point as outside the grid).
struct AdaptiveTracer {
  static constexpr int max_rejections = 30;
  static constexpr int max_attempts = 256;

  VelocityView vel;
  float s = 0.0f;
  int nx = 0, ny = 0, nz = 0;
  double h = 0.0;          // signed step: -(dt/dx), dt negated backward
  float parameter = 0.0f;  // carried for the device kernels; unused here

  template <int St>
  VLX_HD void trace(int i, int j, int k, float& ox, float& oy, float& oz) const {
    float x = float(i), y = float(j), z = float(k);
    float hs = float(h);
    int done = 0, planned = 1, rejections = 0, attempts = 0;
    Vel3 k1 = velocity_at_sample<St>(vel, i, j, k);
    for (;;) {
      if (done > 0) k1 = sample_face_velocity_clamped<St>(vel, x, y, z);
      if (++attempts > max_attempts) {
        const float rest = hs * float(planned - done);
        x = x + rest * k1.x;
        y = y + rest * k1.y;
        z = z + rest * k1.z;
        break;
      }
      const Vel3 k2 = sample_face_velocity_clamped<St>(vel, x + hs * k1.x, y + hs * k1.y, z + hs * k1.z);
      const float h4 = hs / 4.0f;
      const Vel3 k3 = sample_face_velocity_clamped<St>(vel, x + h4 * (k1.x + k2.x), y + h4 * (k1.y + k2.y),
                                                       z + h4 * (k1.z + k2.z));
      const float h6 = hs / 6.0f;
      const float h2 = hs / 2.0f;
      const float dx = h6 * (k1.x + k2.x + 4.0f * k3.x);
      const float dy = h6 * (k1.y + k2.y + 4.0f * k3.y);
      const float dz = h6 * (k1.z + k2.z + 4.0f * k3.z);
      float e = dx - h2 * (k1.x + k2.x);
      e = e < 0.0f ? -e : e;
      float ey = dy - h2 * (k1.y + k2.y);
      ey = ey < 0.0f ? -ey : ey;
      float ez = dz - h2 * (k1.z + k2.z);
      ez = ez < 0.0f ? -ez : ez;
      if (ey > e) e = ey;
      if (ez > e) e = ez;
      if (e > 0.5f) {
        if (++rejections > max_rejections) break;
        hs *= 0.5f;
        done *= 2;
        planned *= 2;
        continue;
      }
      x = x + dx;
      y = y + dy;
      z = z + dz;
      ++done;
      if (!(adv_finite(x) && adv_finite(y) && adv_finite(z))) break;
      if (done >= planned) break;
    }
    ox = x;
    oy = y;
    oz = z;
  }
};

// A tracer bound to a stagger at compile time: one departure-point source.
template <class Tracer, int St>
struct TracerSource {
  Tracer tracer;
  VLX_HD inline void operator()(int i, int j, int k, float& x, float& y, float& z) const {
    tracer.template trace<St>(i, j, k, x, y, z);
  }
};

// Departure points read from three cache grids (indexed through the x cache).
struct CachedSource {
  GridView cx, cy, cz;
  VLX_HD inline void operator()(int i, int j, int k, float& x, float& y, float& z) const {
    const size_t n = cx.index(i, j, k);
    x = cx.data[n];
    y = cy.data[n];
    z = cz.data[n];
  }
};

// A tracer with the stagger chosen at run time, as the device kernels take it.
template <class Tracer>
struct CombinedTracer {
  Tracer tracer;
  int stagger = 3;
  VLX_HD void operator()(int i, int j, int k, float& x, float& y, float& z) const {
    switch (stagger) {
      case 0: tracer.template trace<0>(i, j, k, x, y, z); break;
      case 1: tracer.template trace<1>(i, j, k, x, y, z); break;
      case 2: tracer.template trace<2>(i, j, k, x, y, z); break;
      default: tracer.template trace<3>(i, j, k, x, y, z); break;
    }
  }
};

// ---------------------------------------------------------------------------
// MacCormack

// Inside the band [1, n-2] of an axis; NaN and infinities are outside.
VLX_HD inline bool in_band(float p, int n) { return p >= 1.0f && p <= float(n - 2); }

// The limiter of the MacCormack value of a sample whose forward value is f,
// source value c and forward departure point P, once fwd sampled at its
// backward departure point (back) is known: f corrected by half the error
// of the round trip, unless the result leaves the range of the source cell
// the forward step read from.
VLX_HD VLX_ADV_INLINE float maccormack_limited(const GridView& src, float f, float c, float px, float py, float pz,
                                               float back) {
  const float r = (back - c) * (-0.5f) + f;
  const int dx = adv_base(px, src.nx - 2), dy = adv_base(py, src.ny - 2), dz = adv_base(pz, src.nz - 2);
  const float* p = src.data + src.index(dx, dy, dz);
  const size_t sy = size_t(src.stride);
  const size_t sz = size_t(src.stride) * size_t(src.ny);
  const float c8[8] = {p[0], p[1], p[sy], p[sy + 1], p[sz], p[sz + 1], p[sz + sy], p[sz + sy + 1]};
  float lo = c8[0], hi = c8[0];
  for (int q = 1; q < 8; ++q) {
    lo = c8[q] < lo ? c8[q] : lo;
    hi = c8[q] > hi ? c8[q] : hi;
  }
  if (r < lo || r > hi) return f;
  return r;
}

// The MacCormack value once the backward departure point Q is known: f where
// Q leaves the band, else the limited correction with fwd sampled at Q.
template <class Sampler>
VLX_HD VLX_ADV_INLINE float maccormack_corrected(const GridView& src, const GridView& fwd, float f, float c, float px,
                                                 float py, float pz, float qx, float qy, float qz) {
  if (!(in_band(qx, fwd.nx) && in_band(qy, fwd.ny) && in_band(qz, fwd.nz))) return f;
  return maccormack_limited(src, f, c, px, py, pz, Sampler::sample(fwd, qx, qy, qz));
}

// P inside the band [1, n-2] of every axis of the grid.
VLX_HD inline bool departure_in_band(const GridView& g, float x, float y, float z) {
  return in_band(x, g.nx) && in_band(y, g.ny) && in_band(z, g.nz);
}

// Limited MacCormack value of sample (i,j,k); fwd keeps its value where a
// departure point leaves the band.
template <class Sampler, class PSource, class QSource>
VLX_HD VLX_ADV_INLINE float maccormack_value(const GridView& src, const GridView& fwd, const PSource& ps,
                                             const QSource& qs, int i, int j, int k) {
  const float f = fwd.data[fwd.index(i, j, k)];
  float px, py, pz;
  ps(i, j, k, px, py, pz);
  if (!departure_in_band(fwd, px, py, pz)) return f;
  float qx, qy, qz;
  qs(i, j, k, qx, qy, qz);
  return maccormack_corrected<Sampler>(src, fwd, f, src.data[src.index(i, j, k)], px, py, pz, qx, qy, qz);
}

}  // namespace vlx::advection_reference
