// Simulation objects, groups and the group set: bounds, transforms per
// substep, element ids, solid velocity transforms, the container's source
// box, and the gathering of a group's channels.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "Core/math/field_ops.h"
#include "Core/simulation/polygon_triangulation.h"
#include "Core/simulation/simulation_object.h"
#include "Core/util/logger.h"
#include "sources_support.h"

using namespace vlx;
using namespace vlx::headless;
using namespace sources_test;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A set of fixed groups (the scene built once by the test).
struct Scene {
  // The set keeps a raw pointer to this run, so the tests change cell size, grid bounds or substep
  // length here and the groups' later calls pick them up.
  HeadlessRun run;
  // Each mesh made by mesh() shares this one clock, so advancing it once in object_update moves
  // them all together.
  std::shared_ptr<HeadlessScene> clock = std::make_shared<HeadlessScene>();
  std::vector<std::shared_ptr<SimulationObjectGroup>> scene_groups;
  // The callback captures this and returns a copy of scene_groups, so groups added later are seen
  // the next time it runs. A Scene must stay where it was built: a copied set would still read the
  // original's list.
  HeadlessGroupSet set{[this](HeadlessGroupSet&) { return scene_groups; }};

  Scene() { set.manager = &run; }
  std::shared_ptr<HeadlessGroup> group() {
    auto g = std::make_shared<HeadlessGroup>(&set);
    scene_groups.push_back(g);
    return g;
  }
  std::shared_ptr<HeadlessMeshObject> mesh(SimulationObjectGroup& g, const TriangleList& m, RigidPose pose) {
    auto o = std::make_shared<HeadlessMeshObject>(std::make_shared<TriangleList>(m), std::move(pose), clock);
    g.add_object(o);
    return o;
  }
  // One object update: rebuild, prepare, advance the scene, update.
  void object_update(double dt) {
    // The order matters. Groups are built and prepared at the old time, then the clock moves, then
    // the update reads the new time. That is how an object gets a previous pose from before the
    // step and a current pose from after it.
    set.build_groups();
    set.prepare_update();
    clock->time += dt;
    set.update();
  }
};

AABBoxT<float, 3> fbox(float lo, float hi) { return {{{lo, lo, lo}}, {{hi, hi, hi}}}; }

TEST(SimulationObjects, MeshBoundsFollowTheGroupSettings) {
  // Each row pairs group settings with the box they should give. The sign of the radius does not
  // shrink the box: the fill-inside emitter with radius -2 is padded by 2. A NaN amount or scale
  // counts as non-zero. The fill-inside collider emits too, yet gets no box while side snapping is
  // off.
  struct Case {
    const char* what;
    double density, force_x, radius, velocity_scale;
    bool fill_inside, collider, snap;
    bool counts;
    float pad;
  } cases[] = {
      {"neither emits, moves nor collides", 0, 0, 1, 0, false, false, true, false, 0},
      {"collider with snapped sides", 0, 0, 1, 0, false, true, true, true, 0},
      {"collider without snapped sides", 0, 0, 1, 0, false, true, false, false, 0},
      {"emitter", 1, 0, 2, 0, false, false, true, true, 2},
      {"emitter of radius 0", 1, 0, 0, 0, false, false, true, false, 0},
      {"fill-inside emitter, radius -2", 1, 0, -2, 0, true, false, true, true, 2},
      {"fill-inside collider, radius -2", 1, 0, -2, 0, true, true, false, false, 0},
      {"force only", 0, 0.5, 1.5, 0, false, false, true, true, 1.5f},
      {"NaN emission amount", kNaN, 0, 1, 0, false, false, true, true, 1},
      {"velocity only", 0, 0, 3, 0.5, false, false, true, true, 3},
      {"NaN velocity scale", 0, 0, 1, kNaN, false, false, true, true, 1},
      {"velocity with radius 0", 0, 0, 0, 0.5, false, false, true, false, 0},
  };
  for (const auto& c : cases) {
    Scene s;
    s.run.closed_side_snap = c.snap;
    auto g = s.group();
    g->channel_emission["density"] = {c.density, true};
    g->force = {{c.force_x, 0, 0}};
    g->emission_radius = c.radius;
    g->mesh_velocity_scale = c.velocity_scale;
    g->fill_inside = c.fill_inside;
    g->collider = c.collider;
    auto o = std::make_shared<TriangleSimulationObject>();
    g->add_object(o);
    // The boxes are set by hand, without an object update, so only the group settings decide the
    // outcome.
    o->previous_bounds = fbox(0, 1);
    o->current_bounds = fbox(2, 3);
    // The boxes 0..1 and 2..3 join to 0..3, and pad widens that on both sides: radius 2 gives
    // -2..5. Where the object does not count, the expected box is the empty default, not one of
    // zero size.
    const AABBoxT<float, 3> want = c.counts ? fbox(-c.pad, 3 + c.pad) : AABBoxT<float, 3>();
    EXPECT_EQ(o->bounds(), want) << c.what;
    EXPECT_EQ(g->bounds(), want) << c.what;
  }
}

TEST(SimulationObjects, ParticleBoundsInVoxels) {
  Scene s;
  auto g = s.group();
  auto p = std::make_shared<ParticleSimulationObject>();
  g->add_object(p);
  EXPECT_TRUE(p->bounds().empty());
  p->previous_bounds = fbox(0, 1);
  p->current_bounds = fbox(1, 2);
  // Particle boxes are carried to voxels by the matrix belonging to their own end of the step. The
  // previous box is doubled and the current one shifted by 10 before the two are joined.
  p->previous_world2grid(0, 0) = p->previous_world2grid(1, 1) = p->previous_world2grid(2, 2) = 2;
  p->current_world2grid.translation() = {{10, 10, 10}};
  EXPECT_EQ(p->bounds(), fbox(0, 12));  // 0..2 and 11..12
  // The force makes the group emit, so the radius now pads the box, by its absolute value: 0..12
  // becomes -0.5..12.5.
  g->force = {{0, 0, -1}};
  g->emission_radius = -0.5;
  EXPECT_EQ(p->bounds(), fbox(-0.5f, 12.5f));
  // An empty previous box must drop out of the union instead of pulling it towards the origin.
  // Only 11..12 is left, padded to 10.5..12.5.
  p->previous_bounds = AABBoxT<float, 3>();
  EXPECT_EQ(p->bounds(), fbox(10.5f, 12.5f));
}

TEST(SimulationObjects, EmittingGroups) {
  SimulationObjectGroup g(nullptr);
  EXPECT_FALSE(g.emits());
  // An entry in the map is not enough to emit; its amount has to differ from zero. A negative
  // amount, as for fuel below, does count.
  g.channel_emission["density"] = {0.0, true};
  EXPECT_FALSE(g.emits());
  g.channel_emission["fuel"] = {-0.1, false};
  EXPECT_TRUE(g.emits());
  g.channel_emission.clear();
  // The comparison with zero has no tolerance, so even this tiny force makes the group emit.
  g.force = {{0, 1e-30, 0}};
  EXPECT_TRUE(g.emits());
}

TEST(SimulationObjects, TransformsPerSubstep) {
  Scene s;
  s.run.container_to_world.translation() = {{1, 2, 3}};
  s.run.cell_size = 0.5;
  s.run.grid_bounds = AABBoxT<int, 3>({{4, 5, 6}}, {{20, 20, 20}});
  auto g = s.group();
  g->collider = true;
  // The mesh starts exactly at the container's origin and moves at 2 units per second for 0.5 s.
  // That is one world unit, or two voxels of size 0.5.
  auto o = s.mesh(*g, make_box({{0, 0, 0}}, {{1, 1, 1}}), moving_pose({{1, 2, 3}}, {{2, 0, 0}}));
  s.object_update(0.5);
  // World to voxels: (p - (1, 2, 3)) / 0.5; the object moved one world unit in x.
  EXPECT_EQ(o->previous_obj2vox.translation(), (VectorT<float, 3>{{0, 0, 0}}));
  EXPECT_EQ(o->current_obj2vox.translation(), (VectorT<float, 3>{{2, 0, 0}}));
  EXPECT_EQ(o->current_obj2vox(0, 0), 2.0f);
  EXPECT_EQ(o->previous_bounds, fbox(0, 2));
  EXPECT_EQ(o->current_bounds, (AABBoxT<float, 3>({{2, 0, 0}}, {{4, 2, 2}})));
  // The group's velocity transform undoes the container's transform.
  EXPECT_EQ(g->velocity_transform.translation(), (V3{{-1, -2, -3}}));

  Affine3f t;
  const VectorT<float, 3> corner{{-4, -5, -6}};
  // The time argument runs from -1 at the start of the step to 0 at its end. Unlike the stored
  // matrices, the result is relative to the grid's lower corner (4, 5, 6), hence the negative
  // corner offset. At -0.5 the object is halfway through its two voxels, so x is shifted by 1.
  o->interpolate_obj2vox_transform(-1.0f, t);
  EXPECT_EQ(t.translation(), corner);
  o->interpolate_obj2vox_transform(0.0f, t);
  EXPECT_EQ(t.translation(), (corner + VectorT<float, 3>{{2, 0, 0}}));
  o->interpolate_obj2vox_transform(-0.5f, t);
  EXPECT_EQ(t.translation(), (corner + VectorT<float, 3>{{1, 0, 0}}));
  EXPECT_EQ(t(1, 1), 2.0f);
  s.run.grid_bounds = AABBoxT<int, 3>();  // no grid yet: no shift
  o->interpolate_obj2vox_transform(0.0f, t);
  EXPECT_EQ(t.translation(), (VectorT<float, 3>{{2, 0, 0}}));
}

TEST(SimulationObjects, MotionSamplesIdsAndVelocityTransforms) {
  Scene s;
  s.run.substep_seconds = 0.5;
  auto colliders = s.group();
  colliders->collider = true;
  auto a = s.mesh(*colliders, make_sphere(1, 7, 15), fixed_pose({{5, 5, 5}}));                  // 100 vertices
  auto b = s.mesh(*colliders, make_sphere(1, 6, 9), moving_pose({{5, 5, 5}}, {{0, -7.4, 0}}));  // 50
  auto sources = s.group();
  sources->channel_emission["density"] = {1.0, true};
  auto c = s.mesh(*sources, make_sphere(1, 6, 9), moving_pose({{5, 5, 5}}, {{0, 0, 5}}));
  auto none = s.mesh(*sources, TriangleList{}, fixed_pose({{0, 0, 0}}));
  s.object_update(0.5);

  // 3.7 and 2.5 voxels of motion; a mesh without vertices asks for none.
  EXPECT_EQ(colliders->motion_samples, 3);
  EXPECT_EQ(sources->motion_samples, 2);
  EXPECT_EQ(none->compute_substep_count(), 0);
  // Only collider meshes draw ids, one per vertex: 100 + 50. Each mesh owns a consecutive block
  // beginning at its first_id.
  EXPECT_EQ(s.set.next_id.load(), 150);
  ASSERT_EQ(a->vertex_steps.size(), 100u);
  ASSERT_EQ(b->vertex_steps.size(), 50u);
  // The two colliders share the ids in either order; the source has none.
  EXPECT_TRUE((a->first_id == 0 && b->first_id == 100) || (b->first_id == 0 && a->first_id == 50));
  EXPECT_EQ(c->first_id, -1);
  EXPECT_TRUE(s.set.has_solids());

  SolidVelocityTransforms list(3, Affine3f::identity());
  // The list starts too short and with a wrong entry. Storing must grow it to one transform per id
  // and overwrite what was there, or the zero velocities checked below would fail for id 1.
  list[1].translation() = {{9, 9, 9}};
  s.set.store_vox2vel_transforms(list);
  ASSERT_EQ(list.size(), 150u);
  const VectorT<float, 3> probe[] = {{{0, 0, 0}}, {{5, 6, 7}}, {{-3, 10, 2}}};
  for (int i = 0; i < 100; ++i)  // at rest: no velocity anywhere
    for (const auto& x : probe) EXPECT_EQ(list[size_t(a->first_id + i)].apply(x), (VectorT<float, 3>{{0, 0, 0}}));
  for (int i = 0; i < 50; ++i)
    for (const auto& x : probe) {
      // The mesh moves -3.7 voxels in a substep of 0.5 s, which gives -7.4 per second. The motion
      // is a pure translation, so the velocity is the same at every probe point.
      const VectorT<float, 3> v = list[size_t(b->first_id + i)].apply(x);
      EXPECT_NEAR(v[0], 0.0f, 1e-5f);
      EXPECT_NEAR(v[1], -7.4f, 1e-5f);
      EXPECT_NEAR(v[2], 0.0f, 1e-5f);
    }

  // Ids are counted afresh in each object update. With no collider left the counter ends at 0, so
  // a first_id must not be carried over from an earlier update.
  s.set.groups[0]->collider = false;
  s.object_update(0.5);
  EXPECT_FALSE(s.set.has_solids());
  EXPECT_EQ(s.set.next_id.load(), 0);
}

// A turning, deforming collider on a shifted grid: the velocity of the
// material point at a grid position is its displacement over the substep
// (from the end pose back to the start pose) per second, plus the vertex's
// own step.
TEST(SimulationObjects, VelocityTransformsOfATurningMesh) {
  Scene s;
  s.run.cell_size = 0.2;
  s.run.substep_seconds = 0.1;
  s.run.grid_bounds = AABBoxT<int, 3>({{4, 5, 6}}, {{40, 40, 40}});
  auto g = s.group();
  auto o = std::make_shared<TriangleSimulationObject>();
  // The object reaches the run's cell size, substep length and grid bounds through its group, so
  // it has to be added before the transforms are stored.
  g->add_object(o);
  const double th = 0.3;
  Affine3f t0 = Affine3f::identity(), t1 = Affine3f::identity();
  t0.translation() = {{10, 11, 12}};
  t1(0, 0) = float(std::cos(th));
  t1(0, 1) = float(-std::sin(th));
  t1(1, 0) = float(std::sin(th));
  t1(1, 1) = float(std::cos(th));
  t1.translation() = {{12, 10, 13}};
  o->previous_obj2vox = t0;
  o->current_obj2vox = t1;
  o->vertex_steps = {{{0, 0, 0}}, {{0.5f, -1, 2}}};
  // Two vertices starting at id 1 fill entries 1 and 2 of the four, leaving 0 and 3 as guards
  // against writing outside the block.
  o->first_id = 1;
  SolidVelocityTransforms list(4, Affine3f::identity());
  o->store_vox2vel_transforms(list);
  EXPECT_EQ(list[0], Affine3f::identity());  // other ids untouched
  EXPECT_EQ(list[3], Affine3f::identity());
  // Turns voxels per substep into world units per second: 0.2 / 0.1 = 2. The second vertex's step
  // (0.5, -1, 2) therefore adds (1, -2, 4) to the velocity.
  const double sc = 0.2 / 0.1;
  const V3 lo{{4, 5, 6}};
  for (const V3 x : {V3{{0, 0, 0}}, V3{{7, 3, 1}}, V3{{20, -4, 9}}})
    for (int i = 0; i < 2; ++i) {
      // Undo the end pose with the transposed rotation, apply the start pose.
      const V3 X = x + lo;
      const V3 r = X - d3(t1.translation());
      const V3 obj{{std::cos(th) * r[0] + std::sin(th) * r[1], -std::sin(th) * r[0] + std::cos(th) * r[1], r[2]}};
      const V3 start = obj + d3(t0.translation());
      const V3 want = (X - start) * sc + d3(o->vertex_steps[size_t(i)]) * sc;
      const V3 got = d3(list[size_t(1 + i)].apply(static_cast<VectorT<float, 3>>(x)));
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-4 * (1 + std::fabs(want[k]))) << x << i;
    }
  // A first_id of -1 marks an object without ids. Storing must then write nothing, rather than use
  // -1 as an index.
  o->first_id = -1;
  SolidVelocityTransforms untouched(2, Affine3f::identity());
  o->store_vox2vel_transforms(untouched);
  EXPECT_EQ(untouched[1], Affine3f::identity());
}

TEST(SimulationObjects, VertexStepsInGridUnits) {
  TriangleSimulationObject o;
  o.previous_obj2vox(0, 0) = 2;
  o.previous_obj2vox.translation() = {{100, 100, 100}};  // a motion ignores the translation
  o.vertex_steps = {{{1, 2, 3}}, {{0, 0, 1}}};
  // The step is taken through the linear part of the previous matrix, which doubles x only: (1, 2,
  // 3) becomes (2, 2, 3).
  EXPECT_EQ(o.get_vertex_step(0), (VectorT<float, 3>{{2, 2, 3}}));
  // An index past the end yields a zero step and a log message with the index and the count, not
  // an exception.
  EXPECT_EQ(o.get_vertex_step(5), (VectorT<float, 3>{{0, 0, 0}}));
  std::ifstream in(log_file_path());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("get_vertex_step idx out of range 5 of 2"), std::string::npos);
}

// Counts its grid-transform refreshes.
struct CountingGroup : HeadlessGroup {
  using HeadlessGroup::HeadlessGroup;
  int refreshed = 0;
  // The override does not call the base, so these groups count the requests without refreshing any
  // transform.
  void update_grid_transform() override { ++refreshed; }
};

TEST(SimulationObjects, SourceBoxesGrowTheContainer) {
  Scene s;
  auto g = std::make_shared<CountingGroup>(&s.set);
  s.scene_groups.push_back(g);
  g->channel_emission["density"] = {1.0, true};
  g->emission_radius = 0.5;
  s.mesh(*g, make_box({{0, 0, 0}}, {{1, 1, 1}}), fixed_pose({{2.3, 2.3, 2.3}}));
  auto idle = std::make_shared<CountingGroup>(&s.set);  // emits nothing: no box
  s.scene_groups.push_back(idle);
  s.mesh(*idle, make_box({{0, 0, 0}}, {{50, 50, 50}}), fixed_pose({{0, 0, 0}}));
  s.object_update(0.1);
  s.set.add_bounds_to_container();
  // 1.8 .. 3.8 holds the voxel centres 2 and 3.
  EXPECT_EQ(s.run.source_bounds, (AABBoxT<int, 3>({{2, 2, 2}}, {{3, 3, 3}})));
  EXPECT_EQ(g->refreshed, 1);
  // The refresh also reaches groups that add no box.
  EXPECT_EQ(idle->refreshed, 1);

  g->channel_emission["density"] = {0.0, true};
  // Cleared by hand, so that an empty box afterwards shows the second call added nothing. No
  // object update runs in between: the emission amount is read when the boxes are gathered.
  s.run.source_bounds = AABBoxT<int, 3>();
  s.set.add_bounds_to_container();
  EXPECT_TRUE(s.run.source_bounds.empty());
  EXPECT_EQ(g->refreshed, 2);
}

TEST(SimulationObjects, ParticleCallbacksNeedAFunction) {
  Scene s;
  auto g = s.group();
  auto p = std::make_shared<ParticleSimulationObject>();
  g->add_object(p);
  // The braces make an empty std::function, and calling one throws. The callback is thus required,
  // not skipped when absent.
  EXPECT_THROW(p->voxelize_particles({}), std::bad_function_call);
  int calls = 0;
  p->voxelize_particles([&](const ParticleSystem& ps, const SimulationObjectGroup& grp) {
    // Comparing addresses shows that the callback receives the object's own particles and its own
    // group, not copies.
    EXPECT_EQ(&ps, &p->particles);
    EXPECT_EQ(&grp, g.get());
    ++calls;
  });
  EXPECT_EQ(calls, 1);
}

TEST(ChannelGathering, FieldsTheGroupEmitsInto) {
  Scene s;
  MField density, temperature;
  density.allocate(FIELD_MEMORY_CPU, {{4, 5, 6}});
  temperature.allocate(FIELD_MEMORY_CPU, {{4, 5, 6}});
  s.run.channels["density"] = density;
  s.run.channels["temperature"] = temperature;
  // A channel without data is left out in the same way as a name the run does not know, so two of
  // the four emission entries remain.
  s.run.channels["empty"] = MField();
  auto g = s.group();
  g->channel_emission["temperature"] = {0.5, false};
  g->channel_emission["density"] = {2.0, true};
  g->channel_emission["empty"] = {1.0, true};
  g->channel_emission["missing"] = {1.0, true};
  int user = 0;
  ChannelGatherer got(*g, &user);
  ASSERT_EQ(got.fields.size(), 2u);
  // Density comes first although it was added second: the fields follow the order of the names.
  // Amounts and additive flags share the fields' indices, so the three lists must stay in step.
  EXPECT_EQ(got.fields[0].get(), &density.cpu());
  EXPECT_EQ(got.fields[1].get(), &temperature.cpu());
  EXPECT_EQ(got.amounts, (std::vector<double>{2.0, 0.5}));
  EXPECT_EQ(got.additive, (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(got.user, &user);
  // Box corners are inclusive, so dimensions 4, 5, 6 end at 3, 4, 5.
  EXPECT_EQ(got.box, (AABBoxT<int, 3>({{0, 0, 0}}, {{3, 4, 5}})));

  auto other = s.group();
  other->channel_emission["missing"] = {1.0, true};
  ChannelGatherer nothing(*other, nullptr);
  EXPECT_TRUE(nothing.fields.empty());
  // With no field to take dimensions from, the box stays empty, so there are no cells to visit.
  EXPECT_TRUE(nothing.box.empty());
}

}  // namespace
