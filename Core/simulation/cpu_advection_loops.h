#pragma once
// CPU loops of the advection, generic over the departure-point source and the
// sampler (per-sample code in advection_kernels.h). Each selector is resolved
// once per call by with_sampler and with_tracer_sources, so the loops carry
// no branch on it.
//
// The loops walk a grid row by row in tiles of samples: the departure points
// of a tile are made first (a vector loop for the cached points and the Euler
// step, which read the velocity rows straight), then sampled. Every value is
// the one the per-sample code of the device kernels computes.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Core/math/field.h"
#include "Core/simulation/advection_kernels.h"
#include "Core/simulation/cpu_advection_cubic.h"
#include "Core/simulation/cpu_advection_limiter.h"
#include "Core/simulation/cpu_advection_rk2.h"
#include "Core/util/parallel.h"

#if defined(__SSE2__) && defined(__GNUC__)
#include <xmmintrin.h>
#define VLX_ADV_SSE 1
#endif

namespace vlx {

inline GridView grid_view(const FieldT<float>& f) { return GridView{f.data(), f.nx(), f.ny(), f.nz(), f.stride()}; }

// Builds the tracer of one call: step scale s = float(dt)/float(dx) with dt
// negated for the backward direction; dims of the advected grid.
template <class Tracer>
Tracer make_tracer(const VelocityView& vel, double dt, double dx, double parameter, bool forward,
                   const VectorT<int, 3>& dims) {
  Tracer t;
  t.vel = vel;
  const double sdt = forward ? dt : -dt;
  t.s = float(sdt) / float(dx);
  t.nx = dims[0];
  t.ny = dims[1];
  t.nz = dims[2];
  if constexpr (std::is_same_v<Tracer, AdaptiveTracer>) {
    t.h = -(sdt / dx);
    t.parameter = float(parameter);
  }
  (void)parameter;
  return t;
}

// The departure-point tracing of one call: the tracer selector (0 Euler,
// 1 RK2, 2 adaptive), the stagger (0..3), the velocity, the step and the
// dimensions of the advected grid.
struct TracerSettings {
  int tracer;
  int stagger;
  VelocityView vel;
  double dt, dx, parameter;
  VectorT<int, 3> dims;
};

// Calls f with one departure-point source per direction given (true
// forward, false backward), each the settings' tracer made for its direction
// and bound to their stagger, all of one type. False (f not called) when
// either selector is out of range.
template <class F, class... Forward>
bool with_tracer_sources(const TracerSettings& t, F&& f, Forward... forward) {
  static_assert(sizeof...(Forward) > 0 && (std::is_same_v<Forward, bool> && ...), "directions are given as bool");
  auto bind = [&](auto proto) -> bool {
    using T = decltype(proto);
    auto call = [&](auto stagger) {
      f(TracerSource<T, decltype(stagger)::value>{make_tracer<T>(t.vel, t.dt, t.dx, t.parameter, forward, t.dims)}...);
      return true;
    };
    switch (t.stagger) {
      case 0: return call(std::integral_constant<int, 0>{});
      case 1: return call(std::integral_constant<int, 1>{});
      case 2: return call(std::integral_constant<int, 2>{});
      case 3: return call(std::integral_constant<int, 3>{});
      default: return false;
    }
  };
  switch (t.tracer) {
    case 0: return bind(EulerTracer{});
    case 1: return bind(RK2Tracer{});
    case 2: return bind(AdaptiveTracer{});
    default: return false;
  }
}

// Calls f(sampler) with the sampler of interpolation selector
// `interpolation` (0 trilinear, 1 monotone cubic, 2 trilinear over the
// non-zero samples). False (f not called) when it is out of range.
template <class F>
bool with_sampler(int interpolation, F&& f) {
  switch (interpolation) {
    case 0: f(LinearSampler{}); return true;
    case 1: f(CubicSampler{}); return true;
    case 2: f(NonzeroSampler{}); return true;
    default: return false;
  }
}

// The sampler of the MacCormack correction after a step of sampler S: the
// zero-ignoring interpolation is corrected trilinearly, as on the device.
template <class S>
struct correction_sampler {
  using type = S;
};
template <>
struct correction_sampler<NonzeroSampler> {
  using type = LinearSampler;
};

// ---------------------------------------------------------------------------
// Departure points of a tile: samples i0 .. i0+n-1 of row (j, k) into
// x[t], y[t], z[t] (t = i - i0), n at most kAdvectionTile.

inline constexpr int kAdvectionTile = 128;
static_assert(kAdvectionTile <= kCubicTileMax, "a tile is sampled by the cubic tile sampler whole");

// Work of one sample in the units of the parallel loops' grain.
inline constexpr long kAdvectionCellGrain = kCellGrain / 4;

// Sources traced a whole tile at a time, even where a point may go unused:
// the cached points, Euler and RK2. The adaptive tracer, whose work per
// point varies most, is traced point by point and only where needed.
template <class Source>
struct tile_rows : std::false_type {};
template <>
struct tile_rows<CachedSource> : std::true_type {};
template <int St>
struct tile_rows<TracerSource<EulerTracer, St>> : std::true_type {};
template <int St>
struct tile_rows<TracerSource<RK2Tracer, St>> : std::true_type {};

inline void source_rows(const CachedSource& c, int j, int k, int i0, int n, float* x, float* y, float* z) {
  const size_t b = c.cx.index(i0, j, k);
  std::memcpy(x, c.cx.data + b, sizeof(float) * size_t(n));
  std::memcpy(y, c.cy.data + b, sizeof(float) * size_t(n));
  std::memcpy(z, c.cz.data + b, sizeof(float) * size_t(n));
}

template <int St>
void source_rows(const TracerSource<EulerTracer, St>& src, int j, int k, int i0, int n, float* __restrict x,
                 float* __restrict y, float* __restrict z) {
  const EulerTracer& e = src.tracer;
  const VelocityRows r = velocity_rows<St>(e.vel, j, k);
  const float s = e.s;
#pragma omp simd
  for (int t = 0; t < n; ++t) {
    const int i = i0 + t;
    const Vel3 V = velocity_at_row_sample<St>(r, i);
    x[t] = float(i) - V.x * s;
    y[t] = float(j) - V.y * s;
    z[t] = float(k) - V.z * s;
  }
}

template <int St>
void source_rows(const TracerSource<RK2Tracer, St>& src, int j, int k, int i0, int n, float* __restrict x,
                 float* __restrict y, float* __restrict z);

template <class Source>
void source_rows(const Source& src, int j, int k, int i0, int n, float* x, float* y, float* z) {
  for (int t = 0; t < n; ++t) src(i0 + t, j, k, x[t], y[t], z[t]);
}

// Both directions of the Euler step share the velocity of the sample.
template <int St>
void source_rows_pair(const TracerSource<EulerTracer, St>& fw, const TracerSource<EulerTracer, St>& bw, int j, int k,
                      int i0, int n, float* __restrict px, float* __restrict py, float* __restrict pz,
                      float* __restrict qx, float* __restrict qy, float* __restrict qz) {
  const VelocityRows r = velocity_rows<St>(fw.tracer.vel, j, k);
  const float s = fw.tracer.s, sb = bw.tracer.s;
#pragma omp simd
  for (int t = 0; t < n; ++t) {
    const int i = i0 + t;
    const Vel3 V = velocity_at_row_sample<St>(r, i);
    px[t] = float(i) - V.x * s;
    py[t] = float(j) - V.y * s;
    pz[t] = float(k) - V.z * s;
    qx[t] = float(i) - V.x * sb;
    qy[t] = float(j) - V.y * sb;
    qz[t] = float(k) - V.z * sb;
  }
}

template <class PS, class QS>
void source_rows_pair(const PS& ps, const QS& qs, int j, int k, int i0, int n, float* px, float* py, float* pz,
                      float* qx, float* qy, float* qz) {
  source_rows(ps, j, k, i0, n, px, py, pz);
  source_rows(qs, j, k, i0, n, qx, qy, qz);
}

// ---------------------------------------------------------------------------
// Monotone cubic sampling, four rows of the neighbourhood per vector. The
// same fits in the same order as sample_monotone_cubic, so the same values.

#if defined(VLX_ADV_SSE)
// Four floats as one value of the fits (and four comparison results as its
// mask).
struct F4 {
  __m128 v;
};
inline F4 operator+(F4 a, F4 b) { return F4{_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return F4{_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return F4{_mm_mul_ps(a.v, b.v)}; }

template <>
struct LaneOps<F4> {
  static F4 splat(float x) { return F4{_mm_set1_ps(x)}; }
  static F4 lt(F4 a, F4 b) { return F4{_mm_cmplt_ps(a.v, b.v)}; }
  static F4 gt(F4 a, F4 b) { return F4{_mm_cmpgt_ps(a.v, b.v)}; }
  static F4 any(F4 a, F4 b) { return F4{_mm_or_ps(a.v, b.v)}; }
  static F4 and_not(F4 a, F4 b) { return F4{_mm_andnot_ps(a.v, b.v)}; }
  static F4 keep(F4 m, F4 x) { return F4{_mm_and_ps(m.v, x.v)}; }
  static F4 select(F4 m, F4 a, F4 b) { return F4{_mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v))}; }
  static F4 min(F4 a, F4 b) { return F4{_mm_min_ps(a.v, b.v)}; }  // a < b ? a : b
  static F4 max(F4 a, F4 b) { return F4{_mm_max_ps(a.v, b.v)}; }  // a > b ? a : b
};

// The x-fits of the four rows J-1 .. J+2 of one layer (rows from `r`, `sy`
// floats apart): one value per row.
inline __m128 cubic_layer_rows(const float* r, size_t sy, __m128 tx) {
  __m128 a = _mm_loadu_ps(r);
  __m128 b = _mm_loadu_ps(r + sy);
  __m128 c = _mm_loadu_ps(r + 2 * sy);
  __m128 d = _mm_loadu_ps(r + 3 * sy);
  _MM_TRANSPOSE4_PS(a, b, c, d);  // a: the samples I-1 of the four rows, ...
  return monotone_cubic_fit<F4>(F4{a}, F4{b}, F4{c}, F4{d}, F4{tx}).v;
}
#endif

inline float sample_monotone_cubic_rows(const GridView& g, float x, float y, float z) {
#if defined(VLX_ADV_SSE)
  if (!cubic_inside(g, x, y, z)) return sample_linear(g, x, y, z);
  const int I = int(x), J = int(y), K = int(z);
  const float tx = x - float(I), ty = y - float(J), tz = z - float(K);
  const size_t sy = size_t(g.stride);
  const size_t sz = size_t(g.stride) * size_t(g.ny);
  const float* base = g.data + g.index(I - 1, J - 1, K - 1);
  const __m128 vtx = _mm_set1_ps(tx);
  __m128 l0 = cubic_layer_rows(base, sy, vtx);
  __m128 l1 = cubic_layer_rows(base + sz, sy, vtx);
  __m128 l2 = cubic_layer_rows(base + 2 * sz, sy, vtx);
  __m128 l3 = cubic_layer_rows(base + 3 * sz, sy, vtx);
  _MM_TRANSPOSE4_PS(l0, l1, l2, l3);  // l0: row J-1 of the four layers, ...
  const __m128 layers = monotone_cubic_fit<F4>(F4{l0}, F4{l1}, F4{l2}, F4{l3}, F4{_mm_set1_ps(ty)}).v;
  // The z-fit of the four layer values, in vector lanes too (no branches).
  const F4 z0{_mm_shuffle_ps(layers, layers, _MM_SHUFFLE(0, 0, 0, 0))};
  const F4 z1{_mm_shuffle_ps(layers, layers, _MM_SHUFFLE(1, 1, 1, 1))};
  const F4 z2{_mm_shuffle_ps(layers, layers, _MM_SHUFFLE(2, 2, 2, 2))};
  const F4 z3{_mm_shuffle_ps(layers, layers, _MM_SHUFFLE(3, 3, 3, 3))};
  return _mm_cvtss_f32(monotone_cubic_fit<F4>(z0, z1, z2, z3, F4{_mm_set1_ps(tz)}).v);
#else
  return sample_monotone_cubic(g, x, y, z);
#endif
}

struct CubicRowsSampler {
  static inline float sample(const GridView& g, float x, float y, float z) {
    return sample_monotone_cubic_rows(g, x, y, z);
  }
};

// The sampler a CPU loop runs for a per-sample sampler type.
template <class Sampler>
struct cpu_sampler {
  using type = Sampler;
};
template <>
struct cpu_sampler<CubicSampler> {
  using type = CubicRowsSampler;
};

// ---------------------------------------------------------------------------
// Trilinear sampling of a tile of points, four points per vector: the cell
// location of sample_linear (Clamped) or of sample_extrapolated (base clamped
// to [0, n-2], fraction left free), then the same lerps in the same order.

#if defined(VLX_ADV_SSE)
VLX_ADV_INLINE __m128i adv_min_epi32(__m128i a, __m128i b) {
  const __m128i gt = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(gt, b), _mm_andnot_si128(gt, a));
}
VLX_ADV_INLINE __m128i adv_max_epi32(__m128i a, __m128i b) {
  const __m128i lt = _mm_cmplt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(lt, b), _mm_andnot_si128(lt, a));
}

// The constants of the cell location along one axis of n samples, made
// once per tile: with Clamped those of clamped_cell, else of adv_base with
// hi = n-2.
template <bool Clamped>
struct Axis4 {
  __m128 top;   // n-1 (Clamped) or hi
  __m128i lim;  // n-2
  bool flat;    // hi <= 0 (adv_base gives 0)
  explicit Axis4(int n)
      : top(_mm_set1_ps(float(Clamped ? n - 1 : n - 2))), lim(_mm_set1_epi32(n - 2)), flat(n - 2 <= 0) {}
};

// Base and fraction of four coordinates along an axis.
template <bool Clamped>
VLX_ADV_INLINE void cell4(__m128 p, const Axis4<Clamped>& a, __m128i& base, __m128& frac) {
  if constexpr (Clamped) {
    // clamped_cell: p > n-1 becomes n-1 (NaN stays), !(p >= 0) becomes +0.
    p = _mm_min_ps(a.top, p);
    p = _mm_and_ps(_mm_cmpge_ps(p, _mm_setzero_ps()), p);
    __m128i b = _mm_cvttps_epi32(p);
    b = adv_max_epi32(adv_min_epi32(b, a.lim), _mm_setzero_si128());
    base = b;
    frac = _mm_sub_ps(p, _mm_cvtepi32_ps(b));
  } else {
    // adv_base: below 1 or NaN gives 0, at or above hi gives hi.
    __m128 q = _mm_and_ps(_mm_cmpge_ps(p, _mm_set1_ps(1.0f)), p);
    const __m128 top = _mm_cmpge_ps(q, a.top);
    q = _mm_or_ps(_mm_and_ps(top, a.top), _mm_andnot_ps(top, q));
    __m128i b = _mm_cvttps_epi32(q);
    if (a.flat) b = _mm_setzero_si128();
    base = b;
    frac = _mm_sub_ps(p, _mm_cvtepi32_ps(b));
  }
}

// Low 32 bits of the lane products a * b (non-negative lanes), in SSE2.
VLX_ADV_INLINE __m128i adv_mullo_epi32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// A grid as the four-point samplers read it.
template <bool Clamped>
struct Grid4 {
  const float* data;
  size_t stride, ny, sy, sz;
  Axis4<Clamped> x, y, z;
  // Every element index fits 31 bits: the corner offsets are made in
  // vector lanes.
  bool narrow;
  __m128i vsy, vsz;
  explicit Grid4(const GridView& g)
      : data(g.data),
        stride(size_t(g.stride)),
        ny(size_t(g.ny)),
        sy(size_t(g.stride)),
        sz(size_t(g.stride) * size_t(g.ny)),
        x(g.nx),
        y(g.ny),
        z(g.nz),
        narrow(size_t(g.stride) * size_t(g.ny) * size_t(g.nz) <= size_t(0x7fffffff)),
        vsy(_mm_set1_epi32(int(narrow ? sy : 0))),
        vsz(_mm_set1_epi32(int(narrow ? sz : 0))) {}

  // Pointers to the base corners of four cells (element i + stride*(j + ny*k);
  // the bases lie inside the grid).
  VLX_ADV_INLINE void corners(__m128i bx, __m128i by, __m128i bz, const float** p) const {
    if (narrow) {
      const __m128i idx = _mm_add_epi32(bx, _mm_add_epi32(adv_mullo_epi32(by, vsy), adv_mullo_epi32(bz, vsz)));
      p[0] = data + size_t(unsigned(_mm_cvtsi128_si32(idx)));
      p[1] = data + size_t(unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(idx, _MM_SHUFFLE(1, 1, 1, 1)))));
      p[2] = data + size_t(unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(idx, _MM_SHUFFLE(2, 2, 2, 2)))));
      p[3] = data + size_t(unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(idx, _MM_SHUFFLE(3, 3, 3, 3)))));
      return;
    }
    alignas(16) int ix[4], iy[4], iz[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(ix), bx);
    _mm_store_si128(reinterpret_cast<__m128i*>(iy), by);
    _mm_store_si128(reinterpret_cast<__m128i*>(iz), bz);
    for (int l = 0; l < 4; ++l) p[l] = data + (size_t(ix[l]) + stride * (size_t(iy[l]) + ny * size_t(iz[l])));
  }
};

VLX_ADV_INLINE __m128 lerp4(__m128 a, __m128 b, __m128 t) { return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)); }

// The x-pairs (a, b) at offset `off` of four cells: a of the four, b of the four.
VLX_ADV_INLINE void pairs4(const float* const* p, size_t off, __m128& a, __m128& b) {
  __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p[0] + off));
  lo = _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(p[1] + off));
  __m128 hi = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p[2] + off));
  hi = _mm_loadh_pi(hi, reinterpret_cast<const __m64*>(p[3] + off));
  a = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  b = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

// The trilinear values of four cells located by cell4.
template <bool Clamped>
VLX_ADV_INLINE __m128 trilinear4_cells(const Grid4<Clamped>& g, __m128i bx, __m128i by, __m128i bz, __m128 fx,
                                       __m128 fy, __m128 fz) {
  const float* p[4];
  g.corners(bx, by, bz, p);
  const size_t sy = g.sy, sz = g.sz;
  __m128 a, b;
  pairs4(p, 0, a, b);
  const __m128 e00 = lerp4(a, b, fx);
  pairs4(p, sy, a, b);
  const __m128 e10 = lerp4(a, b, fx);
  pairs4(p, sz, a, b);
  const __m128 e01 = lerp4(a, b, fx);
  pairs4(p, sz + sy, a, b);
  const __m128 e11 = lerp4(a, b, fx);
  return lerp4(lerp4(e00, e10, fy), lerp4(e01, e11, fy), fz);
}

template <bool Clamped>
VLX_ADV_INLINE __m128 trilinear4(const Grid4<Clamped>& g, __m128 x, __m128 y, __m128 z) {
  __m128i bx, by, bz;
  __m128 fx, fy, fz;
  cell4<Clamped>(x, g.x, bx, fx);
  cell4<Clamped>(y, g.y, by, fy);
  cell4<Clamped>(z, g.z, bz, fz);
  return trilinear4_cells<Clamped>(g, bx, by, bz, fx, fy, fz);
}
#endif

// out[t] = trilinear sample of g at (x[t], y[t], z[t]), t < n; with Clamped
// the value of sample_linear, else of sample_extrapolated.
template <bool Clamped>
inline void trilinear_tile(const GridView& g, const float* x, const float* y, const float* z, int n, float* out) {
  int t = 0;
#if defined(VLX_ADV_SSE)
  if (n >= 4) {
    const Grid4<Clamped> g4(g);
    for (; t + 4 <= n; t += 4)
      _mm_storeu_ps(out + t, trilinear4<Clamped>(g4, _mm_loadu_ps(x + t), _mm_loadu_ps(y + t), _mm_loadu_ps(z + t)));
  }
#endif
  for (; t < n; ++t)
    out[t] = Clamped ? sample_linear(g, x[t], y[t], z[t]) : sample_extrapolated(g, x[t], y[t], z[t]);
}

// The face velocity (sample_face_velocity) at the points (mx[t], my[t],
// mz[t]) of the stagger-St index space, t < n, into u[t], v[t], w[t]. Along
// an axis A the two components other than A are read at the same coordinate
// from grids of the same size, so the cell location along A is made twice,
// not three times (face grids that do not fit each other are read per
// component).
template <int St>
VLX_ADV_INLINE void face_velocity_tile(const VelocityView& vel, const float* mx, const float* my, const float* mz, int n,
                                       float* u, float* v, float* w) {
  int t = 0;
#if defined(VLX_ADV_SSE)
  const bool fitting = vel.v.nx == vel.w.nx && vel.u.ny == vel.w.ny && vel.u.nz == vel.v.nz;
  if (n >= 4 && fitting) {
    const Grid4<false> gu(vel.u), gv(vel.v), gw(vel.w);
    // Shift along axis A of component C's index space, as a vector.
    auto shift = [](auto c, auto a) {
      return _mm_set1_ps(stagger_shift<St, decltype(c)::value, decltype(a)::value>());
    };
    using I0 = std::integral_constant<int, 0>;
    using I1 = std::integral_constant<int, 1>;
    using I2 = std::integral_constant<int, 2>;
    const __m128 sx_own = shift(I0{}, I0{}), sx_other = shift(I1{}, I0{});
    const __m128 sy_own = shift(I1{}, I1{}), sy_other = shift(I0{}, I1{});
    const __m128 sz_own = shift(I2{}, I2{}), sz_other = shift(I0{}, I2{});
    for (; t + 4 <= n; t += 4) {
      const __m128 x = _mm_loadu_ps(mx + t), y = _mm_loadu_ps(my + t), z = _mm_loadu_ps(mz + t);
      // "own": the component of the axis itself; "other": the two others.
      __m128i bx_own, bx_other, by_own, by_other, bz_own, bz_other;
      __m128 fx_own, fx_other, fy_own, fy_other, fz_own, fz_other;
      cell4<false>(_mm_add_ps(x, sx_own), gu.x, bx_own, fx_own);
      cell4<false>(_mm_add_ps(x, sx_other), gv.x, bx_other, fx_other);
      cell4<false>(_mm_add_ps(y, sy_own), gv.y, by_own, fy_own);
      cell4<false>(_mm_add_ps(y, sy_other), gu.y, by_other, fy_other);
      cell4<false>(_mm_add_ps(z, sz_own), gw.z, bz_own, fz_own);
      cell4<false>(_mm_add_ps(z, sz_other), gu.z, bz_other, fz_other);
      _mm_storeu_ps(u + t, trilinear4_cells<false>(gu, bx_own, by_other, bz_other, fx_own, fy_other, fz_other));
      _mm_storeu_ps(v + t, trilinear4_cells<false>(gv, bx_other, by_own, bz_other, fx_other, fy_own, fz_other));
      _mm_storeu_ps(w + t, trilinear4_cells<false>(gw, bx_other, by_other, bz_own, fx_other, fy_other, fz_own));
    }
  }
#endif
  for (; t < n; ++t) {
    const Vel3 V = sample_face_velocity<St>(vel, mx[t], my[t], mz[t]);
    u[t] = V.x;
    v[t] = V.y;
    w[t] = V.z;
  }
}

// The MacCormack values of a tile whose fwd samples at Q (back) are known:
// out[t] as maccormack_limited gives it where P and Q are inside the band of
// fwd, else fv[t]. In SSE lanes (the portable code).
inline void maccormack_limited_tile_portable(const GridView& src, const GridView& fwd, const float* fv,
                                             const float* c, const float* px, const float* py, const float* pz,
                                             const float* qx, const float* qy, const float* qz, const float* back,
                                             int n, float* out) {
  int t = 0;
#if defined(VLX_ADV_SSE)
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 hx = _mm_set1_ps(float(fwd.nx - 2)), hy = _mm_set1_ps(float(fwd.ny - 2)),
               hz = _mm_set1_ps(float(fwd.nz - 2));
  auto band = [&](__m128 x, __m128 y, __m128 z) {
    __m128 m = _mm_and_ps(_mm_cmpge_ps(x, one), _mm_cmple_ps(x, hx));
    m = _mm_and_ps(m, _mm_and_ps(_mm_cmpge_ps(y, one), _mm_cmple_ps(y, hy)));
    return _mm_and_ps(m, _mm_and_ps(_mm_cmpge_ps(z, one), _mm_cmple_ps(z, hz)));
  };
  const Grid4<false> gs(src);
  const size_t sy = gs.sy, sz = gs.sz;
  for (; t + 4 <= n; t += 4) {
    const __m128 x = _mm_loadu_ps(px + t), y = _mm_loadu_ps(py + t), z = _mm_loadu_ps(pz + t);
    const __m128 inside = _mm_and_ps(band(x, y, z), band(_mm_loadu_ps(qx + t), _mm_loadu_ps(qy + t), _mm_loadu_ps(qz + t)));
    const __m128 f = _mm_loadu_ps(fv + t);
    // r = (back - c) * (-0.5) + f
    const __m128 r = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(back + t), _mm_loadu_ps(c + t)), _mm_set1_ps(-0.5f)), f);
    __m128i bx, by, bz;
    __m128 unused;
    cell4<false>(x, gs.x, bx, unused);
    cell4<false>(y, gs.y, by, unused);
    cell4<false>(z, gs.z, bz, unused);
    const float* p[4];
    gs.corners(bx, by, bz, p);
    // lo and hi over the eight corners in the order of maccormack_limited.
    __m128 a, b;
    pairs4(p, 0, a, b);
    __m128 lo = a, hi = a;
    lo = _mm_min_ps(b, lo);
    hi = _mm_max_ps(b, hi);
    for (size_t off : {sy, sz, sz + sy}) {
      pairs4(p, off, a, b);
      lo = _mm_min_ps(a, lo);
      hi = _mm_max_ps(a, hi);
      lo = _mm_min_ps(b, lo);
      hi = _mm_max_ps(b, hi);
    }
    const __m128 outside = _mm_or_ps(_mm_cmplt_ps(r, lo), _mm_cmpgt_ps(r, hi));
    const __m128 keep_r = _mm_andnot_ps(outside, inside);
    _mm_storeu_ps(out + t, _mm_or_ps(_mm_and_ps(keep_r, r), _mm_andnot_ps(keep_r, f)));
  }
#endif
  for (; t < n; ++t)
    out[t] = departure_in_band(fwd, px[t], py[t], pz[t]) && departure_in_band(fwd, qx[t], qy[t], qz[t])
                 ? maccormack_limited(src, fv[t], c[t], px[t], py[t], pz[t], back[t])
                 : fv[t];
}

// maccormack_limited_tile_portable's values, in the processor's widest
// vectors where they apply (maccormack_limited_wide).
inline void maccormack_limited_tile(const GridView& src, const GridView& fwd, const float* fv, const float* c,
                                    const float* px, const float* py, const float* pz, const float* qx,
                                    const float* qy, const float* qz, const float* back, int n, float* out) {
  if (!maccormack_limited_wide(src, fwd, fv, c, px, py, pz, qx, qy, qz, back, n, out))
    maccormack_limited_tile_portable(src, fwd, fv, c, px, py, pz, qx, qy, qz, back, n, out);
}

// A tile of samples by the loop's sampler.
template <class S>
inline void sample_tile(const GridView& g, const float* x, const float* y, const float* z, int n, float* out) {
  if constexpr (std::is_same_v<S, LinearSampler>)
    trilinear_tile<true>(g, x, y, z, n, out);
  else if constexpr (std::is_same_v<S, CubicRowsSampler>)
    sample_monotone_cubic_tile(g, x, y, z, n, out);
  else
    for (int t = 0; t < n; ++t) out[t] = S::sample(g, x[t], y[t], z[t]);
}

// The zeros of a grid that the passes sample with S: the cubic sampler's
// (find_cubic_zeros, which spare the fits of inner cells of +0), else none.
template <class S>
struct sampled_zeros {
  CubicZeros zeros;
  const CubicZeros* ptr = nullptr;
  explicit sampled_zeros(const GridView& g) {
    if constexpr (std::is_same_v<S, CubicRowsSampler>) {
      find_cubic_zeros(g, zeros);
      ptr = &zeros;
    } else {
      (void)g;
    }
  }
};

// Rows of a grid that the passes take at once with sampler S: a block of
// kCubicBlockRows for the cubic sampler, which makes the fits of the grid
// rows that neighbouring rows read once for all of them; one for the others.
template <class S>
inline constexpr int rows_at_once = std::is_same_v<S, CubicRowsSampler> ? kCubicBlockRows : 1;

// Where the departure points of a block of tiles lie: row m's at
// x + m * pitch (and y, z); the tile buffers of a pass (pitch
// kAdvectionTile) or the rows of cache grids in place (their stride).
struct PointRows {
  const float* x;
  const float* y;
  const float* z;
  size_t pitch;
  size_t row(int m) const { return size_t(m) * pitch; }
};

// The tiles of a block of `rows` rows by the loop's sampler: row m's points
// (p) into out + m * out_pitch.
// With the cubic sampler, `zeros` (when given) are g's (find_cubic_zeros).
template <class S>
inline void sample_block(const GridView& g, const PointRows& p, int rows, int n, float* out, size_t out_pitch,
                         const CubicZeros* zeros = nullptr) {
  if constexpr (std::is_same_v<S, CubicRowsSampler>) {
    sample_monotone_cubic_block(&g, 1, CubicBlock{p.x, p.y, p.z, int(p.pitch), rows, n}, &out, out_pitch, &zeros);
  } else {
    (void)zeros;
    for (int m = 0; m < rows; ++m)
      sample_tile<S>(g, p.x + p.row(m), p.y + p.row(m), p.z + p.row(m), n, out + size_t(m) * out_pitch);
  }
}

// RK2 in SSE lanes: the Euler steps and midpoints of the tile as vector
// loops, the velocity at the midpoints a tile at a time
// (face_velocity_tile), then the Euler step kept wherever the midpoint
// leaves the band.
template <int St>
void rk2_rows_portable(const RK2Tracer& e, const VelocityRows& r, int j, int k, int i0, int n, float* __restrict x,
                       float* __restrict y, float* __restrict z) {
  const float s = e.s;
  float mx[kAdvectionTile], my[kAdvectionTile], mz[kAdvectionTile];
  float mu[kAdvectionTile], mv[kAdvectionTile], mw[kAdvectionTile];
#pragma omp simd
  for (int t = 0; t < n; ++t) {
    const int i = i0 + t;
    const Vel3 V = velocity_at_row_sample<St>(r, i);
    x[t] = V.x * s;
    y[t] = V.y * s;
    z[t] = V.z * s;
    mx[t] = float(i) - 0.5f * x[t];
    my[t] = float(j) - 0.5f * y[t];
    mz[t] = float(k) - 0.5f * z[t];
  }
  face_velocity_tile<St>(e.vel, mx, my, mz, n, mu, mv, mw);
  const float hx = float(e.nx - 2), hy = float(e.ny - 2), hz = float(e.nz - 2);
  int t = 0;
#if defined(VLX_ADV_SSE)
  {
    const __m128 one = _mm_set1_ps(1.0f), vhx = _mm_set1_ps(hx), vhy = _mm_set1_ps(hy), vhz = _mm_set1_ps(hz);
    const __m128 vs = _mm_set1_ps(s), vj = _mm_set1_ps(float(j)), vk = _mm_set1_ps(float(k));
    const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
    for (; t + 4 <= n; t += 4) {
      const __m128 ax = _mm_loadu_ps(mx + t), ay = _mm_loadu_ps(my + t), az = _mm_loadu_ps(mz + t);
      __m128 in = _mm_and_ps(_mm_cmpge_ps(ax, one), _mm_cmple_ps(ax, vhx));
      in = _mm_and_ps(in, _mm_and_ps(_mm_cmpge_ps(ay, one), _mm_cmple_ps(ay, vhy)));
      in = _mm_and_ps(in, _mm_and_ps(_mm_cmpge_ps(az, one), _mm_cmple_ps(az, vhz)));
      auto pick = [&](const float* m, const float* e) {
        return _mm_or_ps(_mm_and_ps(in, _mm_mul_ps(vs, _mm_loadu_ps(m))), _mm_andnot_ps(in, _mm_loadu_ps(e)));
      };
      const __m128 dx = pick(mu + t, x + t), dy = pick(mv + t, y + t), dz = pick(mw + t, z + t);
      const __m128 vi = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(i0 + t), lane));
      _mm_storeu_ps(x + t, _mm_sub_ps(vi, dx));
      _mm_storeu_ps(y + t, _mm_sub_ps(vj, dy));
      _mm_storeu_ps(z + t, _mm_sub_ps(vk, dz));
    }
  }
#endif
  for (; t < n; ++t) {
    const bool inside = mx[t] >= 1.0f && mx[t] <= hx && my[t] >= 1.0f && my[t] <= hy && mz[t] >= 1.0f && mz[t] <= hz;
    const float dx = inside ? s * mu[t] : x[t];
    const float dy = inside ? s * mv[t] : y[t];
    const float dz = inside ? s * mw[t] : z[t];
    x[t] = float(i0 + t) - dx;
    y[t] = float(j) - dy;
    z[t] = float(k) - dz;
  }
}

// RK2: the whole tile in the processor's widest vectors where they apply
// (rk2_rows_wide), else in SSE lanes.
template <int St>
void source_rows(const TracerSource<RK2Tracer, St>& src, int j, int k, int i0, int n, float* __restrict x,
                 float* __restrict y, float* __restrict z) {
  const RK2Tracer& e = src.tracer;
  const VelocityRows r = velocity_rows<St>(e.vel, j, k);
  if (!rk2_rows_wide(St, e, r, j, k, i0, n, x, y, z)) rk2_rows_portable<St>(e, r, j, k, i0, n, x, y, z);
}

// The interior of a grid of ny rows by nz slices as blocks of up to R rows
// of one slice (rows 1 + m R ..., as the passes read them), item q the
// block m of slice k with q = (k - 1) per + m. The passes hand them out to
// the threads as they come free, a few at a time: blocks of the turbulent
// parts of a flow cost several times those of the calm ones, and a whole
// slice as the last chunk of a pass would leave the other threads waiting.
struct RowBlocks {
  int ny, nz, rows_per;
  long per;  // blocks per slice
  RowBlocks(int ny_, int nz_, int r) : ny(ny_), nz(nz_), rows_per(r), per((ny_ - 2 + r - 1) / r) {}
  long count() const { return long(nz - 2) * per; }
  int slice(long q) const { return 1 + int(q / per); }
  int row(long q) const { return 1 + int(q % per) * rows_per; }
  int rows(long q) const { return std::min(rows_per, ny - 1 - row(q)); }
  // Grain of a loop over the blocks, each row `row_cells` samples of work.
  long grain(long row_cells) const { return std::max(1L, kAdvectionCellGrain / std::max(1L, row_cells * rows_per)); }
};

// ---------------------------------------------------------------------------
// Passes

// Cache grids (of dst's dimensions) that a pass fills with the departure
// points it makes, as trace_pass would.
struct CacheRows {
  FieldT<float>* x;
  FieldT<float>* y;
  FieldT<float>* z;

  // The three grids index alike (then the points are made in place).
  bool alike() const { return x->stride() == y->stride() && x->stride() == z->stride(); }
  // The n points of the tile at (i0, j, k).
  void store(int i0, int j, int k, int n, const float* px, const float* py, const float* pz) const {
    const size_t b = x->index(i0, j, k);
    std::memcpy(x->data() + b, px, sizeof(float) * size_t(n));
    std::memcpy(y->data() + b, py, sizeof(float) * size_t(n));
    std::memcpy(z->data() + b, pz, sizeof(float) * size_t(n));
  }
};

// The departure points of the tiles at column i0 of rows j0 .. j0 + rows - 1
// of slice k. Cached points are read where they lie; with `store` the points
// are made into those caches and read there; else they are made into x, y,
// z (row m at + m * kAdvectionTile). (In place only where the three grids
// index alike; else by copies, as the tile buffers.)
template <class Source>
inline PointRows block_points(const Source& source, int j0, int rows, int k, int i0, int n, float* x, float* y,
                              float* z, const CacheRows* store) {
  if constexpr (std::is_same_v<Source, CachedSource>) {
    const CachedSource& c = source;
    if (!store && c.cx.stride == c.cy.stride && c.cx.stride == c.cz.stride) {
      const size_t b = c.cx.index(i0, j0, k);
      return PointRows{c.cx.data + b, c.cy.data + b, c.cz.data + b, size_t(c.cx.stride)};
    }
  }
  if (store && store->alike()) {
    const size_t b = store->x->index(i0, j0, k), pitch = size_t(store->x->stride());
    float *sx = store->x->data() + b, *sy = store->y->data() + b, *sz = store->z->data() + b;
    for (int m = 0; m < rows; ++m) {
      const size_t o = size_t(m) * pitch;
      source_rows(source, j0 + m, k, i0, n, sx + o, sy + o, sz + o);
    }
    return PointRows{sx, sy, sz, pitch};
  }
  for (int m = 0; m < rows; ++m) {
    float *xm = x + m * kAdvectionTile, *ym = y + m * kAdvectionTile, *zm = z + m * kAdvectionTile;
    source_rows(source, j0 + m, k, i0, n, xm, ym, zm);
    if (store) store->store(i0, j0 + m, k, n, xm, ym, zm);
  }
  return PointRows{x, y, z, size_t(kAdvectionTile)};
}

// Both departure points of the same tiles: P (cached points where they lie,
// else into px, py, pz) and Q (likewise into qx, qy, qz). Sources that share
// work between the two (the Euler steps) make both at once.
template <class PS, class QS>
inline void block_point_pairs(const PS& ps, const QS& qs, int j0, int rows, int k, int i0, int n, float* px,
                              float* py, float* pz, float* qx, float* qy, float* qz, PointRows& p, PointRows& q) {
  if constexpr (std::is_same_v<PS, CachedSource> || std::is_same_v<QS, CachedSource>) {
    p = block_points(ps, j0, rows, k, i0, n, px, py, pz, nullptr);
    q = block_points(qs, j0, rows, k, i0, n, qx, qy, qz, nullptr);
  } else {
    for (int m = 0; m < rows; ++m) {
      const int o = m * kAdvectionTile;
      source_rows_pair(ps, qs, j0 + m, k, i0, n, px + o, py + o, pz + o, qx + o, qy + o, qz + o);
    }
    p = PointRows{px, py, pz, size_t(kAdvectionTile)};
    q = PointRows{qx, qy, qz, size_t(kAdvectionTile)};
  }
}

// One semi-Lagrangian pass: every interior sample of dst takes src sampled at
// its departure point. The outermost layer of dst is not written. The
// blocks of rows_at_once<S> rows of each slice are handed out to the threads
// as they come free (RowBlocks: a thread that loses time to other work takes
// fewer). With `store` the departure points also go to those caches.
template <class Sampler, class Source>
void advect_pass(FieldT<float>& dst, const FieldT<float>& src, const Source& source,
                 const CacheRows* store = nullptr) {
  using S = typename cpu_sampler<Sampler>::type;
  constexpr int R = rows_at_once<S>;
  const int nx = dst.nx(), ny = dst.ny(), nz = dst.nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  const GridView s = grid_view(src);
  const sampled_zeros<S> zeros(s);
  const size_t pitch = size_t(dst.stride());
  const RowBlocks blocks(ny, nz, R);
  parallel_for_dynamic(0, blocks.count(), blocks.grain(nx - 2), [&](long qb, long qe) {
    constexpr int T = R * kAdvectionTile;  // a block's samples
    float x[T], y[T], z[T];
    for (long item = qb; item < qe; ++item) {
      const int k = blocks.slice(item), j0 = blocks.row(item), rows = blocks.rows(item);
      float* row = dst.row(j0, k);
      for (int i0 = 1; i0 < nx - 1; i0 += kAdvectionTile) {
        const int n = std::min(kAdvectionTile, nx - 1 - i0);
        const PointRows p = block_points(source, j0, rows, k, i0, n, x, y, z, store);
        sample_block<S>(s, p, rows, n, row + i0, pitch, zeros.ptr);
      }
    }
  });
}

// The three semi-Lagrangian kernels, one per interpolation, each generic over
// the departure-point source (the cached points, or a tracer bound to a
// stagger): advect_pass with the kernel's sampler. advect_field runs the one
// of the context's interpolation selector (with_advection_kernel).
//   advectLinear           sample_linear at P (P clamped into the grid)
//   advectCubic            sample_monotone_cubic at P as it is
//   advect_linear_nonzero  P clamped, then sample_linear_nonzero
template <class Source>
void advectLinear(FieldT<float>& dst, const FieldT<float>& src, const Source& source,
                  const CacheRows* store = nullptr) {
  advect_pass<LinearSampler>(dst, src, source, store);
}
template <class Source>
void advectCubic(FieldT<float>& dst, const FieldT<float>& src, const Source& source,
                 const CacheRows* store = nullptr) {
  advect_pass<CubicSampler>(dst, src, source, store);
}
template <class Source>
void advect_linear_nonzero(FieldT<float>& dst, const FieldT<float>& src, const Source& source,
                           const CacheRows* store = nullptr) {
  advect_pass<NonzeroSampler>(dst, src, source, store);
}

// Calls f(kernel) with the kernel of interpolation selector `interpolation`
// as a function object: 0 advectLinear, 1 advectCubic, any other value
// advect_linear_nonzero.
template <class F>
void with_advection_kernel(int interpolation, F&& f) {
  switch (interpolation) {
    case 0: f([](auto&&... a) { advectLinear(a...); }); break;
    case 1: f([](auto&&... a) { advectCubic(a...); }); break;
    default: f([](auto&&... a) { advect_linear_nonzero(a...); }); break;
  }
}

// Departure points of every interior sample into three cache grids (which
// must already have the advected grid's dimensions); rows handed out
// dynamically (RowBlocks).
template <class Source>
void trace_pass(FieldT<float>& cx, FieldT<float>& cy, FieldT<float>& cz, const Source& source) {
  const int nx = cx.nx(), ny = cx.ny(), nz = cx.nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  const RowBlocks blocks(ny, nz, 1);
  parallel_for_dynamic(0, blocks.count(), blocks.grain(nx - 2), [&](long qb, long qe) {
    for (long item = qb; item < qe; ++item) {
      const int k = blocks.slice(item), j = blocks.row(item);
      for (int i0 = 1; i0 < nx - 1; i0 += kAdvectionTile) {
        const size_t b = cx.index(i0, j, k);
        source_rows(source, j, k, i0, std::min(kAdvectionTile, nx - 1 - i0), cx.data() + b, cy.data() + b,
                    cz.data() + b);
      }
    }
  });
}

// The limited MacCormack correction of every interior sample (src, fwd and
// dst of equal dimensions); the outermost layer of dst is not written. Q is
// made per tile when that is cheap (then a slice's rows go by blocks of
// rows_at_once<S>), else only for the samples whose P stays inside the band.
template <class Sampler, class PSource, class QSource>
void maccormack_pass(FieldT<float>& dst, const FieldT<float>& src, const FieldT<float>& fwd, const PSource& ps,
                     const QSource& qs) {
  using S = typename cpu_sampler<Sampler>::type;
  constexpr int R = tile_rows<QSource>::value ? rows_at_once<S> : 1;
  constexpr int W = kAdvectionTile;
  const int nx = dst.nx(), ny = dst.ny(), nz = dst.nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  const GridView s = grid_view(src);
  const GridView f = grid_view(fwd);
  // fwd is sampled at Q a tile at a time only where Q comes a tile at a time.
  const sampled_zeros<std::conditional_t<tile_rows<QSource>::value, S, LinearSampler>> zeros(f);
  const RowBlocks blocks(ny, nz, R);
  parallel_for_dynamic(0, blocks.count(), blocks.grain(nx - 2), [&](long qb, long qe) {
    constexpr int T = R * W;  // a block's samples
    float px[T], py[T], pz[T];
    float qx[T], qy[T], qz[T];
    for (long item = qb; item < qe; ++item) {
      const int k = blocks.slice(item), j0 = blocks.row(item), rows = blocks.rows(item);
      for (int i0 = 1; i0 < nx - 1; i0 += W) {
        const int n = std::min(W, nx - 1 - i0);
        if constexpr (tile_rows<QSource>::value) {
          // Both points for the whole tile; fwd sampled at Q (linear: at
          // every Q, the clamped reads stay inside the grid; cubic: where
          // both points are inside the band), then the limiter.
          float back[T];
          PointRows p, q;
          block_point_pairs(ps, qs, j0, rows, k, i0, n, px, py, pz, qx, qy, qz, p, q);
          if constexpr (std::is_same_v<S, LinearSampler> || std::is_same_v<S, CubicRowsSampler>) {
            // Cubic: every Q of the tile; the limiter keeps fwd wherever a
            // point leaves the band, whatever was sampled there.
            sample_block<S>(f, q, rows, n, back, W, zeros.ptr);
          } else {
            for (int m = 0; m < rows; ++m) {
              const float *x = p.x + p.row(m), *y = p.y + p.row(m), *z = p.z + p.row(m);
              const float *a = q.x + q.row(m), *b = q.y + q.row(m), *c = q.z + q.row(m);
              for (int t = 0; t < n; ++t)
                back[m * W + t] = departure_in_band(f, x[t], y[t], z[t]) && departure_in_band(f, a[t], b[t], c[t])
                                      ? S::sample(f, a[t], b[t], c[t])
                                      : 0.0f;
            }
          }
          for (int m = 0; m < rows; ++m) {
            const int j = j0 + m;
            const size_t a = p.row(m), b = q.row(m);
            maccormack_limited_tile(s, f, fwd.row(j, k) + i0, src.row(j, k) + i0, p.x + a, p.y + a, p.z + a, q.x + b,
                                    q.y + b, q.z + b, back + m * W, n, dst.row(j, k) + i0);
          }
        } else {
          const int j = j0;
          float* row = dst.row(j, k);
          const float* frow = fwd.row(j, k);
          const float* srow = src.row(j, k);
          source_rows(ps, j, k, i0, n, px, py, pz);
          for (int t = 0; t < n; ++t) {
            const int i = i0 + t;
            const float fv = frow[i];
            if (!departure_in_band(f, px[t], py[t], pz[t])) {
              row[i] = fv;
              continue;
            }
            float x, y, z;
            qs(i, j, k, x, y, z);
            row[i] = maccormack_corrected<S>(s, f, fv, srow[i], px[t], py[t], pz[t], x, y, z);
          }
        }
      }
    }
  });
}

}  // namespace vlx
