// Fluid operators on CPU grids: divergence and pressure gradient against
// plain loops, the solid velocity constraints, the active box, the solid
// velocities, channels inside solids, the motion box, texture coordinates,
// the point curl and the limited gradient.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "Core/math/field_ops.h"
#include "Core/simulation/active_box.h"
#include "Core/simulation/channel_inside_solid.h"
#include "Core/simulation/fluid_tools3d.h"
#include "Core/simulation/projection_operators.h"
#include "Core/simulation/solid_velocity_constraint.h"
#include "Core/simulation/velocity_field.h"
#include "Core/util/exception.h"
#include "solver_support.h"

using namespace vlx;
using namespace solvertest;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();


}  // namespace

// ---------------------------------------------------------------------------
// Divergence and gradient

TEST(FluidOperators, NegDivergenceMatchesPlainLoop) {
  const int nx = 9, ny = 7, nz = 6;
  Staggered s(nx, ny, nz, 1);
  FieldT<float> solid(nx, ny, nz);
  fill(solid, random_fn(9, -1.0f, 1.0f));
  solid(3, 3, 3) = 0.0f;  // exactly 0 is solid
  solid(4, 3, 3) = kNaN;  // NaN is not fluid
  for (bool with_solid : {false, true}) {
    SCOPED_TRACE(with_solid ? "solid" : "plain");
    FieldT<float> out(nx, ny, nz);
    fill(out, constant(7.0f));
    NegDivergence(out, s.u, s.v, s.w, with_solid ? &solid : nullptr, 2.5);
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const bool border = i == 0 || j == 0 || k == 0 || i == nx - 1 || j == ny - 1 || k == nz - 1;
          double want = 0.0;
          if (!border && !(with_solid && !(solid(i, j, k) > 0.0f)))
            want = 2.5 * (double(s.u(i, j, k)) - s.u(i + 1, j, k) + double(s.v(i, j, k)) - s.v(i, j + 1, k) +
                          double(s.w(i, j, k)) - s.w(i, j, k + 1));
          EXPECT_NEAR(out(i, j, k), want, 1e-6) << i << "," << j << "," << k;
        }
  }
  FieldT<float> wrong(nx, ny, nz + 1);
  EXPECT_THROW(NegDivergence(wrong, s.u, s.v, s.w, nullptr, 1.0), FieldDimensionMismatchException);
  FieldT<float> out(nx, ny, nz);
  EXPECT_THROW(NegDivergence(out, s.u, s.v, s.w, &wrong, 1.0), FieldDimensionMismatchException);
}

TEST(FluidOperators, PressureGradientMovesLowFacesOfInnerCells) {
  const int nx = 6, ny = 5, nz = 4;
  FieldT<float> p(nx, ny, nz), solid(nx, ny, nz);
  fill(p, random_fn(3));
  fill(solid, [](int i, int, int) { return i == 2 ? -1.0f : 1.0f; });
  for (bool with_solid : {false, true}) {
    SCOPED_TRACE(with_solid ? "solid" : "plain");
    Staggered s(nx, ny, nz, 4), ref(nx, ny, nz, 4);
    subtractPressureGradient(s.u, s.v, s.w, p, with_solid ? &solid : nullptr, 0.5f);
    auto fluid = [&](int i, int j, int k) { return !with_solid || solid(i, j, k) > 0.0f; };
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          float want = ref.u(i, j, k);
          if (i >= 1 && i < nx && j >= 1 && k >= 1 && fluid(i, j, k) && fluid(i - 1, j, k))
            want -= (p(i, j, k) - p(i - 1, j, k)) * 0.5f;
          EXPECT_EQ(s.u(i, j, k), want) << i << "," << j << "," << k;
        }
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          float want = ref.w(i, j, k);
          if (k >= 1 && k < nz && i >= 1 && j >= 1 && fluid(i, j, k) && fluid(i, j, k - 1))
            want -= (p(i, j, k) - p(i, j, k - 1)) * 0.5f;
          EXPECT_EQ(s.w(i, j, k), want) << i << "," << j << "," << k;
        }
  }
  // 2 x 2 x 2 cells: only the low faces of cell (1, 1, 1) move.
  Staggered t(2, 2, 2, 8), t0(2, 2, 2, 8);
  FieldT<float> q(2, 2, 2);
  fill(q, [](int i, int j, int k) { return float(i + 2 * j + 4 * k); });
  subtractPressureGradient(t.u, t.v, t.w, q, nullptr, 1.0f);
  int moved = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) moved += t.u(i, j, k) != t0.u(i, j, k);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(t.u(1, 1, 1), t0.u(1, 1, 1) - 1.0f);
  EXPECT_EQ(t.v(1, 1, 1), t0.v(1, 1, 1) - 2.0f);
  EXPECT_EQ(t.w(1, 1, 1), t0.w(1, 1, 1) - 4.0f);
}

// ---------------------------------------------------------------------------
// Solid velocity constraints

TEST(FluidOperators, ConstraintSetsFacesTouchingSolidsAndMeasures) {
  const int n = 6;
  Staggered s(n, n, n, 5), sol(n, n, n, 50), before(n, n, n, 5);
  FieldT<float> phi(n, n, n);
  fill(phi, constant(1.0f));
  phi(3, 2, 2) = 0.0f;  // one interior solid cell
  phi(0, 4, 4) = -1.0f;  // a solid cell in the near border layer
  const float largest = measureBoundaryVelocity(phi, sol.u, sol.v, sol.w, s.u, s.v, s.w);
  constrainBoundaryVelocity(phi, sol.u, sol.v, sol.w, s.u, s.v, s.w);
  int changed = 0;
  float diff = 0.0f;
  for (auto [g, b, t] : {std::tuple{&s.u, &before.u, &sol.u}, std::tuple{&s.v, &before.v, &sol.v},
                         std::tuple{&s.w, &before.w, &sol.w}})
    for (int k = 0; k < g->nz(); ++k)
      for (int j = 0; j < g->ny(); ++j)
        for (int i = 0; i < g->nx(); ++i)
          if ((*g)(i, j, k) != (*b)(i, j, k)) {
            ++changed;
            EXPECT_EQ((*g)(i, j, k), (*t)(i, j, k));
            diff = std::max(diff, std::fabs((*b)(i, j, k) - (*t)(i, j, k)));
          }
  // Six faces of the interior cell; of the border cell only u(1, 4, 4),
  // which its visited neighbour (1, 4, 4) shares.
  EXPECT_EQ(changed, 7);
  EXPECT_EQ(s.u(1, 4, 4), sol.u(1, 4, 4));
  EXPECT_EQ(largest, diff);
  EXPECT_EQ(measureBoundaryVelocity(phi, sol.u, sol.v, sol.w, s.u, s.v, s.w), 0.0f);
  // No solid anywhere: nothing changes.
  fill(phi, constant(2.0f));
  EXPECT_EQ(measureBoundaryVelocity(phi, sol.u, sol.v, sol.w, before.u, before.v, before.w), 0.0f);
}

TEST(FluidOperators, AccurateConstraintKeepsFluidMovingAlongAndAwayFromSolids) {
  const int n = 10;
  // A resting solid below z = 5.2: phi is the signed distance in voxels.
  FieldT<float> phi(n, n, n);
  fill(phi, [](int, int, int k) { return float(k) - 5.2f; });
  Staggered sol(n, n, n, 0);
  fill(sol.u, constant(0.0f));
  fill(sol.v, constant(0.0f));
  fill(sol.w, constant(0.0f));
  for (float fluid_w : {1.0f, -1.0f}) {
    SCOPED_TRACE(fluid_w);
    Staggered s(n, n, n, 0);
    fill(s.u, constant(0.3f));
    fill(s.v, constant(0.0f));
    fill(s.w, constant(fluid_w));
    constrainBoundaryVelocityAccurate(phi, sol.u, sol.v, sol.w, s.u, s.v, s.w);
    // The face between cells z = 5 (solid) and z = 6 lies next to the
    // surface. Moving away from the solid keeps the fluid velocity, moving
    // into it is stopped; the tangential motion stays.
    EXPECT_NEAR(s.w(5, 5, 6), fluid_w > 0 ? fluid_w : 0.0f, 1e-6);
    EXPECT_NEAR(s.u(5, 5, 5), 0.3f, 1e-6);
    // Deeper than 3.5 voxels: the solid's velocity.
    EXPECT_EQ(s.w(5, 5, 1), 0.0f);
    EXPECT_EQ(s.u(5, 5, 1), 0.0f);
  }
}

// ---------------------------------------------------------------------------
// Active box

TEST(FluidOperators, ActiveBoxScansInteriorOnly) {
  FieldT<float> f(12, 10, 9);
  fill(f, constant(0.0f));
  const AABBoxT<int, 3> none = find_active_box(f, 0.5f);
  EXPECT_EQ(none.min, (VectorT<int, 3>{{11, 9, 8}}));
  EXPECT_EQ(none.max, (VectorT<int, 3>{{10, 8, 7}}));
  f(5, 6, 7) = -2.0f;
  f(0, 3, 3) = 9.0f;   // border: ignored
  f(8, 2, 2) = 0.5f;   // equal to the threshold: not active
  f(2, 2, 2) = kNaN;   // never active
  const AABBoxT<int, 3> one = find_active_box(f, 0.5f);
  EXPECT_EQ(one.min, (VectorT<int, 3>{{5, 6, 7}}));
  EXPECT_EQ(one.max, (VectorT<int, 3>{{5, 6, 7}}));
  f(3, 1, 4) = 1.0f;
  const AABBoxT<int, 3> two = find_active_box(f, 0.5f);
  EXPECT_EQ(two.min, (VectorT<int, 3>{{3, 1, 4}}));
  EXPECT_EQ(two.max, (VectorT<int, 3>{{5, 6, 7}}));
  EXPECT_TRUE(find_active_box(FieldT<float>(2, 9, 9), 0.0f).empty());
  // The field-holder form gives the same box.
  MField m(grid(12, 10, 9, [&](int i, int j, int k) { return f(i, j, k); }));
  EXPECT_EQ(find_active_box(m, 0.5), two);
}

// ---------------------------------------------------------------------------
// Solid velocities

namespace {

// A column-major 3x4 matrix giving the constant velocity (vx, vy, vz).
// A transform of a translating collider: zero linear part, the velocity as
// its translation.
Affine3f moving(float vx, float vy, float vz) {
  Affine3f m;
  for (int c = 0; c < 3; ++c) m.col[c] = VectorT<float, 3>{{0.0f, 0.0f, 0.0f}};
  m.col[3] = VectorT<float, 3>{{vx, vy, vz}};
  return m;
}

}  // namespace

TEST(FluidOperators, SolidVelocitiesFollowTheNearestElement) {
  const int n = 8;
  FieldT<float> sdf(n, n, n);
  FieldT<unsigned int> ids(n, n, n);
  fill(sdf, constant(5.0f));
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) ids(i, j, k) = 0xFFFFFFFFu;  // -1: none
  // Object A (id 0) at x = 3 with s = -1, object B (id 1) at x = 4 with s = -4.
  for (int j = 1; j < n - 1; ++j)
    for (int k = 1; k < n - 1; ++k) {
      sdf(3, j, k) = -1.0f;
      ids(3, j, k) = 0;
      sdf(4, j, k) = -4.0f;
      ids(4, j, k) = 1;
    }
  // A solid cell whose id lies past the transform list.
  sdf(6, 3, 3) = -1.0f;
  ids(6, 3, 3) = 7;
  const SolidVelocityTransforms list{moving(1.0f, 2.0f, 3.0f), moving(-5.0f, -6.0f, 7.0f)};
  FieldT<float> su(n + 1, n, n), sv(n, n + 1, n), sw(n, n, n + 1);
  for (FieldT<float>* g : {&su, &sv, &sw}) fill(*g, constant(99.0f));
  iterate_solid_velocities(su, sv, sw, SolidDistanceTarget{&sdf, &ids}, list);
  EXPECT_EQ(su(4, 3, 3), 1.0f);   // A (|s| 1) beats B (|s| 4) from below
  EXPECT_EQ(su(5, 3, 3), -5.0f);  // B's cell against an outside cell without id
  EXPECT_EQ(su(3, 3, 3), 1.0f);   // outside cell (no id) against A
  EXPECT_EQ(su(2, 3, 3), 0.0f);   // two outside cells
  EXPECT_EQ(sv(3, 3, 3), 2.0f);   // inside A along y
  EXPECT_EQ(sw(4, 3, 3), 7.0f);   // inside B along z
  EXPECT_EQ(su(6, 3, 3), 0.0f);   // id 7 is past the list of 2
  EXPECT_EQ(su(7, 3, 3), 0.0f);
  // Walls: a solid may leave the box, not enter it; edges and corners are 0.
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) {
      EXPECT_LE(su(0, j, k), 0.0f);
      EXPECT_GE(su(n, j, k), 0.0f);
    }
  for (int i = 0; i <= n; ++i) {
    EXPECT_EQ(su(i, 0, 0), 0.0f);
    EXPECT_EQ(su(i, n - 1, n - 1), 0.0f);
  }
  FieldT<float> bad(n, n, n + 2);
  EXPECT_THROW(iterate_solid_velocities(su, sv, bad, SolidDistanceTarget{&sdf, &ids}, SolidVelocityTransforms{}),
               FieldDimensionMismatchException);
}

// ---------------------------------------------------------------------------
// Channels inside solids

TEST(FluidOperators, ChannelInsideSolid) {
  const int n = 10;
  // Solid below z = 4.5 (squared distance, negative inside), a smooth
  // channel outside.
  FieldT<float> solid(n, n, n), channel(n, n, n);
  fill(solid, [](int, int, int k) {
    const float d = float(k) - 4.5f;
    return d > 0 ? d * d : -d * d;
  });
  fill(channel, [](int i, int, int k) { return k >= 5 ? 1.0f + 0.1f * float(i) : 50.0f; });
  solid(5, 5, 1) = -20.0f;  // deep: the plain value
  FieldT<float> plain(n, n, n);
  copy_field(plain, channel);
  set_channel_inside_solid(solid, plain, false, -3.0f);
  for (int k = 0; k < n; ++k) {
    const bool inside = k <= 4 && k >= 1 && k < n - 1;
    EXPECT_EQ(plain(5, 5, k), inside ? -3.0f : channel(5, 5, k)) << k;
  }
  EXPECT_EQ(plain(0, 5, 2), 50.0f);  // the outermost layer is never changed

  FieldT<float> ext(n, n, n);
  copy_field(ext, channel);
  set_channel_inside_solid(solid, ext, true, -3.0f);
  // Half a voxel inside: sampled from the outside cells of its column only.
  EXPECT_NEAR(ext(5, 5, 4), 1.5f, 1e-5);
  EXPECT_NEAR(ext(3, 5, 4), 1.3f, 1e-5);
  EXPECT_EQ(ext(5, 5, 1), -3.0f);  // s <= -12

  // No usable direction to the surface (|s| the same all around): the
  // plain value, never a NaN.
  FieldT<float> flat(n, n, n), ch(n, n, n);
  fill(flat, [](int i, int j, int k) { return (i >= 2 && i <= 6 && j >= 2 && j <= 6 && k >= 2 && k <= 6) ? -1.0f : 1.0f; });
  fill(ch, constant(8.0f));
  set_channel_inside_solid(flat, ch, true, -2.0f);
  EXPECT_EQ(ch(4, 4, 4), -2.0f);
  // A surface point whose cube has no outside corner: the plain value.
  FieldT<float> all_solid(n, n, n);
  fill(all_solid, [](int, int, int k) { return -float(k) - 1.0f; });
  fill(ch, constant(8.0f));
  set_channel_inside_solid(all_solid, ch, true, -2.0f);
  EXPECT_EQ(ch(4, 4, 4), -2.0f);
  FieldT<float> short_grid(n, n, n - 1);
  EXPECT_THROW(set_channel_inside_solid(flat, short_grid, false, 0.0f), FieldDimensionMismatchException);
}

// ---------------------------------------------------------------------------
// Motion box

TEST(FluidOperators, AdvectionBufferFollowsTheVelocity) {
  const int nx = 20, ny = 12, nz = 10;
  Staggered s(nx, ny, nz, 0);
  for (FieldT<float>* g : {&s.u, &s.v, &s.w}) fill(*g, constant(0.0f));
  const AABBoxT<int, 3> b = box(4, 3, 2, 8, 6, 5);
  EXPECT_EQ(advection_buffer(b, s.u, s.v, s.w, 1.0f), b);
  EXPECT_EQ(advection_buffer(box(-5, -5, -5, 100, 100, 100), s.u, s.v, s.w, 1.0f), box(0, 0, 0, nx - 1, ny - 1, nz - 1));
  EXPECT_TRUE(advection_buffer(box(30, 3, 2, 40, 6, 5), s.u, s.v, s.w, 1.0f).empty());
  // 2.5 voxels per unit step along +x, -1 along y.
  fill(s.u, constant(2.5f));
  fill(s.v, constant(-1.0f));
  EXPECT_EQ(advection_buffer(b, s.u, s.v, s.w, 1.0f), box(6, 2, 2, 11, 5, 5));
  // An infinite velocity gives a box within the int range.
  s.u(6, 4, 3) = std::numeric_limits<float>::infinity();
  EXPECT_EQ(advection_buffer(b, s.u, s.v, s.w, 1.0f).max[0], 2147483647);
  FieldT<float> bad(nx, ny + 2, nz);
  EXPECT_THROW(advection_buffer(b, s.u, bad, s.w, 1.0f), FieldDimensionMismatchException);
}

// ---------------------------------------------------------------------------
// Texture coordinates, curl and limited gradient

TEST(FluidOperators, TextureCoordinatesStartAtTheirCellsAndShift) {
  FieldT<float> tu(5, 4, 3), tv, tw;
  init_tex_coords(VectorT<int, 3>{{10, 0, -5}}, tu, tv, tw);
  EXPECT_EQ(tu(0, 0, 0), 10.0f);
  EXPECT_EQ(tw(0, 0, 0), -5.0f);
  EXPECT_EQ(tv(2, 3, 1), 3.0f);
  tu(2, 1, 1) = 42.0f;
  shift_tex_coords(VectorT<int, 3>{{1, 0, 0}}, VectorT<int, 3>{{10, 0, -5}}, VectorT<int, 3>{{5, 4, 3}}, tu, tv, tw);
  EXPECT_EQ(tu(1, 1, 1), 42.0f);
  EXPECT_EQ(tu(0, 2, 2), 11.0f);
  EXPECT_EQ(tu(4, 2, 2), 14.0f);  // new column: its own coordinate
  EXPECT_EQ(tw(4, 0, 2), -3.0f);
}

TEST(FluidOperators, CurlOfARotation) {
  const int n = 8;
  FieldT<float> u(n + 1, n, n), v(n, n + 1, n), w(n, n, n + 1);
  fill(u, [](int, int j, int) { return -float(j); });
  fill(v, [](int i, int, int) { return float(i); });
  fill(w, constant(0.0f));
  for (float h : {0.5f, 0.0f}) {
    const VectorT<float, 3> c = sample_mac_curl(u, v, w, VectorT<float, 3>{{3.3f, 4.0f, 2.7f}}, h);
    const float inv = h == 0.0f ? 8388608.0f : 1.0f / h;
    EXPECT_NEAR(c[0], 0.0f, 1e-6);
    EXPECT_NEAR(c[1], 0.0f, 1e-6);
    EXPECT_NEAR(c[2], 2.0f * inv, 1e-6 * inv);
  }
}

TEST(FluidOperators, LimitedGradientPicksTheSmallestDifference) {
  FieldT<float> g(6, 6, 6);
  // Along x: 0 1 3 4 9 9; constant along y and z.
  const float xs[6] = {0, 1, 3, 4, 9, 9};
  fill(g, [&](int i, int, int) { return xs[i]; });
  struct Case {
    int i;
    float expect;
  } const cases[] = {
      {2, 1.0f},  // backward 2, central 1.5, forward 1
      {3, 1.0f},  // backward 1, central 3, forward 5
      {1, 2.0f},  // no lower neighbour (index < 2): forward
      {4, 5.0f},  // no upper neighbour (index > n-3): backward
  };
  for (const Case& c : cases) {
    const VectorT<float, 3> r = limited_gradient(g, c.i, 2, 3, 2.0f);
    EXPECT_EQ(r[0], 2.0f * c.expect) << c.i;
    EXPECT_EQ(r[1], 0.0f);
  }
  FieldT<float> tiny(3, 3, 3);
  fill(tiny, random_fn(2));
  EXPECT_EQ(limited_gradient(tiny, 1, 1, 1, 1.0f)[2], 0.0f);  // both neighbours missing
}
