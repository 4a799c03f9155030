// The particle tracer and the point curl of a staggered velocity.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "Core/simulation/particle_trace.h"

namespace {

using vlx::FieldT;
using Grid = std::shared_ptr<FieldT<float>>;

template <class F>
Grid grid(int nx, int ny, int nz, F f) {
  auto g = std::make_shared<FieldT<float>>(nx, ny, nz);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) (*g)(i, j, k) = f(i, j, k);
  return g;
}

Grid constant(int nx, int ny, int nz, float c) {
  return grid(nx, ny, nz, [c](int, int, int) { return c; });
}

// The face grids of an 8^3 cell grid with constant components.
vlx::ParticleTraceFields uniform(float u, float v, float w, float span, float scale = 1.0f) {
  return {constant(9, 8, 8, u), constant(8, 9, 8, v), constant(8, 8, 9, w), scale, span};
}

struct Trace {
  float dx, dy, dz;
  int steps;
};

Trace trace(const vlx::ParticleTraceFields& f, float x, float y, float z) {
  Trace t{};
  t.steps = vlx::trace_particle_displacement(f, t.dx, t.dy, t.dz, x, y, z);
  return t;
}

TEST(ParticleTrace, StepsAreOneVoxelAlongTheFastestAxisAndTheLastTwoShareTheRest) {
  struct Case {
    const char* name;
    float u, v, span, scale;
    int steps;
    float dx, dy;
  };
  const Case cases[] = {
      // 2 voxels per unit time: steps of 0.5.
      {"span 3: six steps of 0.5", 2.0f, 0.0f, 3.0f, 1.0f, 6, 6.0f, 0.0f},
      // A full step would leave 0.3: two steps of 0.4.
      {"span 0.8: two steps of 0.4", 2.0f, 0.0f, 0.8f, 1.0f, 2, 1.6f, 0.0f},
      {"scaled output", 2.0f, 0.0f, 3.0f, 0.25f, 6, 1.5f, 0.0f},
      // The fastest component sets the step; the slower one moves along.
      {"v faster than u", 1.0f, -4.0f, 1.0f, 1.0f, 4, 1.0f, -4.0f},
      {"at rest: one step of the whole span", 0.0f, 0.0f, 3.0f, 1.0f, 1, 0.0f, 0.0f},
      {"span 0: one empty step", 2.0f, 0.0f, 0.0f, 1.0f, 1, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trace t = trace(uniform(c.u, c.v, 0.0f, c.span, c.scale), 3.0f, 3.0f, 3.0f);
    EXPECT_EQ(t.steps, c.steps);
    EXPECT_NEAR(t.dx, c.dx, 1e-5f);
    EXPECT_NEAR(t.dy, c.dy, 1e-5f);
    EXPECT_EQ(t.dz, 0.0f);
  }
}

TEST(ParticleTrace, EachComponentIsReadHalfAVoxelAlongItsOwnAxis) {
  // Face i of a component grid lies at i - 0.5 along its axis, so with a
  // component equal to its face index the velocity at x is x + 0.5; a short
  // trace moves by that times the span.
  const float span = 1e-3f;
  const float x = 2.25f, y = 3.5f, z = 4.75f;
  const vlx::ParticleTraceFields f{grid(9, 8, 8, [](int i, int, int) { return float(i); }),
                                   grid(8, 9, 8, [](int, int j, int) { return float(j); }),
                                   grid(8, 8, 9, [](int, int, int k) { return float(k); }), 1.0f, span};
  const Trace t = trace(f, x, y, z);
  EXPECT_EQ(t.steps, 1);
  EXPECT_NEAR(t.dx, (x + 0.5f) * span, 1e-6f);
  EXPECT_NEAR(t.dy, (y + 0.5f) * span, 1e-6f);
  EXPECT_NEAR(t.dz, (z + 0.5f) * span, 1e-6f);
}

TEST(ParticleTrace, PointsOutsideTheGridReadTheNearestSamples) {
  // A ramp along x clamps to its end values beyond the grid, NaN included.
  const vlx::ParticleTraceFields f{grid(9, 8, 8, [](int i, int, int) { return float(i); }), constant(8, 9, 8, 0.0f),
                                   constant(8, 8, 9, 0.0f), 1.0f, 1e-3f};
  EXPECT_NEAR(trace(f, -5.0f, 3.0f, 3.0f).dx, 0.0f, 1e-7f);
  // (50.008 - 50 keeps only a few digits in single precision.)
  EXPECT_NEAR(trace(f, 50.0f, 3.0f, 3.0f).dx, 8.0f * 1e-3f, 1e-5f);
  const Trace nan = trace(f, std::numeric_limits<float>::quiet_NaN(), 3.0f, 3.0f);
  EXPECT_NEAR(nan.dy, 0.0f, 1e-7f);
  EXPECT_EQ(nan.steps, 1);
}

TEST(ParticleTrace, EndsWithZeroDisplacementOnNonFiniteInput) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    vlx::ParticleTraceFields f;
  };
  const Case cases[] = {
      {"NaN velocity", uniform(nan, 1.0f, 0.0f, 3.0f)},
      {"NaN in another component", uniform(1.0f, 0.0f, nan, 3.0f)},
      {"infinite velocity", uniform(inf, 0.0f, 0.0f, 3.0f)},
      {"NaN span", uniform(1.0f, 0.0f, 0.0f, nan)},
      {"infinite span", uniform(1.0f, 0.0f, 0.0f, inf)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Trace t = trace(c.f, 3.0f, 3.0f, 3.0f);
    EXPECT_LE(t.steps, 1);
    EXPECT_EQ(t.dx, 0.0f);
    EXPECT_EQ(t.dy, 0.0f);
    EXPECT_EQ(t.dz, 0.0f);
  }
}

TEST(ParticleTrace, AVelocityThatWouldNeedEndlessStepsStopsAtTheStepCap) {
  // 1e30 voxels per unit over a span of 1 would be 1e30 steps.
  const Trace t = trace(uniform(1e30f, 0.0f, 0.0f, 1.0f), 3.0f, 3.0f, 3.0f);
  EXPECT_EQ(t.steps, vlx::kMaxParticleTraceSteps);
  EXPECT_GT(t.dx, 0.0f);
  EXPECT_TRUE(std::isfinite(t.dx));
}

TEST(ParticleTrace, MissingOrDegenerateGridsGiveNoDisplacement) {
  vlx::ParticleTraceFields missing = uniform(2.0f, 0.0f, 0.0f, 3.0f);
  missing.w.reset();
  vlx::ParticleTraceFields flat = uniform(2.0f, 0.0f, 0.0f, 3.0f);
  flat.v = constant(8, 1, 8, 0.0f);
  for (const auto* f : {&missing, &flat}) {
    const Trace t = trace(*f, 3.0f, 3.0f, 3.0f);
    EXPECT_EQ(t.steps, 0);
    EXPECT_EQ(t.dx, 0.0f);
  }
}

TEST(MacVelocityCurl, LinearFieldsGiveTheirClosedFormCurl) {
  // u = a j, v = b k, w = c i (faces): the curl is (-b, -c, -a) / h.
  const float a = 0.5f, b = -2.0f, c = 3.0f, h = 0.25f;
  const Grid u = grid(9, 8, 8, [a](int, int j, int) { return a * float(j); });
  const Grid v = grid(8, 9, 8, [b](int, int, int k) { return b * float(k); });
  const Grid w = grid(8, 8, 9, [c](int i, int, int) { return c * float(i); });
  for (const vlx::VectorT<float, 3> p : {vlx::VectorT<float, 3>{{3.0f, 3.0f, 3.0f}},
                                         vlx::VectorT<float, 3>{{2.3f, 4.6f, 5.1f}}}) {
    const vlx::VectorT<float, 3> curl = vlx::sample_mac_velocity(h, u.get(), v.get(), w.get(), p);
    EXPECT_NEAR(curl[0], -b / h, 1e-4f);
    EXPECT_NEAR(curl[1], -c / h, 1e-4f);
    EXPECT_NEAR(curl[2], -a / h, 1e-4f);
  }
  // A uniform field has none; a missing grid or a zero voxel length gives 0.
  const Grid one = constant(9, 9, 9, 1.0f);
  const vlx::VectorT<float, 3> p{{3.0f, 3.0f, 3.0f}};
  EXPECT_EQ(vlx::sample_mac_velocity(h, one.get(), one.get(), one.get(), p)[0], 0.0f);
  EXPECT_EQ(vlx::sample_mac_velocity(h, u.get(), nullptr, w.get(), p)[1], 0.0f);
  EXPECT_EQ(vlx::sample_mac_velocity(0.0f, u.get(), v.get(), w.get(), p)[2], 0.0f);
}

}  // namespace
