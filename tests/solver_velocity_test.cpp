// The velocity field as a module: wind, box changes, container walls,
// content box, damping, advection contexts, persistence, the largest speed,
// the motion box and the projection step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Core/io/simulation_cache_frame.h"
#include "Core/math/field_ops.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/velocity_field.h"
#include "Core/simulation/velocity_projection.h"
#include "solver_support.h"

using namespace vlx;
using namespace solvertest;

namespace {

float at(MField& f, int i, int j, int k) { return f.cpu()(i, j, k); }

// Largest |value| over the interior faces (one face layer in from each side).
float interior_max(MField& f) {
  const FieldT<float>& g = f.cpu();
  float m = 0.0f;
  for (int k = 1; k < g.nz() - 1; ++k)
    for (int j = 1; j < g.ny() - 1; ++j)
      for (int i = 1; i < g.nx() - 1; ++i) m = std::max(m, std::fabs(g(i, j, k)));
  return m;
}

}  // namespace

TEST(VelocityField, WindChangesReachTheInterior) {
  struct Step {
    const char* what;
    VectorT<double, 3> direction;
    double speed;
    float expect_u;  // interior u afterwards
  } const steps[] = {
      {"rises along +x", {{1, 0, 0}}, 2.0, 2.0f},
      {"unchanged", {{1, 0, 0}}, 2.0, 2.0f},
      {"lowered", {{1, 0, 0}}, 0.5, 0.5f},
      {"reversed", {{-1, 0, 0}}, 2.0, -2.0f},
      {"calm", {{1, 0, 0}}, 0.0, 0.0f},
  };
  ContainerRun run(8);
  VelocityField& vel = *run.m.get_velocity();
  vel.clear();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    run.m.parameters().wind_direction = s.direction;
    run.m.parameters().wind_speed = s.speed;
    vel.begin_update();
    EXPECT_EQ(vel.last_wind_speed, s.speed);
    EXPECT_FLOAT_EQ(at(vel.u, 4, 4, 4), s.expect_u);
    EXPECT_EQ(at(vel.v, 4, 4, 4), 0.0f);
    // Open walls carry the wind in their outermost layer.
    EXPECT_FLOAT_EQ(at(vel.u, 0, 4, 4), s.expect_u);
  }
  EXPECT_FALSE(vel.velocity_is_zero);
}

TEST(VelocityField, BoxChangesKeepWorldPlacesAndFillWithWind) {
  HeadlessManager m;
  m.parameters().container_bounds = box(-20, -20, -20, 40, 40, 40);
  m.parameters().wind_speed = 1.5;
  m.create_default_modules();
  VelocityField& vel = *m.get_velocity();
  m.adapt_container(box(0, 0, 0, 9, 7, 6));
  ASSERT_EQ(vel.u.dims(), (VectorT<int, 3>{{11, 8, 7}}));
  EXPECT_EQ(at(vel.u, 5, 4, 3), 1.5f);  // fresh grids hold the wind
  vel.u.cpu()(5, 4, 3) = 9.0f;
  vel.w.cpu()(2, 3, 1) = -4.0f;
  // Grow by two voxels toward low x and one toward high z.
  m.adapt_container(box(-2, 0, 0, 9, 7, 7));
  ASSERT_EQ(vel.u.dims(), (VectorT<int, 3>{{13, 8, 8}}));
  EXPECT_EQ(at(vel.u, 7, 4, 3), 9.0f);
  EXPECT_EQ(at(vel.w, 4, 3, 1), -4.0f);
  EXPECT_EQ(at(vel.u, 1, 4, 3), 1.5f);  // a new face
  EXPECT_EQ(at(vel.w, 4, 3, 7), 0.0f);  // the wind has no z part
  // The old outermost layer became interior with the wind value.
  EXPECT_EQ(at(vel.u, 2, 4, 3), 1.5f);
  // An empty box releases the grids.
  m.parameters().container_bounds = box(-20, -20, -20, 40, 40, 40);
  m.adapt_container(AABBoxT<int, 3>());
  EXPECT_FALSE(vel.u.has_data());
  EXPECT_TRUE(vel.velocity_is_zero);
}

// Every closed side that the grid reaches zeroes the two face layers of its
// normal component, the ceiling included; a side the grid does not reach
// stays open.
TEST(VelocityField, ClosedWallsStopFlowOnAllSixSides) {
  for (int side = 0; side < 6; ++side) {
    SCOPED_TRACE(side);
    const int axis = side / 2;
    const bool high = side % 2 == 1;
    SimulationParameters p;
    p.container_bounds = box(0, 0, 0, 7, 6, 5);
    p.voxel_bounds = p.container_bounds;
    p.open_sides[side] = 0;
    int dims[3] = {8, 7, 6};
    dims[axis] += 1;
    FieldT<float> g(dims[0], dims[1], dims[2]);
    fill(g, constant(0.7f));
    set_velocity_boundary_cpu(g, axis, p);
    const int n = dims[axis];
    const int layers[2] = {high ? n - 1 : 0, high ? n - 2 : 1};
    int idx[3] = {3, 3, 3};
    for (int layer : layers) {
      idx[axis] = layer;
      EXPECT_EQ(g(idx[0], idx[1], idx[2]), 0.0f) << "layer " << layer;
    }
    idx[axis] = high ? n - 3 : 2;
    EXPECT_EQ(g(idx[0], idx[1], idx[2]), 0.7f);
    // The grid stops one voxel short of that side: open.
    if (high)
      p.voxel_bounds.max[axis] -= 1;
    else
      p.voxel_bounds.min[axis] += 1;
    fill(g, constant(0.7f));
    set_velocity_boundary_cpu(g, axis, p);
    idx[axis] = layers[1];
    EXPECT_EQ(g(idx[0], idx[1], idx[2]), 0.7f);
  }
}

TEST(VelocityField, ContentBoundsInWorldVoxels) {
  HeadlessManager m;
  m.parameters().container_bounds = box(-50, -50, -50, 50, 50, 50);
  m.create_default_modules();
  m.adapt_container(box(10, 20, 30, 29, 39, 49));
  VelocityField& vel = *m.get_velocity();
  vel.velocity_is_zero = false;
  AABBoxT<int, 3> b;
  vel.content_bounds(b);
  EXPECT_TRUE(b.empty());
  // Active u faces 5 and 6 bound cells 5 (6 is the upper face of cell 5).
  vel.u.cpu()(5, 4, 3) = 1.0f;
  vel.u.cpu()(6, 4, 3) = 1.0f;
  vel.content_bounds(b);
  EXPECT_EQ(b, box(15, 24, 33, 15, 24, 33));
  // A single layer of active faces along x bounds no cell.
  vel.u.zero();
  vel.u.cpu()(5, 4, 3) = 1.0f;
  vel.content_bounds(b);
  EXPECT_TRUE(b.empty());
  m.parameters().velocity_threshold = -1.0;
  vel.w.cpu()(3, 3, 3) = 5.0f;
  vel.content_bounds(b);
  EXPECT_TRUE(b.empty());
}

TEST(VelocityField, DampingRemovesItsShareOfAFrame) {
  struct Case {
    double damping;
    float expect;
  } const cases[] = {{1.0, 0.0f}, {0.0, 2.0f}, {0.75, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damping);
    ContainerRun run(6);
    VelocityField& vel = *run.m.get_velocity();
    fill(vel.u.cpu(), constant(2.0f));
    vel.velocity_is_zero = false;
    run.m.parameters().damping = c.damping;
    run.m.parameters().start_frame.rate = Rational(24, 1);
    run.m.parameters().step_duration = 1.0 / 48.0;  // half a frame
    vel.damp(*run.m.velocity_projection(), run.m);
    vel.damp(*run.m.velocity_projection(), run.m);
    EXPECT_NEAR(at(vel.u, 3, 3, 3), c.expect, 1e-6);
  }
}

TEST(VelocityField, ChannelAdvectionSharesDepartureCaches) {
  struct Case {
    bool low_memory;
    int channels;
    bool forward, backward;
  } const cases[] = {{false, 2, true, true}, {false, 1, true, false}, {true, 3, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    ContainerRun run(8);
    run.m.parameters().low_memory = c.low_memory;
    for (int i = 0; i < c.channels; ++i) run.m.parameters().simulated_channels.insert("c" + std::to_string(i));
    VelocityField& vel = *run.m.get_velocity();
    vel.begin_advection();
    EXPECT_EQ(vel.advection.forward_x.has_data(), c.forward);
    EXPECT_EQ(vel.advection.backward_z.has_data(), c.backward);
    EXPECT_EQ(vel.advection.stagger, STAGGER_CENTER);
    vel.end_advection();
    EXPECT_FALSE(vel.scratch[0].has_data());
  }
}

TEST(VelocityField, AdvectsChannelsAndItselfOnlyWhenMoving) {
  ContainerRun run(10);
  run.m.parameters().advection_interpolation = 0;
  run.m.parameters().step_duration = 1.0;
  run.m.parameters().simulated_channels = {"a", "b"};
  VelocityField& vel = *run.m.get_velocity();
  MField channel(grid(10, 10, 10, [](int i, int, int) { return float(i); }));
  vel.begin_advection();
  vel.advect_channel(channel);  // at rest: unchanged
  EXPECT_EQ(at(channel, 5, 5, 5), 5.0f);
  vel.end_advection();

  fill(vel.u.cpu(), constant(1.0f));
  vel.velocity_is_zero = false;
  vel.begin_advection();
  vel.advect_channel(channel);
  vel.end_advection();
  // One voxel per step along +x: each interior cell takes its left value.
  EXPECT_NEAR(at(channel, 5, 5, 5), 4.0f, 1e-5);
  vel.advect();
  EXPECT_NEAR(at(vel.u, 5, 5, 5), 1.0f, 1e-6);
  EXPECT_TRUE(vel.max_velocity_dirty);
  EXPECT_FLOAT_EQ(float(vel.max_velocity()), 1.0f);
  EXPECT_FALSE(vel.max_velocity_dirty);
  // A change without marking keeps the cached value; clear resets it.
  vel.u.cpu()(4, 4, 4) = 7.0f;
  EXPECT_FLOAT_EQ(float(vel.max_velocity()), 1.0f);
  vel.clear();
  EXPECT_EQ(vel.max_velocity(), 0.0);
}

TEST(VelocityField, SavesAllThreeComponentsOnlyWhenVelocityUIsCached) {
  ContainerRun run(6);
  VelocityField& vel = *run.m.get_velocity();
  SimulationParameters p = run.m.parameters();
  SimulationCacheFrame frame("", 4);
  p.cached_channels = {kVelocityVChannel, kVelocityWChannel};
  vel.save(&frame, p);
  EXPECT_TRUE(frame.channel_names().empty());
  p.cached_channels = {kVelocityUChannel};
  vel.save(&frame, p);
  EXPECT_TRUE(frame.has_channel(kVelocityUChannel));
  EXPECT_TRUE(frame.has_channel(kVelocityVChannel));
  EXPECT_TRUE(frame.has_channel(kVelocityWChannel));
  EXPECT_FALSE(vel.field(kVelocityUChannel).dims() != vel.u.dims());
  EXPECT_FALSE(vel.field("density").has_data());
}

TEST(VelocityField, MotionBoxFollowsTheFlow) {
  HeadlessManager m;
  m.parameters().container_bounds = box(-50, -50, -50, 50, 50, 50);
  m.parameters().voxel_size = 0.5;
  m.create_default_modules();
  m.adapt_container(box(10, 0, 0, 29, 9, 9));
  VelocityField& vel = *m.get_velocity();
  AABBoxT<int, 3> b = box(12, 2, 2, 14, 4, 4);
  vel.extend_box_by_motion(b, 1.0);  // at rest
  EXPECT_EQ(b, box(12, 2, 2, 14, 4, 4));
  fill(vel.u.cpu(), constant(1.5f));  // 3 voxels per second
  vel.velocity_is_zero = false;
  m.parameters().box_margin = 1;
  vel.extend_box_by_motion(b, 1.0);
  EXPECT_EQ(b, box(12, 1, 1, 18, 5, 5));
  AABBoxT<int, 3> outside = box(40, 0, 0, 45, 5, 5);
  vel.extend_box_by_motion(outside, 1.0);
  EXPECT_EQ(outside, box(40, 0, 0, 45, 5, 5));
}

TEST(VelocityField, ProjectionStepAddsSourcesAndRemembersRest) {
  ContainerRun run(8);
  VelocityField& vel = *run.m.get_velocity();
  VelocityProjection& prj = *run.m.velocity_projection();
  vel.clear();
  vel.project(prj, run.m);  // nothing to do
  EXPECT_TRUE(vel.velocity_is_zero);
  // A source velocity of this substep is added, projected, then dropped.
  MField& su = run.m.get_source_velocity_u(FIELD_MEMORY_CPU);
  su.cpu()(4, 4, 4) = 2.0f;
  vel.project(prj, run.m);
  EXPECT_FALSE(vel.velocity_is_zero);
  EXPECT_FALSE(run.m.source_face_velocity(0).has_data());
  EXPECT_GT(interior_max(vel.u), 0.1f);
  EXPECT_GT(vel.projection_seconds, 0.0);
  // The speed clamp: no component beyond the box's extent per frame.
  run.m.parameters().clamp_velocity = true;
  run.m.parameters().frame_duration = 1.0;
  fill(vel.v.cpu(), constant(100.0f));
  vel.project(prj, run.m);
  EXPECT_LT(infnorm(vel.v), 9.0f);  // from 100; the projection may add a little
}

// The self-advection's departure caches change no value: with and without
// them (low-memory mode) the result is the same, for every component.
TEST(VelocityField, SelfAdvectionCachesGiveTheSameResult) {
  MField out[2][3];
  for (int low = 0; low < 2; ++low) {
    ContainerRun run(9, 8, 7);
    run.m.parameters().low_memory = low == 1;
    run.m.parameters().velocity_advection = ADVECTION_MACCORMACK;
    run.m.parameters().step_duration = 0.7;
    VelocityField& vel = *run.m.get_velocity();
    fill(vel.u.cpu(), random_fn(1));
    fill(vel.v.cpu(), random_fn(2));
    fill(vel.w.cpu(), random_fn(3));
    vel.velocity_is_zero = false;
    vel.advect();
    MField* comp[3] = {&vel.u, &vel.v, &vel.w};
    for (int c = 0; c < 3; ++c) out[low][c].copy_from(*comp[c]);
  }
  for (int c = 0; c < 3; ++c) {
    const FieldT<float>& a = out[0][c].cpu();
    const FieldT<float>& b = out[1][c].cpu();
    float worst = 0.0f;
    for (int k = 0; k < a.nz(); ++k)
      for (int j = 0; j < a.ny(); ++j)
        for (int i = 0; i < a.nx(); ++i) worst = std::max(worst, std::fabs(a(i, j, k) - b(i, j, k)));
    EXPECT_LT(worst, 1e-6f) << "component " << c;
  }
}
