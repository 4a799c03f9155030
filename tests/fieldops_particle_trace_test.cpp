// The tracer that carries a massless particle through staggered velocity
// grids: its step rule against hand-counted steps, where it reads the
// staggered components, its clamped sampling, and traces that must end;
// and the curl of the grids at a point.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "Core/math/particle_trace.h"

namespace {

using vlx::FieldT;

std::shared_ptr<FieldT<float>> grid(int nx, int ny, int nz, const std::function<float(int, int, int)>& f) {
  auto g = std::make_shared<FieldT<float>>();
  g->resize(nx, ny, nz);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) (*g)(i, j, k) = f(i, j, k);
  return g;
}

// Staggered grids of an n^3 box with the components given per face index.
vlx::particle_sampler sampler(int n, const std::function<float(int, int, int)>& u,
                              const std::function<float(int, int, int)>& v,
                              const std::function<float(int, int, int)>& w, float span, float scale = 1.0f) {
  vlx::particle_sampler s;
  s.u = grid(n + 1, n, n, u);
  s.v = grid(n, n + 1, n, v);
  s.w = grid(n, n, n + 1, w);
  s.span = span;
  s.scale = scale;
  return s;
}

auto constant(float c) {
  return [c](int, int, int) { return c; };
}

TEST(ParticleTrace, StepsOfAtMostOneVoxelAndTheRestInTwoEqualHalves) {
  struct Case {
    const char* what;
    float u, span, scale;
    float dx;   // counted by hand
    int steps;  // likewise
  };
  const Case cases[] = {
      {"2 voxels per unit for 3 units: six steps of 0.5", 2.0f, 3.0f, 1.0f, 6.0f, 6},
      {"for 0.8 units: the rest of 0.3 is split, two steps of 0.4", 2.0f, 0.8f, 1.0f, 1.6f, 2},
      {"for a span shorter than a step: one step", 2.0f, 0.25f, 1.0f, 0.5f, 1},
      {"backwards, scaled", -4.0f, 1.0f, 0.5f, -4.0f, 4},
      {"still air: one step, no displacement", 0.0f, 5.0f, 1.0f, 0.0f, 1},
      {"no span: one empty step", 3.0f, 0.0f, 1.0f, 0.0f, 1},
      // A negative span (a time step backwards) is one step of all of it.
      {"negative span: one step back", 2.0f, -0.75f, 1.0f, -1.5f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vlx::particle_sampler s = sampler(8, constant(c.u), constant(0.0f), constant(0.0f), c.span, c.scale);
    float dx = 9, dy = 9, dz = 9;
    EXPECT_EQ(vlx::trace_particle_displacement(s, dx, dy, dz, 3.0f, 3.0f, 3.0f), c.steps);
    EXPECT_FLOAT_EQ(dx, c.dx * c.scale);
    EXPECT_EQ(dy, 0.0f);
    EXPECT_EQ(dz, 0.0f);
  }
}

TEST(ParticleTrace, EachComponentIsReadHalfAVoxelAlongItsOwnAxis) {
  // Face values equal to their index along the component's axis: at cell
  // coordinate c the component reads c + 0.5.
  const vlx::particle_sampler s =
      sampler(8, [](int i, int, int) { return float(i); }, [](int, int j, int) { return float(j); },
              [](int, int, int k) { return float(k); }, 0.01f);
  float dx, dy, dz;
  vlx::trace_particle_displacement(s, dx, dy, dz, 2.0f, 3.0f, 4.25f);
  // The point moves in single precision near 2 to 4: a few ulps of those.
  EXPECT_NEAR(dx, 2.5f * 0.01f, 1e-6);
  EXPECT_NEAR(dy, 3.5f * 0.01f, 1e-6);
  EXPECT_NEAR(dz, 4.75f * 0.01f, 1e-6);
}

TEST(ParticleTrace, ClampedSamplingIsExactOnALinearFieldAndHoldsItsEdgeOutside) {
  const auto g = grid(5, 4, 3, [](int i, int j, int k) { return 1.0f + 2.0f * i + 3.0f * j + 5.0f * k; });
  auto linear = [](double x, double y, double z) { return 1.0 + 2.0 * x + 3.0 * y + 5.0 * z; };
  struct Case {
    float x, y, z;
    double want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{1.3f, 0.7f, 1.2f, linear(1.3, 0.7, 1.2)}, Case{4.0f, 3.0f, 2.0f, linear(4, 3, 2)},
                        Case{-2.0f, 1.0f, 1.0f, linear(0, 1, 1)}, Case{9.5f, 8.0f, -1.0f, linear(4, 3, 0)},
                        Case{nan, 2.0f, 2.0f, linear(0, 2, 2)}}) {
    SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
    EXPECT_NEAR(vlx::sample_clamped(*g, c.x, c.y, c.z), c.want, 1e-5);
  }
  // A grid of one cell along an axis reads that cell.
  const auto flat = grid(3, 1, 2, [](int i, int, int k) { return float(i + 10 * k); });
  EXPECT_FLOAT_EQ(vlx::sample_clamped(*flat, 1.5f, 0.7f, 0.5f), 6.5f);
  EXPECT_EQ(vlx::sample_clamped(FieldT<float>(), 1.0f, 1.0f, 1.0f), 0.0f);
}

TEST(ParticleTrace, NonFiniteVelocitiesOrSpansGiveNoDisplacement) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float u, w, span;
  };
  for (const Case& c : {Case{"not a number", nan, 0.0f, 2.0f}, Case{"not a number in w", 1.0f, nan, 2.0f},
                        Case{"infinitely fast", inf, 0.0f, 2.0f}, Case{"span not a number", 1.0f, 0.0f, nan},
                        Case{"infinite span", 1.0f, 0.0f, inf}}) {
    SCOPED_TRACE(c.what);
    const vlx::particle_sampler s = sampler(8, constant(c.u), constant(0.0f), constant(c.w), c.span);
    float dx = 9, dy = 9, dz = 9;
    EXPECT_LE(vlx::trace_particle_displacement(s, dx, dy, dz, 3.0f, 3.0f, 3.0f), 1);
    EXPECT_EQ(dx, 0.0f);
    EXPECT_EQ(dy, 0.0f);
    EXPECT_EQ(dz, 0.0f);
  }
}

TEST(ParticleTrace, AbsurdSpeedsEndTheTraceWithAFiniteDisplacement) {
  // 1e30 voxels per unit over two units would be 2e30 steps; 1e7 over 1e5
  // units 1e12 (each shortening the rest).
  for (const float speed : {1e30f, 1e7f}) {
    SCOPED_TRACE(speed);
    const vlx::particle_sampler s = sampler(8, constant(speed), constant(0.0f), constant(0.0f), speed < 1e8f ? 1e5f : 2.0f);
    float dx = 9, dy = 9, dz = 9;
    EXPECT_LE(vlx::trace_particle_displacement(s, dx, dy, dz, 3.0f, 3.0f, 3.0f), 1 << 20);
    EXPECT_TRUE(std::isfinite(dx));
    EXPECT_EQ(dy, 0.0f);
  }
}

TEST(MacVelocityCurl, LinearFieldsGiveTheirClosedFormCurl) {
  // u = a j, v = b k, w = c i (faces): the curl is (-b, -c, -a) / h.
  const float a = 0.5f, b = -2.0f, c = 3.0f, h = 0.25f;
  const auto u = grid(9, 8, 8, [a](int, int j, int) { return a * float(j); });
  const auto v = grid(8, 9, 8, [b](int, int, int k) { return b * float(k); });
  const auto w = grid(8, 8, 9, [c](int i, int, int) { return c * float(i); });
  for (const vlx::VectorT<float, 3> p :
       {vlx::VectorT<float, 3>{{3.0f, 3.0f, 3.0f}}, vlx::VectorT<float, 3>{{2.3f, 4.6f, 5.1f}}}) {
    const vlx::VectorT<float, 3> curl = vlx::sample_mac_velocity(h, u.get(), v.get(), w.get(), p);
    EXPECT_NEAR(curl[0], -b / h, 1e-4f);
    EXPECT_NEAR(curl[1], -c / h, 1e-4f);
    EXPECT_NEAR(curl[2], -a / h, 1e-4f);
  }
  // A uniform field has none; a missing grid or a zero voxel length gives 0.
  const auto one = grid(9, 9, 9, constant(1.0f));
  const vlx::VectorT<float, 3> p{{3.0f, 3.0f, 3.0f}};
  EXPECT_EQ(vlx::sample_mac_velocity(h, one.get(), one.get(), one.get(), p)[0], 0.0f);
  EXPECT_EQ(vlx::sample_mac_velocity(h, u.get(), nullptr, w.get(), p)[1], 0.0f);
  EXPECT_EQ(vlx::sample_mac_velocity(0.0f, u.get(), v.get(), w.get(), p)[2], 0.0f);
}

}  // namespace
