#pragma once
// CPU loops of the advection, generic over the departure-point source and the
// sampler (per-sample code in advection_kernels.h). Each selector is resolved
// once per call by with_tracer_source, so the loops carry no branch on it.
#include <type_traits>
#include <utility>

#include "Core/math/field.h"
#include "Core/simulation/advection_kernels.h"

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

// Calls f(source) with the tracer of selector `tracer` (0 Euler, 1 RK2,
// 2 adaptive) bound to `stagger` (0..3). False (f not called) when either
// selector is out of range.
template <class F>
bool with_tracer_source(int tracer, int stagger, const VelocityView& vel, double dt, double dx, double parameter,
                        bool forward, const VectorT<int, 3>& dims, F&& f) {
  auto bind = [&](auto proto) -> bool {
    using T = decltype(proto);
    const T t = make_tracer<T>(vel, dt, dx, parameter, forward, dims);
    switch (stagger) {
      case 0: f(TracerSource<T, 0>{t}); return true;
      case 1: f(TracerSource<T, 1>{t}); return true;
      case 2: f(TracerSource<T, 2>{t}); return true;
      case 3: f(TracerSource<T, 3>{t}); return true;
      default: return false;
    }
  };
  switch (tracer) {
    case 0: return bind(EulerTracer{});
    case 1: return bind(RK2Tracer{});
    case 2: return bind(AdaptiveTracer{});
    default: return false;
  }
}

// One semi-Lagrangian pass: every interior sample of dst takes src sampled at
// its departure point. The outermost layer of dst is not written.
template <class Sampler, class Source>
void advect_pass(FieldT<float>& dst, const FieldT<float>& src, const Source& source) {
  const int nx = dst.nx(), ny = dst.ny(), nz = dst.nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  const GridView s = grid_view(src);
#pragma omp parallel for schedule(static)
  for (int k = 1; k < nz - 1; ++k) {
    for (int j = 1; j < ny - 1; ++j) {
      float* row = dst.row(j, k);
      for (int i = 1; i < nx - 1; ++i) {
        float x, y, z;
        source(i, j, k, x, y, z);
        row[i] = Sampler::sample(s, x, y, z);
      }
    }
  }
}

template <class Source>
void advectLinear(FieldT<float>& dst, const FieldT<float>& src, const Source& source) {
  advect_pass<LinearSampler>(dst, src, source);
}
template <class Source>
void advectCubic(FieldT<float>& dst, const FieldT<float>& src, const Source& source) {
  advect_pass<CubicSampler>(dst, src, source);
}
template <class Source>
void advect_linear_nonzero(FieldT<float>& dst, const FieldT<float>& src, const Source& source) {
  advect_pass<NonzeroSampler>(dst, src, source);
}

// Departure points of every interior sample into three cache grids (which
// must already have the advected grid's dimensions).
template <class Source>
void trace_pass(FieldT<float>& cx, FieldT<float>& cy, FieldT<float>& cz, const Source& source) {
  const int nx = cx.nx(), ny = cx.ny(), nz = cx.nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 1; k < nz - 1; ++k) {
    for (int j = 1; j < ny - 1; ++j) {
      for (int i = 1; i < nx - 1; ++i) {
        const size_t n = cx.index(i, j, k);
        float x, y, z;
        source(i, j, k, x, y, z);
        cx.data()[n] = x;
        cy.data()[n] = y;
        cz.data()[n] = z;
      }
    }
  }
}

// The limited MacCormack correction of every interior sample (src, fwd and
// dst of equal dimensions); the outermost layer of dst is not written.
template <class Sampler, class PSource, class QSource>
void maccormack_pass(FieldT<float>& dst, const FieldT<float>& src, const FieldT<float>& fwd, const PSource& ps,
                     const QSource& qs) {
  const int nx = dst.nx(), ny = dst.ny(), nz = dst.nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  const GridView s = grid_view(src);
  const GridView f = grid_view(fwd);
#pragma omp parallel for schedule(dynamic, 1)
  for (int k = 1; k < nz - 1; ++k) {
    for (int j = 1; j < ny - 1; ++j) {
      float* row = dst.row(j, k);
      for (int i = 1; i < nx - 1; ++i) row[i] = maccormack_value<Sampler>(s, f, ps, qs, i, j, k);
    }
  }
}

}  // namespace vlx
