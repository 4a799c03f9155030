// Sources and solids through the pipeline manager: the emission of mesh and
// particle groups into a channel, the velocity and the divergence source;
// the texture multiply; the solid field and solid velocities of colliders;
// and a short run with a source and a collider.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Core/math/field_ops.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/simulation/channel_inside_solid.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/simulation/source_update.h"
#include "Core/simulation/velocity_field.h"
#include "Core/simulation/voxelization.h"
#include "Headless/headless_scene.h"
#include "device_support.h"
#include "solver_support.h"
#include "sources_support.h"
#include "tests/support/pipeline_state_access.h"

using namespace vlx;
using namespace vlx::headless;
using solvertest::box;
using solvertest::LogWatch;
using sources_test::V3;

namespace {

constexpr float kFar = std::numeric_limits<float>::max();

// A channel that keeps one grid of the manager's cells and takes a group's
// emission for its name: amount x weights added (additive) or raised to.
// Solid cells are cleared when the manager hands it a solid field.
class EmittedChannel : public FluidChannel, public VelocityEmitter {
 public:
  EmittedChannel(SimulationPipelineManager* m, std::string name) : FluidChannel(m), name_(std::move(name)) {}

  void container_changed(const VectorT<int, 3>& offset) override {
    const VectorT<int, 3> dims = box_dims(context->parameters().voxel_bounds);
    if (data.has_data()) {
      data.resize_shifted(offset, dims, 0.0f);
    } else {
      data.allocate(FIELD_MEMORY_CPU, dims);
      data.zero();
    }
  }
  void apply_coupling(const std::shared_ptr<SimulationObjectGroup>& group, MField& emission) override {
    const auto it = group->channel_emission.find(name_);
    if (it == group->channel_emission.end()) return;
    ++couplings;
    FieldT<float>& d = data.cpu();
    const FieldT<float>& e = emission.cpu();
    ASSERT_TRUE(d.same_dims(e));
    const float a = float(it->second.amount);
    for (int z = 0; z < d.nz(); ++z)
      for (int y = 0; y < d.ny(); ++y)
        for (int x = 0; x < d.nx(); ++x)
          d(x, y, z) = it->second.additive ? d(x, y, z) + a * e(x, y, z) : std::max(d(x, y, z), a * e(x, y, z));
  }
  void set_solid(MField* solid) override {
    ++solids;
    set_channel_inside_solid(*solid, data, false);
  }
  void save(SimulationCacheFrame*, const SimulationParameters&) override {}
  void load(CacheFrameGuard&) override {}
  MField field(const std::string& n) override { return n == name_ ? data : MField(); }
  const std::string& name() const override { return name_; }
  void advect(VelocityField&) override {}
  void apply(VelocityField&) override {}
  bool add_divergence(MField&) override { return false; }

  MField data;
  int couplings = 0;
  int solids = 0;

 private:
  std::string name_;
};

// A manager whose scene clock follows the frame time it advances.
class SceneManager : public solvertest::HeadlessManager {
 public:
  void advance_scene(FrameTime& t, Rational step) override {
    HeadlessManager::advance_scene(t, step);
    scene->time = (double(t.frame) + t.fraction.to_double()) * double(t.rate.den) / double(t.rate.num);
  }
  // Keeps what the frame storage sees of the solids (the work fields are
  // released once the frame is stored).
  void store_frame() override {
    HeadlessManager::store_frame();
    stored_solid.reset();
    if (!solid().has_data()) return;
    const FieldT<float>& s = solid().cpu();
    stored_solid = std::make_shared<FieldT<float>>(s.nx(), s.ny(), s.nz());
    stored_solid->copy(s, {{0, 0, 0}}, 0.0f);
  }
  std::shared_ptr<HeadlessScene> scene = std::make_shared<HeadlessScene>();
  std::shared_ptr<FieldT<float>> stored_solid;
};

// A run over the container -4 .. 19 (24 cells) at voxel size 0.5: world
// point p lies at grid index 2 p + 4. One "density" channel, the velocity and
// the projection, and a group set over `groups`.
struct SourceRun {
  SceneManager m;
  std::shared_ptr<EmittedChannel> density;
  std::vector<std::shared_ptr<SimulationObjectGroup>> groups;
  std::shared_ptr<HeadlessGroupSet> set;

  explicit SourceRun(bool adaptive = false, AABBoxT<int, 3> container = box(-4, -4, -4, 19, 19, 19)) {
    m.parameters().container_bounds = container;
    m.parameters().adaptive_container = adaptive;
    m.parameters().voxel_size = 0.5;
    m.parameters().start_frame.rate = Rational(24, 1);
    m.parameters().step_duration = 1.0 / 24.0;
    m.parameters().frame_duration = 1.0 / 24.0;
    // Filed in the manager's lists the way a registered channel is.
    density = std::make_shared<EmittedChannel>(&m, "density");
    vlx::PipelineStateAccess::modules(m).push_back(density);
    vlx::PipelineStateAccess::field_sets(m).push_back(density);
    vlx::PipelineStateAccess::channels(m).push_back(density);
    vlx::PipelineStateAccess::emitters(m).push_back(density);
    m.create_default_modules();
    m.adapt_container(AABBoxT<int, 3>());
    set = std::make_shared<HeadlessGroupSet>([this](HeadlessGroupSet&) { return groups; });
    set->manager = &m;
    m.lock_objects().groups = set;
  }

  std::shared_ptr<HeadlessGroup> group() {
    auto g = std::make_shared<HeadlessGroup>(set.get());
    g->emission_radius = 1.0;
    groups.push_back(g);
    return g;
  }
  // A mesh at a world position, moving at a world velocity.
  template <class Object = HeadlessMeshObject>
  std::shared_ptr<Object> mesh(const std::shared_ptr<HeadlessGroup>& g, const TriangleList& list, const V3& at,
                               const V3& velocity = {{0, 0, 0}}) {
    auto o = std::make_shared<Object>(std::make_shared<TriangleList>(list), moving_pose(at, velocity), m.scene);
    g->add_object(o);
    return o;
  }
  // The object update of one whole substep of a frame, as the frame step
  // runs it (the scene moves by one frame).
  void update_objects_over_a_frame() {
    vlx::PipelineStateAccess::set_remaining(m, Rational(1, 1), 1);
    m.update_objects();
  }
  FieldT<float>& cells() { return density->data.cpu(); }
};

void density_amount(SimulationObjectGroup& g, double amount) { g.channel_emission["density"] = {amount, true}; }

double distance_from(int x, int y, int z, const V3& c) { return length(V3{{double(x), double(y), double(z)}} - c); }

// ---------------------------------------------------------------------------
// Source emission

TEST(SourceEmission, SphereSourceFillsItsInsideOrOnlyItsSurface) {
  // Sphere of radius 3 world units (6 voxels) centred at grid (12, 12, 12).
  const V3 centre{{12, 12, 12}};
  for (const bool fill : {true, false}) {
    SCOPED_TRACE(fill ? "fill inside" : "surface only");
    SourceRun run;
    auto g = run.group();
    g->fill_inside = fill;
    density_amount(*g, 1.0);
    run.mesh(g, make_sphere(3.0f, 48, 24), {{4, 4, 4}});
    run.update_objects_over_a_frame();
    LogWatch watch;
    run.m.update_sources();
    const std::string text = watch.text();
    const size_t line = text.find("emit int(");
    ASSERT_NE(line, std::string::npos);
    for (const char* key : {" prp(", " adv(", " upd(", " res(", " bbx(", " acq(", " clr(", " par(", " pvel(", " fil(",
                            " srf(", " tex(", " nfrc(", " add("})
      EXPECT_NE(text.find(key, line), std::string::npos) << key;

    const FieldT<float>& d = run.cells();
    int inside = 0, reference_inside = 0;
    for (int z = 0; z < 24; ++z)
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
          const double r = distance_from(x, y, z, centre);
          const float v = d(x, y, z);
          if (r < 6.0) ++reference_inside;
          if (v == 1.0f) ++inside;
          if (r > 7.1) {
            EXPECT_EQ(v, 0.0f) << x << "," << y << "," << z;
          } else if (r > 6.1) {
            EXPECT_LT(v, 1.0f) << x << "," << y << "," << z;
          } else if (std::fabs(r - 6.0) < 0.3) {
            EXPECT_GT(v, 0.5f) << x << "," << y << "," << z;  // the surface emits on both sides
          } else if (r < 5.9 && fill) {
            EXPECT_EQ(v, 1.0f) << x << "," << y << "," << z;
          } else if (r < 4.9 && !fill) {
            EXPECT_EQ(v, 0.0f) << x << "," << y << "," << z;
          }
        }
    if (fill) {
      EXPECT_NEAR(inside, reference_inside, 0.05 * reference_inside);
    }
    EXPECT_FALSE(run.m.emission_weights().has_data());  // released after the update
  }
}

TEST(SourceEmission, GroupsOutsideTheGridContributeNothing) {
  struct Case {
    const char* name;
    bool adaptive;
    AABBoxT<int, 3> container;
    V3 at;  // world centre of the source sphere
  };
  const Case cases[] = {
      {"sphere beyond the container", false, box(-4, -4, -4, 19, 19, 19), {{40, 40, 40}}},
      {"adaptive grid beyond the container", true, box(-4, -4, -4, 19, 19, 19), {{40, 4, 4}}},
      // An adaptive container one voxel thin keeps its grid empty, though the
      // sphere overlaps the container.
      {"empty grid", true, box(-4, -4, 5, 19, 19, 5), {{4, 4, 2.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceRun run(c.adaptive, c.container);
    auto g = run.group();
    g->fill_inside = true;
    g->force = {{0, 9.8, 0}};
    g->channel_emission["divergence"] = {1.0, true};
    density_amount(*g, 1.0);
    run.mesh(g, make_sphere(3.0f, 24, 12), c.at);
    run.update_objects_over_a_frame();
    run.m.update_sources();
    EXPECT_EQ(run.density->couplings, 0);
    EXPECT_FALSE(run.m.get_divergence_source().has_data());
    if (run.density->data.has_data()) {
      EXPECT_EQ(infnorm(run.density->data), 0.0f);
      EXPECT_EQ(infnorm(run.m.get_velocity()->v), 0.0f);
    }
  }
}

// Records the motion fractions of the mesh passes.
class RecordingMesh : public HeadlessMeshObject {
 public:
  using HeadlessMeshObject::HeadlessMeshObject;
  void interpolate_mesh_data(PrimitiveMesh& mesh, float t) override {
    note(filled, t);
    HeadlessMeshObject::interpolate_mesh_data(mesh, t);
  }
  void voxelize_triangles(const TriangleCallback& callback, float t) override {
    note(voxelized, t);
    HeadlessMeshObject::voxelize_triangles(callback, t);
  }
  std::vector<float> filled, voxelized;

 private:
  void note(std::vector<float>& list, float t) {
    std::lock_guard<std::mutex> lock(mutex_);
    list.push_back(t);
  }
  std::mutex mutex_;
};

class ConstantTexture : public VolumeTexture {
 public:
  ConstantTexture(float value, bool thread_safe) : value_(value), thread_safe_(thread_safe) {}
  float sample(float x, float y, float z) override {
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
    positions.push_back({{x, y, z}});
    return value_;
  }
  bool is_thread_safe() override { return thread_safe_; }
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<VectorT<float, 3>> positions;

 private:
  float value_;
  bool thread_safe_;
};

TEST(SourceEmission, TwoMotionSamplesRunEveryMeshPassTwice) {
  SourceRun run;
  auto g = run.group();
  g->fill_inside = true;
  g->mesh_velocity_scale = 1.0;
  density_amount(*g, 1.0);
  auto texture = std::make_shared<ConstantTexture>(0.5f, true);
  g->texture = texture;
  // 1.25 world units (2.5 voxels) along x over the substep: two samples.
  auto sphere = run.mesh<RecordingMesh>(g, make_sphere(3.0f, 48, 24), {{3, 4, 4}}, {{30, 0, 0}});
  run.update_objects_over_a_frame();
  ASSERT_EQ(g->motion_samples, 2);
  run.m.update_sources();
  EXPECT_EQ(sphere->filled, (std::vector<float>{-0.5f, 0.0f}));
  // Per sample the surface emission, then the mesh velocity.
  EXPECT_EQ(sphere->voxelized, (std::vector<float>{-0.5f, -0.5f, 0.0f, 0.0f}));
  EXPECT_EQ(run.density->couplings, 2);
  // The sphere is centred at grid x 11.25 and 12.5 in the two samples; deep
  // inside both, each sample adds the texture's 0.5 once.
  EXPECT_EQ(run.cells()(12, 12, 12), 1.0f);
  // Inside the first sample only, half a voxel outside the second one's
  // surface (a vertex of the mesh): 0.5 x (1 + 0.5).
  EXPECT_NEAR(run.cells()(6, 12, 12), 0.75f, 2e-3f);
  EXPECT_GT(infnorm(run.m.source_face_velocity(0)), 0.0f);
  EXPECT_FALSE(g->filter->texture);  // the velocity pass's texture is taken back
}

TEST(SourceEmission, GroupWithoutEmissionStillImpartsVelocity) {
  SourceRun run;
  auto g = run.group();
  g->emission_radius = 2.0;
  g->mesh_velocity_scale = 2.0;
  auto sphere = run.mesh<RecordingMesh>(g, make_sphere(3.0f, 24, 12), {{4, 4, 4}});
  run.update_objects_over_a_frame();
  run.m.update_sources();
  EXPECT_EQ(sphere->voxelized, (std::vector<float>{0.0f}));  // the velocity pass alone
  EXPECT_EQ(infnorm(run.density->data), 0.0f);
  // The sphere spans grid x 6 .. 18 through its centre row; one voxel out
  // the surface pushes outwards (the faces beyond the poles' outer cells).
  EXPECT_GT(run.m.source_face_velocity(0).cpu()(20, 12, 12), 0.0f);
  EXPECT_LT(run.m.source_face_velocity(0).cpu()(5, 12, 12), 0.0f);
}

TEST(SourceEmission, ParticleGroupEmitsAndSplatsItsVelocity) {
  SourceRun run;
  auto g = run.group();
  g->emission_radius = 1.5;
  g->particle_velocity_amount = 1.0;
  density_amount(*g, 1.0);
  auto particles = std::make_shared<HeadlessParticleObject>(
      [](double) {
        // One live particle at world (4, 4, 4) moving along +y, one dead one.
        HeadlessParticle live, dead;
        live.position = {{4, 4, 4}};
        live.velocity = {{0, 0.5, 0}};
        dead.active = false;
        dead.position = {{1, 1, 1}};
        return std::vector<HeadlessParticle>{live, dead};
      },
      run.m.scene);
  g->add_object(particles);
  run.update_objects_over_a_frame();
  run.m.update_sources();
  // The live particle sits at grid (12, 12, 12) and streaks back along -y
  // by a substep's motion (1/24 voxel): the weight falls off as
  // 1 - distance / 1.5 from that short axis.
  const FieldT<float>& d = run.cells();
  EXPECT_EQ(d(12, 12, 12), 1.0f);
  EXPECT_NEAR(d(13, 12, 12), 1.0f - 1.0f / 1.5f, 1e-3f);
  EXPECT_EQ(d(14, 12, 12), 0.0f);
  EXPECT_EQ(d(6, 6, 6), 0.0f);  // the dead particle
  // Its velocity (world units per second) on the faces of its cell.
  EXPECT_FLOAT_EQ(run.m.source_face_velocity(1).cpu()(12, 12, 12), 0.5f);
  EXPECT_FLOAT_EQ(run.m.source_face_velocity(1).cpu()(12, 13, 12), 0.5f);
  EXPECT_EQ(infnorm(run.m.source_face_velocity(0)), 0.0f);
}

TEST(SourceEmission, EmitGroupHandsTheWeightsToForceChannelsAndDivergence) {
  SourceRun run;
  auto a = run.group();
  a->force = {{0, 9.8, 0}};
  a->channel_emission["divergence"] = {0.5, true};
  density_amount(*a, 2.0);
  auto b = run.group();
  b->channel_emission["divergence"] = {0.25, true};
  // Weight 1 in the cells 5 .. 8 on every axis.
  MField weights;
  weights.allocate(FIELD_MEMORY_CPU, {{24, 24, 24}});
  weights.zero();
  FieldT<float>& w = weights.cpu();
  for (int z = 5; z <= 8; ++z)
    for (int y = 5; y <= 8; ++y)
      for (int x = 5; x <= 8; ++x) w(x, y, z) = 1.0f;
  const AABBoxT<int, 3> world_box = box(1, 1, 1, 4, 4, 4);
  run.m.emit_group(a, weights, world_box);
  run.m.emit_group(b, weights, world_box);
  const FieldT<float>& v = run.m.get_velocity()->v.cpu();
  EXPECT_FLOAT_EQ(v(6, 6, 6), 9.8f);  // both cells weigh 1
  EXPECT_FLOAT_EQ(v(6, 5, 6), 4.9f);  // cells 4 (0) and 5 (1)
  EXPECT_FLOAT_EQ(v(6, 9, 6), 4.9f);
  EXPECT_EQ(v(6, 10, 6), 0.0f);
  EXPECT_EQ(infnorm(run.m.get_velocity()->u), 0.0f);
  EXPECT_EQ(infnorm(run.m.get_velocity()->w), 0.0f);
  const FieldT<float>& div = run.m.get_divergence_source().cpu();
  const FieldT<float>& dens = run.cells();
  for (int z = 0; z < 24; ++z)
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        const float weight = w(x, y, z);
        ASSERT_FLOAT_EQ(div(x, y, z), 0.75f * weight);
        ASSERT_FLOAT_EQ(dens(x, y, z), 2.0f * weight);
      }
  EXPECT_EQ(run.density->couplings, 1);  // b emits nothing into density
}

TEST(SourceEmission, VolumeTextureScalesPositiveWeightsInsideTheGrid) {
  for (const bool thread_safe : {true, false}) {
    SCOPED_TRACE(thread_safe ? "thread-safe" : "one thread");
    SimulationObjectGroup g(nullptr);
    auto texture = std::make_shared<ConstantTexture>(3.0f, thread_safe);
    g.texture = texture;
    MField f;
    f.allocate(FIELD_MEMORY_CPU, {{8, 6, 5}});
    FieldT<float>& c = f.cpu();
    for (int z = 0; z < 5; ++z)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) c(x, y, z) = float((x + y + z) % 3) - 1.0f;  // -1, 0, 1
    // The grid starts at world voxel (10, 20, 30); the box reaches past its
    // upper corner and starts at grid (2, 0, 1).
    const AABBoxT<int, 3> grid = box(10, 20, 30, 17, 25, 34);
    sources_test::with_threads(sources_test::many_threads(),
                               [&] { apply_volume_texture(grid, g, f, box(12, 15, 31, 40, 40, 40)); });
    for (int z = 0; z < 5; ++z)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
          const float before = float((x + y + z) % 3) - 1.0f;
          const bool in_box = x >= 2 && z >= 1;
          ASSERT_EQ(c(x, y, z), in_box && before > 0 ? 3.0f : before) << x << "," << y << "," << z;
        }
    for (const auto& p : texture->positions) {
      ASSERT_GE(p[0], 2.0f);
      ASSERT_LE(p[0], 7.0f);
      ASSERT_LE(p[1], 5.0f);
      ASSERT_LE(p[2], 4.0f);
    }
    if (!thread_safe) {
      EXPECT_EQ(texture->threads.size(), 1u);
    }
  }
}

class SourceEmissionOnDevice : public test_support::EmulatedDevice {};

TEST_F(SourceEmissionOnDevice, GpuThreadGetsTheCpuThreadsEmission) {
  // Two spheres in turn through the one emission field: on a GPU thread only
  // each group's box is cleared and uploaded, and the first group's weights
  // must not reach the second group's channel share. (Surface emission only:
  // the fill would rewrite the whole field.)
  auto emit = [](bool gpu) {
    const test_support::ComputeOn compute(gpu);
    SourceRun run;
    for (const V3& at : {V3{{2, 2, 2}}, V3{{6, 6, 6}}}) {
      auto g = run.group();
      g->channel_emission["divergence"] = {0.5, true};
      density_amount(*g, 1.0);
      run.mesh(g, make_sphere(1.5f, 24, 12), at);
    }
    run.update_objects_over_a_frame();
    run.m.update_sources();
    EXPECT_EQ(run.density->couplings, 2);
    std::vector<float> cells;
    const FieldT<float>& d = run.cells();
    const FieldT<float>& div = run.m.get_divergence_source().cpu();
    for (int z = 0; z < 24; ++z)
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
          cells.push_back(d(x, y, z));
          cells.push_back(div(x, y, z));
        }
    return cells;
  };
  const std::vector<float> cpu = emit(false);
  cuda_transfer_counts = CUDATransferCounts();
  const std::vector<float> gpu = emit(true);
  EXPECT_GT(cuda_transfer_counts.uploads, 0);
  EXPECT_EQ(gpu, cpu);
  EXPECT_GT(*std::max_element(cpu.begin(), cpu.end()), 0.5f);
}

// ---------------------------------------------------------------------------
// Solid update

// Distance from grid point p to the surface of the box lo .. hi, negative
// inside.
double box_distance(const V3& p, const V3& lo, const V3& hi) {
  double outside = 0.0, inside = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a) {
    const double d = std::max(lo[a] - p[a], p[a] - hi[a]);
    if (d > 0) outside += d * d;
    inside = std::min(inside, -d);
  }
  return outside > 0 ? std::sqrt(outside) : -inside;
}

TEST(SolidUpdate, BoxColliderDistanceAndVelocity) {
  // A box of world size 4 (8 voxels) centred at world 3.75: grid 7.5 .. 15.5
  // on every axis once it has moved (or at rest).
  for (const double speed : {0.0, 2.0}) {
    SCOPED_TRACE(speed == 0.0 ? "resting" : "moving");
    SourceRun run;
    auto g = run.group();
    g->collider = true;
    const double start = 3.75 - speed / 24.0;  // world x of the box centre a frame before
    run.mesh(g, make_box({{-2, -2, -2}}, {{2, 2, 2}}), {{start, 3.75, 3.75}}, {{speed, 0, 0}});
    run.update_objects_over_a_frame();
    run.m.update_solids();
    ASSERT_TRUE(run.m.solid().has_data());
    const FieldT<float>& s = run.m.solid().cpu();
    const V3 lo{{7.5, 7.5, 7.5}}, hi{{15.5, 15.5, 15.5}};
    for (int z = 0; z < 24; ++z)
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
          const double d = box_distance(V3{{double(x), double(y), double(z)}}, lo, hi);
          const float v = s(x, y, z);
          const bool border = x == 0 || y == 0 || z == 0 || x == 23 || y == 23 || z == 23;
          if (border) {
            ASSERT_EQ(v, kFar);  // grid faces end without distance
          } else if (d < 0) {
            ASSERT_LE(v, 0.0f) << x << "," << y << "," << z;
            ASSERT_NEAR(std::sqrt(-v), -d, 1.0) << x << "," << y << "," << z;
          } else if (d > 2.0) {
            ASSERT_EQ(v, kFar) << x << "," << y << "," << z;
          } else if (v != kFar) {
            ASSERT_GT(v, 0.0f);
            ASSERT_NEAR(std::sqrt(v), d, 1.0) << x << "," << y << "," << z;
          }
        }
    // Faces between two inside cells move with the box; faces away from it
    // stay at rest.
    const FieldT<float>& su = run.m.solid_face_velocity(0).cpu();
    const FieldT<float>& sv = run.m.solid_face_velocity(1).cpu();
    const FieldT<float>& sw = run.m.solid_face_velocity(2).cpu();
    ASSERT_EQ(su.dims(), (VectorT<int, 3>{{25, 24, 24}}));
    for (int z = 9; z <= 14; ++z)
      for (int y = 9; y <= 14; ++y)
        for (int x = 9; x <= 14; ++x) {
          ASSERT_NEAR(su(x, y, z), speed, 1e-3) << x << "," << y << "," << z;
          ASSERT_NEAR(sv(x, y, z), 0.0, 1e-3);
          ASSERT_NEAR(sw(x, y, z), 0.0, 1e-3);
        }
    EXPECT_EQ(su(3, 3, 3), 0.0f);
    EXPECT_EQ(su(20, 12, 12), 0.0f);
  }
}

TEST(SolidUpdate, TwoColliderGroupsAreClassifiedTogether) {
  // A closed box split into two open halves of six triangles each: only both
  // halves together enclose its centre. Its sides differ, so that no ray
  // through voxel centres runs through a face's diagonal (grid x 7.6 .. 15.6,
  // y 8.2 .. 15, z 7.8 .. 15.4).
  const TriangleList whole = make_box({{-2, -1.7f, -1.9f}}, {{2, 1.7f, 1.9f}});
  TriangleList half[2] = {whole, whole};
  half[0].triangles.assign(whole.triangles.begin(), whole.triangles.begin() + 6);
  half[1].triangles.assign(whole.triangles.begin() + 6, whole.triangles.end());
  struct Case {
    const char* name;
    bool first, second, inside;
  };
  for (const Case& c : {Case{"first half", true, false, false}, Case{"second half", false, true, false},
                        Case{"both halves", true, true, true}}) {
    SCOPED_TRACE(c.name);
    SourceRun run;
    for (int h = 0; h < 2; ++h) {
      if (!(h == 0 ? c.first : c.second)) continue;
      auto g = run.group();
      g->collider = true;
      run.mesh(g, half[h], {{3.8, 3.8, 3.8}});
    }
    run.update_objects_over_a_frame();
    run.m.update_solids();
    const float centre = run.m.solid().cpu()(11, 11, 11);
    if (c.inside)
      EXPECT_LE(centre, 0.0f);
    else
      EXPECT_GT(centre, 0.0f);
  }
}

TEST(SolidUpdate, WithoutCollidersInTheGrid) {
  {
    SCOPED_TRACE("no collider group");
    SourceRun run;
    auto g = run.group();
    density_amount(*g, 1.0);
    run.mesh(g, make_box({{-2, -2, -2}}, {{2, 2, 2}}), {{2, 2, 2}});
    run.update_objects_over_a_frame();
    LogWatch watch;
    run.m.update_solids();
    EXPECT_FALSE(run.m.solid().has_data());
    EXPECT_EQ(watch.text().find("solid vox("), std::string::npos);
  }
  {
    SCOPED_TRACE("collider beyond the grid");
    SourceRun run;
    auto g = run.group();
    g->collider = true;
    run.mesh(g, make_box({{-2, -2, -2}}, {{2, 2, 2}}), {{40, 2, 2}});
    run.update_objects_over_a_frame();
    LogWatch watch;
    run.m.update_solids();
    ASSERT_TRUE(run.m.solid().has_data());
    EXPECT_EQ(run.m.solid().cpu().dims(), (VectorT<int, 3>{{24, 24, 24}}));
    float least = kFar;
    const FieldT<float>& s = run.m.solid().cpu();
    for (int z = 0; z < 24; ++z)
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) least = std::min(least, s(x, y, z));
    EXPECT_EQ(least, kFar);
    const std::string text = watch.text();
    const size_t line = text.find("solid vox(");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(text.find(") cls(", line), std::string::npos);
    EXPECT_NE(text.find(") pst(", line), std::string::npos);
    EXPECT_NE(text.find(") vel(", line), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// A short run

TEST(SourcesPipeline, ShortRunWithSphereSourceAndBoxCollider) {
  SourceRun run;
  run.m.parameters().pressure_cycles = 4;
  // A rising sphere source (grid y 6 .. 16 around x = z = 12) reaching into
  // a resting box collider (grid y 14.5 .. 18.5, x and z 8 .. 16).
  auto source = run.group();
  source->fill_inside = true;
  source->force = {{0, 40, 0}};
  density_amount(*source, 1.0);
  run.mesh(source, make_sphere(2.5f, 32, 16), {{4, 3.5, 4}});
  auto collider = run.group();
  collider->collider = true;
  run.mesh(collider, make_box({{-2, -1, -2}}, {{2, 1, 2}}), {{4, 6.25, 4}});
  run.m.start_run(4);
  run.m.set_store_initial_frame(true);
  LogWatch watch;
  for (int frame = 0; frame < 4; ++frame) ASSERT_TRUE(run.m.step_frame()) << frame;
  EXPECT_EQ(run.m.parameters().current_frame.frame, 3);
  const std::string text = watch.text();
  EXPECT_NE(text.find("emit int("), std::string::npos);
  EXPECT_NE(text.find("solid vox("), std::string::npos);
  // Every substep handed its solid to the channel.
  EXPECT_GE(run.density->solids, 3);

  // One emission per substep, the initial state's included; nothing stays
  // inside the collider.
  const FieldT<float>& d = run.cells();
  EXPECT_EQ(d(12, 9, 12), 4.0f);
  EXPECT_EQ(d(12, 13, 12), 4.0f);
  for (int y = 15; y <= 18; ++y) EXPECT_EQ(d(12, y, 12), 0.0f) << y;
  // The stored frame carries the substep's solid field.
  ASSERT_TRUE(run.m.stored_solid);
  EXPECT_LE((*run.m.stored_solid)(12, 16, 12), 0.0f);
  EXPECT_EQ((*run.m.stored_solid)(12, 10, 12), kFar);
  // The source's force lifts the fluid below the collider; the faces inside
  // the resting collider keep its velocity 0 up to what the final pressure
  // solve leaves there.
  const FieldT<float>& v = run.m.get_velocity()->v.cpu();
  const float lift = v(12, 10, 12);
  EXPECT_GT(lift, 10.0f);
  for (int y = 16; y <= 18; ++y) EXPECT_LT(std::fabs(v(12, y, 12)), 1e-3f * lift) << y;
  EXPECT_FALSE(run.m.get_velocity()->u.has_naninf());
  EXPECT_FALSE(run.m.get_velocity()->v.has_naninf());
}

TEST(SourcesPipeline, BuoyantSmokeFromASphereSourceUnderABoxCollider) {
  // The run's own channels with buoyancy and vorticity confinement, a
  // sphere source of smoke and heat (grid y 6 .. 16 around x = z = 12) and a
  // resting box collider above it (grid y 14.5 .. 18.5, x and z 8 .. 16).
  SceneManager m;
  m.parameters().container_bounds = box(-4, -4, -4, 19, 19, 19);
  m.parameters().adaptive_container = false;
  m.parameters().voxel_size = 0.5;
  m.parameters().start_frame.rate = Rational(24, 1);
  m.parameters().pressure_cycles = 4;
  m.parameters().vorticity_strength = 0.3;
  std::map<std::string, std::shared_ptr<ScalarFluidChannel>> ch;
  for (const std::string& name : {kTemperatureChannel, kDensityChannel}) {
    ch[name] = std::make_shared<ScalarFluidChannel>(&m, name);
    m.add_module(ch[name]);
    m.parameters().simulated_channels.insert(name);
  }
  m.parameters().channel_parameters[kTemperatureChannel].buoyancy = 150.0;
  m.create_default_modules();
  m.adapt_container(AABBoxT<int, 3>());
  std::vector<std::shared_ptr<SimulationObjectGroup>> groups;
  auto set = std::make_shared<HeadlessGroupSet>([&](HeadlessGroupSet&) { return groups; });
  set->manager = &m;
  m.lock_objects().groups = set;
  auto source = std::make_shared<HeadlessGroup>(set.get());
  source->emission_radius = 1.0;
  source->fill_inside = true;
  source->channel_emission[kDensityChannel] = {1.0, false};
  source->channel_emission[kTemperatureChannel] = {1.0, false};
  source->add_object(std::make_shared<HeadlessMeshObject>(std::make_shared<TriangleList>(make_sphere(2.5f, 32, 16)),
                                                          fixed_pose({{4, 3.5, 4}}), m.scene));
  auto collider = std::make_shared<HeadlessGroup>(set.get());
  collider->collider = true;
  collider->add_object(std::make_shared<HeadlessMeshObject>(
      std::make_shared<TriangleList>(make_box({{-2, -1, -2}}, {{2, 1, 2}})), fixed_pose({{4, 6.25, 4}}), m.scene));
  groups = {source, collider};
  m.start_run(6);
  m.set_store_initial_frame(true);
  for (int frame = 0; frame < 6; ++frame) ASSERT_TRUE(m.step_frame()) << frame;

  const FieldT<float>& d = ch[kDensityChannel]->value.cpu();
  const FieldT<float>& t = ch[kTemperatureChannel]->value.cpu();
  EXPECT_EQ(d(12, 9, 12), 1.0f);  // the source raises its inside to its amount
  for (int y = 15; y <= 18; ++y) {
    EXPECT_EQ(d(12, y, 12), 0.0f) << y;  // nothing inside the collider
    EXPECT_EQ(t(12, y, 12), 0.0f) << y;
  }
  // The heat lifts the fluid below the collider, and the smoke it carries
  // spreads round the collider's sides, above the source's top.
  EXPECT_GT(m.get_velocity()->v.cpu()(12, 12, 12), 0.0f);
  float beside = 0.0f;
  for (int y = 14; y <= 18; ++y)
    for (int x : {6, 7, 17, 18}) beside = std::max(beside, d(x, y, 12));
  EXPECT_GT(beside, 0.0f);
  for (MField* f : {&m.get_velocity()->u, &m.get_velocity()->v, &m.get_velocity()->w}) EXPECT_FALSE(f->has_naninf());
}

}  // namespace
