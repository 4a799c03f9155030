// Advection: interpolators, tracers, semi-Lagrangian step, MacCormack
// correction, caches, selectors and the device path on the emulated device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "Core/math/mfield.h"
#include "Core/simulation/cpu_advection.h"
#include "Core/simulation/cpu_advection_loops.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/util/parallel.h"

using namespace vlx;

namespace {

using Fn = std::function<float(int, int, int)>;

std::shared_ptr<FieldT<float>> make_grid(int nx, int ny, int nz, const Fn& f) {
  auto g = std::make_shared<FieldT<float>>(nx, ny, nz);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) (*g)(i, j, k) = f(i, j, k);
  return g;
}

MField make_field(int nx, int ny, int nz, const Fn& f) { return MField(make_grid(nx, ny, nz, f)); }

Fn random_fn(unsigned seed, float lo = 0.0f, float hi = 1.0f) {
  auto gen = std::make_shared<std::mt19937>(seed);
  auto dist = std::make_shared<std::uniform_real_distribution<float>>(lo, hi);
  return [gen, dist](int, int, int) { return (*dist)(*gen); };
}

// A context over a domain of n cells with face velocities given as functions
// of the face's cell-centre position (X, Y, Z).
struct Domain {
  int nx, ny, nz;
  SimulationParameters params;
  AdvectionBufferSet set;

  Domain(int nx_, int ny_, int nz_, std::function<float(float, float, float)> vx,
         std::function<float(float, float, float)> vy, std::function<float(float, float, float)> vz, double dt)
      : nx(nx_), ny(ny_), nz(nz_) {
    set.u = make_field(nx + 1, ny, nz, [&](int i, int j, int k) { return vx(i - 0.5f, float(j), float(k)); });
    set.v = make_field(nx, ny + 1, nz, [&](int i, int j, int k) { return vy(float(i), j - 0.5f, float(k)); });
    set.w = make_field(nx, ny, nz + 1, [&](int i, int j, int k) { return vz(float(i), float(j), k - 0.5f); });
    set.dt = dt;
    set.dx = 1.0;
    set.scheme = 0;
    set.interpolation = 0;
    set.tracer = 0;
    set.stagger = 3;
    set.params = &params;
  }
  VectorT<int, 3> dims(int stagger) const {
    VectorT<int, 3> d{{nx, ny, nz}};
    if (stagger < 3) d[stagger] += 1;
    return d;
  }
};

std::function<float(float, float, float)> constant(float c) {
  return [c](float, float, float) { return c; };
}

// Relative offset of the sample positions of a stagger (cell-centre space).
float stagger_offset(int stagger, int axis) { return stagger == axis ? -0.5f : 0.0f; }

}  // namespace

// ---------------------------------------------------------------------------
// Context

TEST(AdvectionContext, ResetGivesDefaultsAndEmptyFields) {
  AdvectionBufferSet set;
  set.u = make_field(3, 3, 3, random_fn(1));
  set.forward_x = make_field(3, 3, 3, random_fn(2));
  set.dt = 2;
  set.dx = 3;
  set.tracer_parameter = 4;
  set.scheme = 0;
  set.interpolation = 2;
  set.tracer = 0;
  set.stagger = 1;
  set.forward_dirty = set.backward_dirty = false;
  SimulationParameters p;
  set.params = &p;
  MField alias = set.u;
  set.reset();
  EXPECT_TRUE(set.forward_dirty);
  EXPECT_TRUE(set.backward_dirty);
  EXPECT_EQ(set.scheme, 1);
  EXPECT_EQ(set.interpolation, 0);
  EXPECT_EQ(set.tracer, 1);
  EXPECT_EQ(set.stagger, 3);
  EXPECT_EQ(set.dt, 0.0);
  EXPECT_EQ(set.dx, 0.0);
  EXPECT_EQ(set.tracer_parameter, 0.0);
  EXPECT_EQ(set.owner, nullptr);
  EXPECT_EQ(set.params, nullptr);
  for (MField* f : {&set.u, &set.v, &set.w, &set.forward_x, &set.forward_y, &set.forward_z, &set.backward_x,
                    &set.backward_y, &set.backward_z})
    EXPECT_FALSE(f->has_data());
  EXPECT_TRUE(alias.has_data());  // the caller's handle keeps its storage
}

// ---------------------------------------------------------------------------
// Interpolators

TEST(AdvectionInterpolation, LinearClampsIntoTheGrid) {
  auto g = make_grid(4, 3, 3, [](int i, int j, int k) { return float(i + 10 * j + 100 * k); });
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y, z, expect;
  } cases[] = {
      {1.5f, 1.0f, 1.0f, 111.5f},   // interior, linear data is exact
      {3.0f, 1.0f, 1.0f, 113.0f},   // coordinate n-1: base n-2, fraction 1
      {-100.f, 1.f, 1.f, 110.0f},   // below the grid: nearest sample
      {inf, 2.0f, 2.0f, 223.0f},    // +inf clamps to the last sample
      {-inf, 2.0f, 2.0f, 220.0f},
      {nan, 1.0f, 1.0f, 110.0f},    // NaN samples index 0
      {1.25f, 0.5f, 1.75f, 181.25f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(sample_linear(*g, c.x, c.y, c.z), c.expect) << c.x << " " << c.y;
  auto two = make_grid(2, 2, 2, [](int i, int, int) { return float(i); });
  EXPECT_FLOAT_EQ(sample_linear(*two, 5.0f, 0.3f, 0.6f), 1.0f);
}

TEST(AdvectionInterpolation, NonzeroRenormalisesOverNonzeroCorners) {
  auto g = make_grid(3, 3, 3, [](int, int, int) { return 0.0f; });
  const size_t base = g->index(0, 0, 0);
  EXPECT_EQ(sample_linear_nonzero(*g, base, 0.5f, 0.5f, 0.5f), 0.0f);  // all corners zero
  (*g)(0, 0, 0) = 5.0f;
  EXPECT_FLOAT_EQ(sample_linear_nonzero(*g, base, 0.5f, 0.5f, 0.5f), 5.0f);
  EXPECT_FLOAT_EQ(sample_linear(*g, 0.5f, 0.5f, 0.5f), 0.625f);
  // Only non-zero corner at x0+1 with fx = 0 has no weight.
  (*g)(0, 0, 0) = 0.0f;
  (*g)(1, 0, 0) = 5.0f;
  EXPECT_EQ(sample_linear_nonzero(*g, base, 0.0f, 0.3f, 0.3f), 0.0f);
  // Negative values count as non-zero: -2 and 4 on one edge, rest zero.
  (*g)(0, 0, 0) = -2.0f;
  (*g)(1, 0, 0) = 4.0f;
  EXPECT_FLOAT_EQ(sample_linear_nonzero(*g, base, 0.25f, 0.0f, 0.0f), -0.5f);
  // All corners non-zero: plain trilinear.
  auto r = make_grid(3, 3, 3, random_fn(7, 0.5f, 2.0f));
  for (float f : {0.0f, 0.3f, 0.9f})
    EXPECT_FLOAT_EQ(sample_linear_nonzero(*r, r->index(1, 0, 1), f, 0.6f, 1.0f - f),
                    sample_linear(*r, 1.0f + f, 0.6f, 2.0f - f));
}

TEST(AdvectionInterpolation, MonotoneCubicNeverOvershoots) {
  // Step from 0 to 1 between x = 5 and 6 in an otherwise constant grid.
  auto g = make_grid(12, 6, 6, [](int i, int, int) { return i >= 6 ? 1.0f : 0.0f; });
  EXPECT_EQ(sample_monotone_cubic(*g, 4.5f, 2.0f, 2.0f), 0.0f);
  EXPECT_EQ(sample_monotone_cubic(*g, 6.5f, 2.0f, 2.0f), 1.0f);
  float last = -1.0f;
  for (int s = 0; s <= 20; ++s) {  // monotone and within [0, 1] across the step
    const float v = sample_monotone_cubic(*g, 5.0f + s * 0.05f, 2.3f, 2.7f);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
    EXPECT_GE(v, last);
    last = v;
  }
  const float mid = sample_monotone_cubic(*g, 5.5f, 2.0f, 2.0f);
  EXPECT_GT(mid, 0.0f);
  EXPECT_LT(mid, 1.0f);
  // Integer points in the band return the sample; border points and far
  // outside take the clamped trilinear path.
  auto r = make_grid(8, 8, 8, random_fn(3));
  EXPECT_EQ(sample_monotone_cubic(*r, 3.0f, 2.0f, 4.0f), (*r)(3, 2, 4));
  EXPECT_EQ(sample_monotone_cubic(*r, -5.0f, 2.0f, 2.0f), (*r)(0, 2, 2));
  EXPECT_EQ(sample_monotone_cubic(*r, 0.9f, 2.5f, 3.5f), sample_linear(*r, 0.9f, 2.5f, 3.5f));
  EXPECT_EQ(sample_monotone_cubic(*r, 6.1f, 2.5f, 3.5f), sample_linear(*r, 6.1f, 2.5f, 3.5f));
  EXPECT_EQ(sample_monotone_cubic(*r, std::nanf(""), 2.0f, 3.0f), (*r)(0, 2, 3));
}

TEST(AdvectionInterpolation, MonotoneCubicOneDimensionalRule) {
  // Independent evaluation of the Hermite piece for smooth monotone data.
  const float f0 = 0.0f, f1 = 1.0f, f2 = 3.0f, f3 = 4.0f, t = 0.25f;
  const float d1 = 1.5f, d2 = 1.5f, D = 2.0f;
  const float h = ((d2 + d1 - 2 * D) * t + (3 * D - 2 * d1 - d2)) * t * t + d1 * t + f1;
  EXPECT_NEAR(monotone_cubic_1d(f0, f1, f2, f3, t), h, 1e-6f);
  // Local maximum at f1 with a falling secant: the slope at f1 is zeroed and
  // the piece falls monotonically from f1 to f2.
  float prev = 2.0f;
  for (int s = 0; s <= 10; ++s) {
    const float v = monotone_cubic_1d(0.5f, 2.0f, 1.0f, 0.0f, s * 0.1f);
    EXPECT_LE(v, prev);
    prev = v;
  }
}

// ---------------------------------------------------------------------------
// Tracers

// Departure points of a linear velocity field against the analytic rules.
TEST(AdvectionTracing, DeparturePointsOfLinearFlowOnEveryStagger) {
  const float a = 0.05f, b = 0.03f, c = -0.04f;
  auto vx = [=](float X, float Y, float) { return 0.4f + a * X + b * Y; };
  auto vy = [=](float, float Y, float Z) { return -0.3f + c * Y + a * Z; };
  auto vz = [=](float X, float, float Z) { return 0.2f + b * X + c * Z; };
  for (int tracer = 0; tracer < 3; ++tracer) {
    for (int stagger = 0; stagger < 4; ++stagger) {
      for (bool forward : {true, false}) {
        Domain d(9, 10, 11, vx, vy, vz, 1.5);
        d.set.tracer = tracer;
        d.set.stagger = stagger;
        const auto dims = d.dims(stagger);
        BufferBacktrace(d.set, forward, dims);
        MField& cx = forward ? d.set.forward_x : d.set.backward_x;
        MField& cy = forward ? d.set.forward_y : d.set.backward_y;
        MField& cz = forward ? d.set.forward_z : d.set.backward_z;
        ASSERT_TRUE(cx.has_data());
        const float S = (forward ? 1.5f : -1.5f);
        double worst = 0;
        for (int k = 1; k < dims[2] - 1; ++k)
          for (int j = 1; j < dims[1] - 1; ++j)
            for (int i = 1; i < dims[0] - 1; ++i) {
              // Position in cell-centre space.
              const float X = i + stagger_offset(stagger, 0), Y = j + stagger_offset(stagger, 1),
                          Z = k + stagger_offset(stagger, 2);
              float ex, ey, ez;
              if (tracer == 2) {
                // Exact flow, integrated back over the step in fine RK4 steps.
                double q[3] = {X, Y, Z};
                auto vel = [&](const double* r, double* o) {
                  o[0] = vx(float(r[0]), float(r[1]), float(r[2]));
                  o[1] = vy(float(r[0]), float(r[1]), float(r[2]));
                  o[2] = vz(float(r[0]), float(r[1]), float(r[2]));
                };
                const int m = 200;
                const double h = -double(S) / m;
                for (int s = 0; s < m; ++s) {
                  double k1[3], k2[3], k3[3], k4[3], t[3];
                  vel(q, k1);
                  for (int a = 0; a < 3; ++a) t[a] = q[a] + 0.5 * h * k1[a];
                  vel(t, k2);
                  for (int a = 0; a < 3; ++a) t[a] = q[a] + 0.5 * h * k2[a];
                  vel(t, k3);
                  for (int a = 0; a < 3; ++a) t[a] = q[a] + h * k3[a];
                  vel(t, k4);
                  for (int a = 0; a < 3; ++a) q[a] += h / 6 * (k1[a] + 2 * k2[a] + 2 * k3[a] + k4[a]);
                }
                ex = float(q[0] - X + i);
                ey = float(q[1] - Y + j);
                ez = float(q[2] - Z + k);
                // The adaptive sampler clamps into the face grids: compare
                // away from the border only.
                if (i < 2 || j < 2 || k < 2 || i > dims[0] - 3 || j > dims[1] - 3 || k > dims[2] - 3) continue;
              } else if (tracer == 0) {
                ex = i - S * vx(X, Y, Z);
                ey = j - S * vy(X, Y, Z);
                ez = k - S * vz(X, Y, Z);
              } else {
                const float mx = X - 0.5f * S * vx(X, Y, Z), my = Y - 0.5f * S * vy(X, Y, Z),
                            mz = Z - 0.5f * S * vz(X, Y, Z);
                // Midpoint in the grid's own index space; outside the band
                // [1, n-2] the Euler step is kept.
                const float m[3] = {mx - stagger_offset(stagger, 0), my - stagger_offset(stagger, 1),
                                    mz - stagger_offset(stagger, 2)};
                bool band = true;
                for (int a = 0; a < 3; ++a) band = band && m[a] >= 1.0f && m[a] <= dims[a] - 2.0f;
                if (!band) {
                  ex = i - S * vx(X, Y, Z);
                  ey = j - S * vy(X, Y, Z);
                  ez = k - S * vz(X, Y, Z);
                } else {
                  ex = i - S * vx(mx, my, mz);
                  ey = j - S * vy(mx, my, mz);
                  ez = k - S * vz(mx, my, mz);
                }
              }
              const double err = std::max({std::fabs(cx.cpu()(i, j, k) - ex), std::fabs(cy.cpu()(i, j, k) - ey),
                                           std::fabs(cz.cpu()(i, j, k) - ez)});
              worst = std::max(worst, err);
            }
        // Euler and RK2 are exact rules on linear data; the adaptive trace is
        // third order against the exact flow.
        EXPECT_LT(worst, tracer == 2 ? 5e-4 : 2e-5) << "tracer " << tracer << " stagger " << stagger;
      }
    }
  }
}

TEST(AdvectionTracing, ZeroAndUniformVelocity) {
  for (float U : {0.0f, 2.0f}) {
    for (int tracer = 0; tracer < 3; ++tracer) {
      Domain d(8, 6, 6, constant(U), constant(0), constant(0), 1.0);
      d.set.tracer = tracer;
      d.set.stagger = 3;
      BufferBacktrace(d.set, true, d.dims(3));
      BufferBacktrace(d.set, false, d.dims(3));
      for (int i = 1; i < 7; ++i) {
        EXPECT_NEAR(d.set.forward_x.cpu()(i, 2, 3), i - U, 1e-6) << tracer;
        EXPECT_NEAR(d.set.backward_x.cpu()(i, 2, 3), i + U, 1e-6) << tracer;
        EXPECT_EQ(d.set.forward_y.cpu()(i, 2, 3), 2.0f);
        EXPECT_EQ(d.set.backward_z.cpu()(i, 2, 3), 3.0f);
      }
    }
  }
}

TEST(AdvectionTracing, RK2MidpointOutsideBandFallsBackToEuler) {
  // u grows with x; at i = 1 the midpoint lies below 1 and Euler is used.
  Domain d(8, 5, 5, [](float X, float, float) { return 1.0f + X; }, constant(0), constant(0), 1.0);
  VelocityView vel{grid_view(d.set.u.cpu()), grid_view(d.set.v.cpu()), grid_view(d.set.w.cpu())};
  const auto rk = make_tracer<RK2Tracer>(vel, 1.0, 1.0, 0.0, true, d.dims(3));
  const auto eu = make_tracer<EulerTracer>(vel, 1.0, 1.0, 0.0, true, d.dims(3));
  float x, y, z, ex, ey, ez;
  rk.trace<3>(1, 2, 2, x, y, z);
  eu.trace<3>(1, 2, 2, ex, ey, ez);
  EXPECT_EQ(x, ex);
  EXPECT_FLOAT_EQ(ex, 1.0f - 2.0f);
  rk.trace<3>(5, 2, 2, x, y, z);  // midpoint 5 - 3 = 2 is inside: u(2) = 3
  EXPECT_FLOAT_EQ(x, 5.0f - 3.0f);
}

// A blown-up velocity (huge, alternating, infinite and NaN values) must not
// stall the adaptive tracer, and non-finite departure points count as outside.
TEST(AdvectionTracing, AdaptiveTracerIsBoundedOnBlownUpVelocity) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Domain d(10, 10, 10, constant(0), constant(0), constant(0), 1.0);
  d.set.u = make_field(11, 10, 10, [&](int i, int j, int k) {
    if (i == 5 && j == 5 && k == 5) return nan;
    if (i == 3 && j == 4 && k == 4) return inf;
    // Smooth but huge: the step error forces ~25 halvings and then some ten
    // million accepted substeps per sample unless the work is bounded.
    return 1e7f * std::sin(0.7f * i) + float(j + k);
  });
  d.set.tracer = 2;
  MField src = make_field(10, 10, 10, random_fn(11, 1.0f, 2.0f));
  MField dst;
  advect_field(dst, src, d.set);
  for (int k = 1; k < 9; ++k)
    for (int j = 1; j < 9; ++j)
      for (int i = 1; i < 9; ++i) {
        const float v = dst.cpu()(i, j, k);
        EXPECT_TRUE(v >= 1.0f && v <= 2.0f) << v;  // clamped sampling of finite data
      }
  // MacCormack keeps fwd wherever a departure point is not finite.
  MField corrected;
  advect_maccormack(corrected, src, d.set);
  for (int k = 1; k < 9; ++k)
    for (int j = 1; j < 9; ++j)
      for (int i = 1; i < 9; ++i) EXPECT_TRUE(std::isfinite(corrected.cpu()(i, j, k)));
}

TEST(AdvectionTracing, NonFiniteDeparturePointKeepsForwardValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 5 x 5 x 5 cells, Euler: a NaN face next to (2,2,2) gives a NaN P there.
  Domain d(5, 5, 5, constant(0), constant(0), constant(0), 1.0);
  d.set.u = make_field(6, 5, 5, [&](int i, int j, int k) { return (i == 2 && j == 2 && k == 2) ? nan : 0.0f; });
  MField src = make_field(5, 5, 5, random_fn(5));
  MField fwd = make_field(5, 5, 5, random_fn(6));
  MField dst;
  maccormack(dst, src, fwd, d.set);
  EXPECT_EQ(dst.cpu()(2, 2, 2), fwd.cpu()(2, 2, 2));
}

// ---------------------------------------------------------------------------
// Semi-Lagrangian step

// A uniform velocity of two cells per step reproduces the field shifted by
// two samples, for every tracer, stagger and interpolation.
TEST(AdvectionSemiLagrangian, WholeCellShiftIsExactOnEveryStagger) {
  for (int axis = 0; axis < 3; ++axis) {
    for (int stagger = 0; stagger < 4; ++stagger) {
      for (int tracer = 0; tracer < 3; ++tracer) {
        for (int interp = 0; interp < 3; ++interp) {
          Domain d(9, 8, 7, constant(axis == 0 ? 2.0f : 0.0f), constant(axis == 1 ? 2.0f : 0.0f),
                   constant(axis == 2 ? 2.0f : 0.0f), 0.5);
          d.set.dx = 0.5;
          d.set.stagger = stagger;
          d.set.tracer = tracer;
          d.set.interpolation = interp;
          const auto n = d.dims(stagger);
          MField src = make_field(n[0], n[1], n[2], random_fn(100 + stagger, 0.5f, 1.5f));
          MField dst;
          advect_field(dst, src, d.set);
          ASSERT_EQ(dst.dims()[0], n[0]);
          const FieldT<float>& s = src.cpu();
          int bad = 0;
          for (int k = 1; k < n[2] - 1; ++k)
            for (int j = 1; j < n[1] - 1; ++j)
              for (int i = 1; i < n[0] - 1; ++i) {
                int p[3] = {i, j, k};
                p[axis] = std::max(p[axis] - 2, 0);
                const float expect = s(p[0], p[1], p[2]);
                const float got = dst.cpu()(i, j, k);
                // The adaptive step sums h/6 terms: equal within rounding.
                const bool ok = tracer == 2 ? std::fabs(got - expect) < 1e-5f : got == expect;
                bad += ok ? 0 : 1;
              }
          EXPECT_EQ(bad, 0) << "axis " << axis << " stagger " << stagger << " tracer " << tracer << " interp "
                            << interp;
        }
      }
    }
  }
}

TEST(AdvectionSemiLagrangian, CellCentredBorderIsZeroAndSmallGridsUntouched) {
  Domain d(6, 6, 6, constant(0.7f), constant(-0.2f), constant(0.1f), 1.0);
  MField src = make_field(6, 6, 6, random_fn(9, 1.0f, 2.0f));
  MField dst;
  advect_field(dst, src, d.set);
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 6; ++i) {
        const bool outer = i == 0 || j == 0 || k == 0 || i == 5 || j == 5 || k == 5;
        if (outer) EXPECT_EQ(dst.cpu()(i, j, k), 0.0f);
        else EXPECT_GT(dst.cpu()(i, j, k), 0.9f);
      }
  // Fewer than 3 samples on an axis: no kernel sample; the border rule
  // covers every sample.
  Domain t(2, 5, 5, constant(0), constant(0), constant(0), 1.0);
  MField s2 = make_field(2, 5, 5, random_fn(4, 1.0f, 2.0f));
  MField d2;
  advect_field(d2, s2, t.set);
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 2; ++i) EXPECT_EQ(d2.cpu()(i, j, k), 0.0f);
}

// Velocity self-advection: every component advected by the whole staggered
// field, against a direct evaluation of the Euler step on linear data.
TEST(AdvectionSemiLagrangian, VelocitySelfAdvectionOnEveryStagger) {
  auto vx = [](float X, float Y, float) { return 0.3f + 0.05f * X - 0.02f * Y; };
  auto vy = [](float X, float Y, float Z) { return -0.2f + 0.03f * X + 0.04f * Y - 0.01f * Z; };
  auto vz = [](float X, float, float Z) { return 0.25f - 0.03f * X + 0.02f * Z; };
  Domain d(10, 9, 8, vx, vy, vz, 1.0);
  d.set.tracer = 0;
  AdvectionBufferSet& set = d.set;
  MField comps[3] = {set.u, set.v, set.w};
  std::function<float(float, float, float)> fns[3] = {vx, vy, vz};
  MField out[3];
  for (int c = 0; c < 3; ++c) {
    set.stagger = c;
    set.forward_dirty = set.backward_dirty = true;
    advect_field(out[c], comps[c], set);
  }
  for (int c = 0; c < 3; ++c) {
    const auto n = d.dims(c);
    double worst = 0;
    for (int k = 2; k < n[2] - 2; ++k)
      for (int j = 2; j < n[1] - 2; ++j)
        for (int i = 2; i < n[0] - 2; ++i) {
          const float X = i + stagger_offset(c, 0), Y = j + stagger_offset(c, 1), Z = k + stagger_offset(c, 2);
          const float expect = fns[c](X - vx(X, Y, Z), Y - vy(X, Y, Z), Z - vz(X, Y, Z));
          worst = std::max(worst, double(std::fabs(out[c].cpu()(i, j, k) - expect)));
        }
    EXPECT_LT(worst, 1e-5) << "component " << c;
    // The old velocity is unchanged.
    EXPECT_FLOAT_EQ(comps[c].cpu()(3, 3, 3), fns[c](3 + stagger_offset(c, 0), 3 + stagger_offset(c, 1),
                                                    3 + stagger_offset(c, 2)));
  }
}

TEST(AdvectionBoundaries, VelocityBoundaryRules) {
  // Closed low x side, open high side without wind, tangential zero gradient.
  SimulationParameters p;
  p.container_bounds = AABBoxT<int, 3>({{0, 0, 0}}, {{9, 9, 9}});
  p.voxel_bounds = AABBoxT<int, 3>({{0, 0, 0}}, {{9, 9, 9}});
  p.open_sides[0] = 0;
  auto g = make_grid(6, 4, 4, [](int i, int j, int) { return (i % 2 ? 1.0f : -1.0f) * (1 + j); });
  set_velocity_boundary_cpu(*g, 0, p);
  EXPECT_EQ((*g)(0, 1, 1), 0.0f);
  EXPECT_EQ((*g)(1, 1, 1), 0.0f);
  EXPECT_EQ((*g)(5, 1, 1), (*g)(4, 1, 1) > 0 ? (*g)(4, 1, 1) : 0.0f);
  EXPECT_EQ((*g)(3, 0, 1), (*g)(3, 1, 1));
  EXPECT_EQ((*g)(3, 3, 2), (*g)(3, 2, 2));
  // Wind: every outer layer that is not closed takes the wind component.
  p.open_sides[0] = 1;
  p.wind_speed = 2.0;
  set_velocity_boundary_cpu(*g, 0, p);
  EXPECT_EQ((*g)(0, 1, 1), 2.0f);
  EXPECT_EQ((*g)(5, 2, 2), 2.0f);
  EXPECT_EQ((*g)(2, 0, 2), 2.0f);
}

// ---------------------------------------------------------------------------
// MacCormack

TEST(AdvectionMacCormack, StepRowMatchesHandComputation) {
  Domain d(8, 3, 3, constant(1.0f), constant(0), constant(0), 0.5);
  d.set.scheme = 1;
  MField src = make_field(8, 3, 3, [](int i, int, int) { return i >= 3 ? 1.0f : 0.0f; });
  MField fwd, dst;
  advect_field(fwd, src, d.set);
  advect_maccormack(dst, src, d.set);
  const float f_expect[8] = {0, 0, 0, 0.5f, 1, 1, 1, 0};
  const float d_expect[8] = {0, 0, 0, 0.625f, 1, 1, 1, 0};
  for (int i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(fwd.cpu()(i, 1, 1), f_expect[i]) << i;
    EXPECT_FLOAT_EQ(dst.cpu()(i, 1, 1), d_expect[i]) << i;
  }
  // Zero velocity: every interior sample of the correction equals src.
  Domain z(6, 6, 6, constant(0), constant(0), constant(0), 0.5);
  MField r = make_field(6, 6, 6, random_fn(8));
  MField out;
  advect_maccormack(out, r, z.set);
  for (int k = 1; k < 5; ++k)
    for (int j = 1; j < 5; ++j)
      for (int i = 1; i < 5; ++i) EXPECT_EQ(out.cpu()(i, j, k), r.cpu()(i, j, k));
}

// The limiter keeps every corrected value inside the range of the source
// cell that the forward step read from (recomputed here from the Euler rule).
TEST(AdvectionMacCormack, LimiterStaysInLocalSourceRange) {
  for (int interp : {0, 1, 2}) {
    Domain d(12, 12, 12, constant(0), constant(0), constant(0), 1.0);
    d.set.u = make_field(13, 12, 12, random_fn(21, -1.5f, 1.5f));
    d.set.v = make_field(12, 13, 12, random_fn(22, -1.5f, 1.5f));
    d.set.w = make_field(12, 12, 13, random_fn(23, -1.5f, 1.5f));
    d.set.interpolation = interp;
    MField src = make_field(12, 12, 12, random_fn(24, -3.0f, 5.0f));
    MField dst;
    advect_maccormack(dst, src, d.set);
    const FieldT<float>& s = src.cpu();
    const FieldT<float>& u = d.set.u.cpu();
    const FieldT<float>& v = d.set.v.cpu();
    const FieldT<float>& w = d.set.w.cpu();
    int outside = 0;
    for (int k = 1; k < 11; ++k)
      for (int j = 1; j < 11; ++j)
        for (int i = 1; i < 11; ++i) {
          const float P[3] = {i - (u(i, j, k) + u(i + 1, j, k)) * 0.5f, j - (v(i, j, k) + v(i, j + 1, k)) * 0.5f,
                              k - (w(i, j, k) + w(i, j, k + 1)) * 0.5f};
          int c[3];
          for (int a = 0; a < 3; ++a) c[a] = std::min(std::max(int(std::floor(std::max(P[a], 0.0f))), 0), 10);
          float lo = 1e30f, hi = -1e30f;
          for (int o = 0; o < 8; ++o) {
            const float x = s(c[0] + (o & 1), c[1] + ((o >> 1) & 1), c[2] + ((o >> 2) & 1));
            lo = std::min(lo, x);
            hi = std::max(hi, x);
          }
          const float r = dst.cpu()(i, j, k);
          if (r < lo || r > hi) ++outside;
        }
    EXPECT_EQ(outside, 0) << "interpolation " << interp;
  }
}

// A Gaussian blob turned a quarter revolution about the z axis: the
// corrected scheme's error is clearly below the plain one.
TEST(AdvectionMacCormack, RotatingBlobErrorBelowSemiLagrangian) {
  const int n = 32;
  const float cx = 15.5f, cy = 15.5f;
  const int steps = 40;
  const float omega = float(M_PI / 2 / steps);
  auto blob = [&](float X, float Y, float Z) {
    const float dx = X - 21.0f, dy = Y - 15.5f, dz = Z - 15.5f;
    return std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * 2.5f * 2.5f));
  };
  auto err_of = [&](bool mac, int interp) {
    Domain d(n, n, n, [&](float, float Y, float) { return -omega * (Y - cy); },
             [&](float X, float, float) { return omega * (X - cx); }, constant(0), 1.0);
    d.set.tracer = 1;
    d.set.interpolation = interp;
    MField f = make_field(n, n, n, [&](int i, int j, int k) { return blob(float(i), float(j), float(k)); });
    for (int s = 0; s < steps; ++s) {
      MField out;
      if (mac) advect_maccormack(out, f, d.set);
      else advect_field(out, f, d.set);
      f = out;
    }
    double e = 0;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          // Rotated back by a quarter turn: (X, Y) came from (cx + (Y-cy), cy - (X-cx)).
          const float ref = blob(cx + (j - cy), cy - (i - cx), float(k));
          e += double(f.cpu()(i, j, k) - ref) * double(f.cpu()(i, j, k) - ref);
        }
    return std::sqrt(e);
  };
  // Trilinear sampling diffuses strongly and the correction removes much of
  // it; the monotone cubic sampler leaves less to gain.
  const double limit[2] = {0.5, 0.9};
  for (int interp : {0, 1}) {
    const double sl = err_of(false, interp), mc = err_of(true, interp);
    EXPECT_LT(mc, limit[interp] * sl) << "interpolation " << interp << ": " << mc << " vs " << sl;
  }
}

// ---------------------------------------------------------------------------
// Caches

TEST(AdvectionCaches, CachedDeparturePointsGiveTheSameResult) {
  auto vx = [](float X, float Y, float) { return 0.8f * std::sin(0.3f * Y) + 0.1f * X; };
  auto vy = [](float X, float, float Z) { return 0.7f * std::cos(0.2f * X) - 0.05f * Z; };
  auto vz = [](float, float Y, float) { return 0.4f * std::sin(0.25f * Y); };
  for (int tracer = 0; tracer < 3; ++tracer) {
    for (int interp = 0; interp < 3; ++interp) {
      Domain fresh(10, 9, 8, vx, vy, vz, 1.0);
      Domain cached(10, 9, 8, vx, vy, vz, 1.0);
      for (Domain* d : {&fresh, &cached}) {
        d->set.tracer = tracer;
        d->set.interpolation = interp;
      }
      // Cache fields holding any data are sized by the tracing itself.
      for (MField* f : {&cached.set.forward_x, &cached.set.forward_y, &cached.set.forward_z,
                        &cached.set.backward_x, &cached.set.backward_y, &cached.set.backward_z})
        *f = make_field(1, 1, 1, [](int, int, int) { return 0.0f; });
      MField a = make_field(10, 9, 8, random_fn(31));
      MField b = make_field(10, 9, 8, random_fn(32));
      MField fa, fb, ca, cb, ma, mb, na;
      advect_field(fa, a, fresh.set);
      advect_field(fb, b, fresh.set);
      advect_field(ca, a, cached.set);
      EXPECT_FALSE(cached.set.forward_dirty);
      advect_field(cb, b, cached.set);  // reuses the caches
      advect_maccormack(ma, a, fresh.set);
      advect_maccormack(mb, a, cached.set);
      EXPECT_FALSE(cached.set.backward_dirty);
      // Only forward caches: P cached, Q traced.
      cached.set.backward_x.clear();
      advect_maccormack(na, a, cached.set);
      for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 9; ++j)
          for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(fa.cpu()(i, j, k), ca.cpu()(i, j, k));
            ASSERT_EQ(fb.cpu()(i, j, k), cb.cpu()(i, j, k));
            ASSERT_EQ(ma.cpu()(i, j, k), mb.cpu()(i, j, k));
            ASSERT_EQ(ma.cpu()(i, j, k), na.cpu()(i, j, k));
          }
    }
  }
}

// Several channels through one pass get, bit for bit, what each gets when
// advected alone in turn, and leave the same caches behind; without caches
// (one at a time) the same too.
TEST(AdvectionCaches, ChannelsInOnePassGetWhatEachGetsAlone) {
  auto vx = [](float X, float Y, float) { return 1.6f * std::sin(0.3f * Y) + 0.1f * X; };
  auto vy = [](float X, float, float Z) { return 1.1f * std::cos(0.2f * X) - 0.3f * Z; };
  auto vz = [](float, float Y, float) { return 0.9f * std::sin(0.25f * Y); };
  const int nx = 37, ny = 9, nz = 8;
  struct Case {
    bool maccormack;
    bool caches;
  };
  const Case cases[] = {{true, true}, {false, true}, {true, false}};
  for (const Case& c : cases)
    for (int tracer = 0; tracer < 3; ++tracer)
      for (int interp = 0; interp < 3; ++interp) {
        SCOPED_TRACE("maccormack " + std::to_string(c.maccormack) + ", caches " + std::to_string(c.caches) +
                     ", tracer " + std::to_string(tracer) + ", interp " + std::to_string(interp));
        Domain alone(nx, ny, nz, vx, vy, vz, 1.0), together(nx, ny, nz, vx, vy, vz, 1.0);
        for (Domain* d : {&alone, &together}) {
          d->set.tracer = tracer;
          d->set.interpolation = interp;
          if (c.caches)
            for (MField* f : {&d->set.forward_x, &d->set.forward_y, &d->set.forward_z, &d->set.backward_x,
                              &d->set.backward_y, &d->set.backward_z})
              *f = make_field(1, 1, 1, [](int, int, int) { return 0.0f; });
        }
        // Smooth, rough, stepped (plateaus, zero secants) and one with a NaN.
        std::vector<MField> src;
        src.push_back(
            make_field(nx, ny, nz, [](int i, int j, int k) { return std::sin(0.4f * i + 0.3f * j) + 0.1f * k; }));
        src.push_back(make_field(nx, ny, nz, random_fn(41, -1.0f, 1.0f)));
        src.push_back(make_field(nx, ny, nz, [](int i, int j, int) { return (i / 4 + j / 3) % 2 ? 1.0f : 0.0f; }));
        src.push_back(make_field(nx, ny, nz, random_fn(42)));
        src.back().cpu()(20, 4, 4) = std::numeric_limits<float>::quiet_NaN();
        const int count = int(src.size());
        std::vector<MField> one(src.size()), all(src.size());
        for (int f = 0; f < count; ++f) {
          if (c.maccormack)
            advect_maccormack(one[size_t(f)], src[size_t(f)], alone.set);
          else
            advect_field(one[size_t(f)], src[size_t(f)], alone.set);
        }
        std::vector<MField*> dst;
        std::vector<const MField*> from;
        for (int f = 0; f < count; ++f) {
          dst.push_back(&all[size_t(f)]);
          from.push_back(&src[size_t(f)]);
        }
        advect_fields(dst.data(), from.data(), count, c.maccormack, together.set);
        // Bit for bit over the samples from `edge` in (the passes write the
        // caches' interior only).
        auto same = [](MField& a, MField& b, int edge = 0) {
          if (a.dims() != b.dims()) return false;
          const FieldT<float>& fa = a.cpu();
          const FieldT<float>& fb = b.cpu();
          const size_t row = sizeof(float) * size_t(fa.nx() - 2 * edge);
          for (int k = edge; k < fa.nz() - edge; ++k)
            for (int j = edge; j < fa.ny() - edge; ++j)
              if (std::memcmp(&fa(edge, j, k), &fb(edge, j, k), row) != 0) return false;
          return true;
        };
        for (int f = 0; f < count; ++f) EXPECT_TRUE(same(one[size_t(f)], all[size_t(f)])) << "channel " << f;
        EXPECT_EQ(alone.set.forward_dirty, together.set.forward_dirty);
        EXPECT_EQ(alone.set.backward_dirty, together.set.backward_dirty);
        if (c.caches) {
          EXPECT_TRUE(same(alone.set.forward_x, together.set.forward_x, 1));
          EXPECT_TRUE(same(alone.set.forward_z, together.set.forward_z, 1));
          if (c.maccormack) {
            EXPECT_TRUE(same(alone.set.backward_y, together.set.backward_y, 1));
          }
        }
      }
}

// The velocity's self-advection and the channels' shared pass at the
// defaults (monotone cubic, RK2, MacCormack) give the same bits on 1, 2 and
// 8 threads: every sample is its own, whichever thread takes its slice. The
// channels hold +0 outside a blob (supports taking +0 without their fits)
// and the flow is rough enough for every path of the wide kernels.
TEST(AdvectionCaches, ResultsDoNotDependOnTheThreadCount) {
  auto vx = [](float X, float Y, float Z) { return 1.4f * std::sin(0.35f * Y + 0.2f * Z) + 0.05f * X; };
  auto vy = [](float X, float, float Z) { return 1.2f * std::cos(0.4f * X) - 0.2f * Z; };
  auto vz = [](float X, float Y, float) { return 0.8f * std::sin(0.3f * Y + 0.5f * X); };
  const int nx = 40, ny = 24, nz = 20;
  auto run = [&](int threads) {
    const int saved = parallel_max_threads();
    set_parallel_max_threads(threads);
    Domain d(nx, ny, nz, vx, vy, vz, 1.0);
    d.set.tracer = ADVECTION_RK2;
    d.set.interpolation = ADVECTION_CUBIC;
    d.set.scheme = ADVECTION_MACCORMACK;
    std::vector<MField> out;
    // The velocity, as the velocity field advects it.
    const MField comp[3] = {d.set.u, d.set.v, d.set.w};
    for (MField* f : {&d.set.forward_x, &d.set.forward_y, &d.set.forward_z})
      f->allocate(FIELD_MEMORY_CPU, comp[0].dims());
    for (int c = 0; c < 3; ++c) {
      d.set.stagger = c;
      out.emplace_back();
      advect_maccormack(out.back(), comp[c], d.set);
      d.set.forward_dirty = d.set.backward_dirty = true;
    }
    // Three channels in one pass through both caches.
    d.set.stagger = STAGGER_CENTER;
    for (MField* f : {&d.set.forward_x, &d.set.forward_y, &d.set.forward_z, &d.set.backward_x, &d.set.backward_y,
                      &d.set.backward_z})
      f->allocate(FIELD_MEMORY_CPU, VectorT<int, 3>{{nx, ny, nz}});
    std::vector<MField> src;
    for (int c = 0; c < 3; ++c)
      src.push_back(make_field(nx, ny, nz, [c](int i, int j, int k) {
        const float r = float((i - 20) * (i - 20) + (j - 12) * (j - 12) + (k - 10) * (k - 10));
        return r < 40.0f + 10.0f * float(c) ? std::cos(0.3f * float(i + c * j)) : 0.0f;
      }));
    std::vector<MField> dst(src.size());
    std::vector<MField*> pd;
    std::vector<const MField*> ps;
    for (size_t c = 0; c < src.size(); ++c) {
      pd.push_back(&dst[c]);
      ps.push_back(&src[c]);
    }
    advect_fields(pd.data(), ps.data(), int(src.size()), true, d.set);
    for (MField& f : dst) out.push_back(f);
    set_parallel_max_threads(saved);
    return out;
  };
  std::vector<MField> one = run(1);
  for (int threads : {2, 8}) {
    std::vector<MField> many = run(threads);
    ASSERT_EQ(many.size(), one.size());
    for (size_t f = 0; f < one.size(); ++f) {
      const FieldT<float>& a = one[f].cpu();
      const FieldT<float>& b = many[f].cpu();
      ASSERT_TRUE(a.same_dims(b));
      for (int k = 0; k < a.nz(); ++k)
        for (int j = 0; j < a.ny(); ++j)
          ASSERT_EQ(std::memcmp(&a(0, j, k), &b(0, j, k), sizeof(float) * size_t(a.nx())), 0)
              << "field " << f << " on " << threads << " threads, row " << j << " " << k;
    }
  }
}

TEST(AdvectionCaches, IncompleteCacheTripleTracesOnTheFly) {
  Domain d(6, 6, 6, constant(0.5f), constant(0), constant(0), 1.0);
  d.set.forward_x = make_field(1, 1, 1, [](int, int, int) { return 0.0f; });
  d.set.forward_y = make_field(1, 1, 1, [](int, int, int) { return 0.0f; });
  MField src = make_field(6, 6, 6, random_fn(3)), dst;
  advect_field(dst, src, d.set);
  EXPECT_TRUE(d.set.forward_dirty);
  EXPECT_EQ(d.set.forward_x.nx(), 1);
}

// ---------------------------------------------------------------------------
// Selectors out of range are refused before the destination is touched.

TEST(AdvectionSelectors, OutOfRangeSelectorsAreRefused) {
  struct Case {
    int tracer, stagger, interpolation;
    bool null_params;
  } cases[] = {{3, 3, 0, false}, {-1, 3, 0, false}, {0, 4, 0, false}, {0, -1, 1, false},
               {0, 3, 3, false}, {1, 3, -2, false}, {0, 1, 0, true}};
  using Op = std::function<void(MField&, MField&, AdvectionBufferSet&)>;
  const Op ops[] = {
      [](MField& dst, MField& src, AdvectionBufferSet& s) { advect_field(dst, src, s); },
      [](MField& dst, MField& src, AdvectionBufferSet& s) { advect_maccormack(dst, src, s); },
      [](MField& dst, MField& src, AdvectionBufferSet& s) { maccormack(dst, src, src, s); },
  };
  for (const Case& c : cases) {
    for (const Op& op : ops) {
      Domain d(5, 5, 5, constant(0.3f), constant(0), constant(0), 1.0);
      d.set.tracer = c.tracer;
      d.set.stagger = c.stagger;
      d.set.interpolation = c.interpolation;
      if (c.null_params) d.set.params = nullptr;
      MField src = make_field(5, 5, 5, random_fn(2));
      MField dst = make_field(4, 4, 4, [](int, int, int) { return 7.0f; });
      EXPECT_THROW(op(dst, src, d.set), Exception);
      // dst still holds its own data, not a freshly allocated grid.
      ASSERT_EQ(dst.nx(), 4);
      EXPECT_EQ(dst.cpu()(2, 2, 2), 7.0f);
    }
  }
}

// ---------------------------------------------------------------------------
// Operands that do not fit the advected field are refused.

TEST(AdvectionOperands, FaceVelocitiesMustFitTheSource) {
  // Domain of 6 x 5 x 4 cells; each case shrinks or grows one face grid.
  struct Case {
    int component, axis, delta, stagger;
  } cases[] = {{0, 0, -1, 3}, {1, 1, -1, 3}, {2, 2, -1, 3}, {1, 2, +1, 3}, {0, 1, -1, 0},
               {2, 2, -1, 0}, {1, 1, +1, 1}, {2, 0, -1, 2}, {0, 0, -1, 2}};
  using Op = std::function<void(MField&, MField&, AdvectionBufferSet&)>;
  const Op ops[] = {
      [](MField& dst, MField& src, AdvectionBufferSet& s) { advect_field(dst, src, s); },
      [](MField& dst, MField& src, AdvectionBufferSet& s) { advect_maccormack(dst, src, s); },
      [](MField& dst, MField& src, AdvectionBufferSet& s) { maccormack(dst, src, src, s); },
  };
  for (const Case& c : cases) {
    for (const Op& op : ops) {
      Domain d(6, 5, 4, constant(0.3f), constant(-0.2f), constant(0.1f), 1.0);
      d.set.stagger = c.stagger;
      const VectorT<int, 3> sd = d.dims(c.stagger);
      MField src = make_field(sd[0], sd[1], sd[2], random_fn(4));
      MField* faces[3] = {&d.set.u, &d.set.v, &d.set.w};
      VectorT<int, 3> fd = faces[c.component]->dims();
      fd[c.axis] += c.delta;
      *faces[c.component] = make_field(fd[0], fd[1], fd[2], [](int, int, int) { return 0.5f; });
      MField dst;
      EXPECT_THROW(op(dst, src, d.set), FieldDimensionMismatchException)
          << "component " << c.component << " axis " << c.axis << " stagger " << c.stagger;
    }
  }
  // The fitting grids of every stagger pass.
  for (int stagger = 0; stagger < 4; ++stagger) {
    Domain d(6, 5, 4, constant(0.3f), constant(-0.2f), constant(0.1f), 1.0);
    d.set.stagger = stagger;
    const VectorT<int, 3> sd = d.dims(stagger);
    MField src = make_field(sd[0], sd[1], sd[2], random_fn(5)), dst;
    EXPECT_NO_THROW(advect_maccormack(dst, src, d.set)) << stagger;
  }
}

TEST(AdvectionOperands, CleanCachesAndForwardFieldMustHaveTheSourceDimensions) {
  auto stale_caches = [](AdvectionBufferSet& s, bool backward) {
    MField* f[3] = {&s.forward_x, &s.forward_y, &s.forward_z};
    MField* b[3] = {&s.backward_x, &s.backward_y, &s.backward_z};
    for (int c = 0; c < 3; ++c) {
      *f[c] = make_field(4, 4, 4, [](int, int, int) { return 2.0f; });
      if (backward) *b[c] = make_field(4, 4, 4, [](int, int, int) { return 2.0f; });
    }
    s.forward_dirty = false;
    s.backward_dirty = false;
  };
  {
    Domain d(12, 11, 10, constant(0.3f), constant(0), constant(0), 1.0);
    stale_caches(d.set, false);
    MField src = make_field(12, 11, 10, random_fn(6)), dst;
    EXPECT_THROW(advect_field(dst, src, d.set), FieldDimensionMismatchException);
  }
  {
    Domain d(12, 11, 10, constant(0.3f), constant(0), constant(0), 1.0);
    MField src = make_field(12, 11, 10, random_fn(7)), fwd, dst;
    advect_field(fwd, src, d.set);
    stale_caches(d.set, true);
    EXPECT_THROW(maccormack(dst, src, fwd, d.set), FieldDimensionMismatchException);
  }
  {
    // One cache of the triple of another size.
    Domain d(12, 11, 10, constant(0.3f), constant(0), constant(0), 1.0);
    MField src = make_field(12, 11, 10, random_fn(8)), dst;
    d.set.forward_x = make_field(12, 11, 10, [](int i, int, int) { return float(i); });
    d.set.forward_y = make_field(12, 11, 10, [](int, int j, int) { return float(j); });
    d.set.forward_z = make_field(12, 11, 3, [](int, int, int k) { return float(k); });
    d.set.forward_dirty = false;
    EXPECT_THROW(advect_field(dst, src, d.set), FieldDimensionMismatchException);
  }
  {
    Domain d(12, 11, 10, constant(0.3f), constant(0), constant(0), 1.0);
    MField src = make_field(12, 11, 10, random_fn(9)), dst;
    MField fwd = make_field(12, 11, 9, random_fn(10));
    EXPECT_THROW(maccormack(dst, src, fwd, d.set), FieldDimensionMismatchException);
  }
}

TEST(AdvectionInterpolation, GridWithOneSampleOnAnAxisIsRefused) {
  for (const VectorT<int, 3>& n : {VectorT<int, 3>{{1, 4, 4}}, VectorT<int, 3>{{4, 1, 4}}, VectorT<int, 3>{{4, 4, 1}}}) {
    auto g = make_grid(n[0], n[1], n[2], [](int, int, int) { return 1.0f; });
    EXPECT_THROW(sample_linear(*g, 0.0f, 0.0f, 0.0f), FieldDimensionMismatchException);
    EXPECT_THROW(sample_linear_nonzero(*g, 0, 0.0f, 0.0f, 0.0f), FieldDimensionMismatchException);
    EXPECT_THROW(sample_monotone_cubic(*g, 0.0f, 0.0f, 0.0f), FieldDimensionMismatchException);
  }
}

// The kernel of an interpolation selector by its name, as advect_field picks
// it: advectLinear, advectCubic, and advect_linear_nonzero for any other
// value.
template <class Source>
void run_advect_kernel(int interp, FieldT<float>& dst, const FieldT<float>& src, const Source& source) {
  with_advection_kernel(interp, [&](const auto& kernel) { kernel(dst, src, source); });
}

// The backward twin of a forward departure-point source: the same tracer and
// stagger, so each forward source instantiates one pair only.
template <class Source>
struct BackwardSource;
template <class Tracer, int St>
struct BackwardSource<TracerSource<Tracer, St>> {
  static TracerSource<Tracer, St> make(const VelocityView& vel, double dt, double dx, const VectorT<int, 3>& dims) {
    return TracerSource<Tracer, St>{make_tracer<Tracer>(vel, dt, dx, 0.0, false, dims)};
  }
};

// The CPU loops work on rows in tiles; every sample must still be the value
// of the per-sample code the device kernels run, on rows longer than a tile,
// for traced and cached departure points: the three kernels (all thirteen
// sources each) and the correction.
TEST(AdvectionSemiLagrangian, RowLoopsMatchPerSampleCode) {
  auto vx = [](float X, float Y, float Z) { return 1.3f * std::sin(0.2f * Y) + 0.02f * X - 0.1f * Z; };
  auto vy = [](float X, float, float Z) { return 1.1f * std::cos(0.15f * X) - 0.05f * Z; };
  auto vz = [](float X, float Y, float) { return 0.9f * std::sin(0.25f * Y + 0.03f * X); };
  const int nx = 140, ny = 7, nz = 6;
  for (int stagger = 0; stagger < 4; ++stagger)
    for (int tracer = 0; tracer < 3; ++tracer) {
      Domain d(nx, ny, nz, vx, vy, vz, 1.5);
      const VectorT<int, 3> sd = d.dims(stagger);
      auto src = make_grid(sd[0], sd[1], sd[2], random_fn(11, -1.0f, 1.0f));
      for (int i = 0; i < sd[0]; i += 3) (*src)(i, 2, 2) = 0.0f;  // zeros for the zero-ignoring sampler
      auto fwd = make_grid(sd[0], sd[1], sd[2], random_fn(12, -1.0f, 1.0f));
      const VelocityView vel{grid_view(d.set.u.cpu()), grid_view(d.set.v.cpu()), grid_view(d.set.w.cpu())};
      const GridView s = grid_view(*src), f = grid_view(*fwd);
      FieldT<float> cx(sd[0], sd[1], sd[2]), cy(sd[0], sd[1], sd[2]), cz(sd[0], sd[1], sd[2]);
      FieldT<float> out(sd[0], sd[1], sd[2]);
      auto interior = [&](const std::function<void(int, int, int)>& fn) {
        for (int k = 1; k < sd[2] - 1; ++k)
          for (int j = 1; j < sd[1] - 1; ++j)
            for (int i = 1; i < sd[0] - 1; ++i) fn(i, j, k);
      };
      const TracerSettings tracing{tracer, stagger, vel, d.set.dt, d.set.dx, 0.0, sd};
      with_tracer_sources(tracing, [&](const auto& ps) {
        {
          const auto qs = BackwardSource<std::decay_t<decltype(ps)>>::make(vel, d.set.dt, d.set.dx, sd);
          trace_pass(cx, cy, cz, ps);
          const CachedSource cached{grid_view(cx), grid_view(cy), grid_view(cz)};
          interior([&](int i, int j, int k) {
            float x, y, z;
            ps(i, j, k, x, y, z);
            ASSERT_EQ(cx(i, j, k), x);
            ASSERT_EQ(cy(i, j, k), y);
            ASSERT_EQ(cz(i, j, k), z);
          });
          for (int interp : {0, 1, 2, 7}) {
            for (int use_cache = 0; use_cache < 2; ++use_cache) {
              if (use_cache)
                run_advect_kernel(interp, out, *src, cached);
              else
                run_advect_kernel(interp, out, *src, ps);
              interior([&](int i, int j, int k) {
                float x, y, z;
                ps(i, j, k, x, y, z);
                const float a = interp == 0   ? LinearSampler::sample(s, x, y, z)
                                : interp == 1 ? CubicSampler::sample(s, x, y, z)
                                              : NonzeroSampler::sample(s, x, y, z);
                ASSERT_EQ(out(i, j, k), a) << stagger << tracer << interp << " at " << i << " " << j << " " << k;
              });
            }
            if (interp >= 2) continue;
            for (int use_cache = 0; use_cache < 2; ++use_cache) {
              if (interp == 1)
                use_cache ? maccormack_pass<CubicSampler>(out, *src, *fwd, cached, qs)
                          : maccormack_pass<CubicSampler>(out, *src, *fwd, ps, qs);
              else
                use_cache ? maccormack_pass<LinearSampler>(out, *src, *fwd, cached, qs)
                          : maccormack_pass<LinearSampler>(out, *src, *fwd, ps, qs);
              interior([&](int i, int j, int k) {
                const float m = interp == 1 ? maccormack_value<CubicSampler>(s, f, ps, qs, i, j, k)
                                            : maccormack_value<LinearSampler>(s, f, ps, qs, i, j, k);
                ASSERT_EQ(out(i, j, k), m) << stagger << tracer << interp << " at " << i << " " << j << " " << k;
              });
            }
          }
        }
      }, true);
    }
}

// The tile reader of the midpoint velocity shares the cell location of the
// two components read at one coordinate; the values must stay those of the
// per-sample code everywhere, including outside the face grids (extrapolated)
// and at non-finite points, on every stagger and in the scalar tail.
TEST(AdvectionTracing, FaceVelocityTileMatchesPerSampleCode) {
  const int nx = 9, ny = 7, nz = 6;
  Domain d(nx, ny, nz, constant(0.0f), constant(0.0f), constant(0.0f), 1.0);
  d.set.u = make_field(nx + 1, ny, nz, random_fn(21, -2.0f, 2.0f));
  d.set.v = make_field(nx, ny + 1, nz, random_fn(22, -2.0f, 2.0f));
  d.set.w = make_field(nx, ny, nz + 1, random_fn(23, -2.0f, 2.0f));
  const VelocityView vel{grid_view(d.set.u.cpu()), grid_view(d.set.v.cpu()), grid_view(d.set.w.cpu())};
  constexpr int n = 103;  // not a multiple of the vector width
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> spread(-3.0f, 12.0f);
  float mx[n], my[n], mz[n];
  for (int t = 0; t < n; ++t) {
    mx[t] = spread(gen);
    my[t] = spread(gen);
    mz[t] = spread(gen);
  }
  // Whole and half cells, where the shifted coordinates fall on cell edges.
  for (int t = 0; t < 16; ++t) {
    mx[t] = 0.5f * float(t - 2);
    my[t] = 0.5f * float(t % 7);
    mz[t] = 0.5f * float(t % 5) - 0.5f;
  }
  mx[20] = std::numeric_limits<float>::quiet_NaN();
  my[21] = std::numeric_limits<float>::infinity();
  mz[22] = -std::numeric_limits<float>::infinity();
  auto check = [&](auto st) {
    constexpr int St = decltype(st)::value;
    float u[n], v[n], w[n];
    face_velocity_tile<St>(vel, mx, my, mz, n, u, v, w);
    for (int t = 0; t < n; ++t) {
      const Vel3 e = sample_face_velocity<St>(vel, mx[t], my[t], mz[t]);
      const float got[3] = {u[t], v[t], w[t]}, want[3] = {e.x, e.y, e.z};
      for (int c = 0; c < 3; ++c)
        EXPECT_TRUE(std::memcmp(&got[c], &want[c], sizeof(float)) == 0)
            << "stagger " << St << " component " << c << " point " << t << ": " << got[c] << " vs " << want[c];
    }
  };
  check(std::integral_constant<int, 0>{});
  check(std::integral_constant<int, 1>{});
  check(std::integral_constant<int, 2>{});
  check(std::integral_constant<int, 3>{});
}
