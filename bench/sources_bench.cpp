// Voxelization at 128^3: the splat of 1 000 000 streaked particles, the
// solid update of a moving 20 000-triangle sphere collider by phase (surface
// samples, inside classification, distance transform, velocity transforms),
// by hand and through the pipeline manager, and the manager's source update
// of a fill-inside sphere source with two motion samples. Beside them, in
// the same run, one pressure projection of the same grid and one multigrid
// V-cycle, its bulk. The argument is the thread count (0: all cores).
// Filter with --benchmark_filter=Particle, =Solid, =Update or =Projection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "Core/math/field_ops.h"
#include "Core/math/inside_outside.h"
#include "Core/math/multigrid_solver3d.h"
#include "Core/math/vcvdt.h"
#include "Core/simulation/particle_voxelizer.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/simulation/triangle_voxelizer.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"
#include "Headless/headless_run.h"
#include "Headless/headless_scene.h"
#include "tests/solver_headless.h"

namespace {

using namespace vlx;
using namespace vlx::headless;
using Clock = std::chrono::steady_clock;

constexpr int kN = 128;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Sets the loop threads for one benchmark and restores them afterwards.
struct Threads {
  int before = parallel_max_threads();
  explicit Threads(int n) { set_parallel_max_threads(n > 0 ? n : before); }
  ~Threads() { set_parallel_max_threads(before); }
};

HeadlessRun grid_run() {
  HeadlessRun run;
  run.grid_bounds = AABBoxT<int, 3>({{0, 0, 0}}, {{kN - 1, kN - 1, kN - 1}});
  run.frame_rate = {1, 1};
  run.frame_seconds = run.substep_seconds = 1.0;
  return run;
}

// 1 000 000 live particles spread over the grid, each streaking about three
// voxels over the substep, splatted with radius 1.5 into the emission field
// and then into the three face-velocity grids. The second argument orders
// the particles: 0 at random (the worst case for the caches), 1 row by row
// through the grid (as a source emitting along a path lays them out).
void BM_ParticleSplat(benchmark::State& state) {
  Threads threads(int(state.range(0)));
  HeadlessRun run = grid_run();
  HeadlessGroupSet set([](HeadlessGroupSet&) { return std::vector<std::shared_ptr<SimulationObjectGroup>>{}; });
  set.manager = &run;
  SimulationObjectGroup group(&set);
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> pos(2, kN - 3), dir(-1, 1);
  std::vector<HeadlessParticle> ps(1000000);
  for (auto& p : ps) {
    p.position = {{pos(gen), pos(gen), pos(gen)}};
    VectorT<double, 3> v{{dir(gen), dir(gen), dir(gen)}};
    p.velocity = v * (3.0 / std::max(1e-3, length(v)));
  }
  if (state.range(1))
    std::sort(ps.begin(), ps.end(), [](const HeadlessParticle& a, const HeadlessParticle& b) {
      const int za = int(a.position[2]), zb = int(b.position[2]), ya = int(a.position[1]), yb = int(b.position[1]);
      return za != zb ? za < zb : ya != yb ? ya < yb : a.position[0] < b.position[0];
    });
  ParticleSystem system;
  fill_particles(system, ps);
  VoxelizationFilter filter;
  filter.radius = 1.5;
  filter.inverse_radius = 1.0 / 1.5;
  FieldT<float> emission(kN, kN, kN), u(kN + 1, kN, kN), v(kN, kN + 1, kN), w(kN, kN, kN + 1);
  EmissionTarget et{emission, filter, grid_box({{kN, kN, kN}})};
  VelocityTarget vt{u, v, w, 1.0f, filter, grid_box({{kN, kN, kN}})};
  const auto emit = particle_emission_callback(et);
  const auto move = particle_velocity_callback(vt);
  double e_sum = 0, v_sum = 0;
  for (auto _ : state) {
    for (auto* f : {&emission, &u, &v, &w}) vlx::set(*f, 0.0f);
    auto t0 = Clock::now();
    emit(system, group);
    e_sum += seconds_since(t0);
    t0 = Clock::now();
    move(system, group);
    v_sum += seconds_since(t0);
    benchmark::DoNotOptimize(emission.data());
  }
  state.counters["threads"] = parallel_max_threads();
  state.counters["emission_ms"] = 1e3 * e_sum / double(state.iterations());
  state.counters["velocity_ms"] = 1e3 * v_sum / double(state.iterations());
}
BENCHMARK(BM_ParticleSplat)
    ->Args({0, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// A 20 000-triangle sphere of radius 40 voxels moving through the grid's
// centre, through the phases of the solid update.
void BM_SolidVoxelization(benchmark::State& state) {
  Threads threads(int(state.range(0)));
  HeadlessRun run = grid_run();
  run.substep_seconds = 1.0 / 24.0;
  auto clock = std::make_shared<HeadlessScene>();
  auto group = std::make_shared<HeadlessGroup>(nullptr);
  HeadlessGroupSet set([&](HeadlessGroupSet&) { return std::vector<std::shared_ptr<SimulationObjectGroup>>{group}; });
  set.manager = &run;
  group->group_set = &set;
  group->collider = true;
  const TriangleList sphere = make_sphere(40.0f, 100, 101);
  auto object = std::make_shared<HeadlessMeshObject>(std::make_shared<TriangleList>(sphere),
                                                     moving_pose({{63.3, 64.1, 63.7}}, {{24.0, 0.0, 0.0}}), clock);
  group->add_object(object);
  set.build_groups();
  set.prepare_update();
  clock->time += run.substep_seconds;
  set.update();
  FieldT<float> sdf(kN, kN, kN);
  FieldT<unsigned int> ids(kN, kN, kN);
  SolidVelocityTransforms transforms;
  double vox = 0, cls = 0, pst = 0, vel = 0;
  for (auto _ : state) {
    VCVDT<float> vcvdt;
    auto t0 = Clock::now();
    vcvdt.reset(kN, kN, kN);
    object->voxelize_triangles(solid_surface_callback(vcvdt), 0.0f);
    vox += seconds_since(t0);
    t0 = Clock::now();
    PrimitiveMesh mesh;
    object->reserve_mesh_data(mesh, 0.0f);
    object->interpolate_mesh_data(mesh, 0.0f);
    VCVDTInsideOutsideWrapper votes{vcvdt, grid_box({{kN, kN, kN}})};
    classify_inside_outside(votes, mesh);
    vcvdt.vote_passes = votes.pass_count;
    cls += seconds_since(t0);
    t0 = Clock::now();
    SolidDistanceTarget target{&sdf, &ids};
    vcvdt.post_process_voxelized(target, false, true, true);
    pst += seconds_since(t0);
    t0 = Clock::now();
    set.store_vox2vel_transforms(transforms);
    vel += seconds_since(t0);
    benchmark::DoNotOptimize(sdf.data());
  }
  const double n = double(state.iterations());
  state.counters["threads"] = parallel_max_threads();
  state.counters["triangles"] = double(sphere.triangles.size());
  state.counters["vox_ms"] = 1e3 * vox / n;
  state.counters["cls_ms"] = 1e3 * cls / n;
  state.counters["pst_ms"] = 1e3 * pst / n;
  state.counters["vel_ms"] = 1e3 * vel / n;
  state.counters["total_ms"] = 1e3 * (vox + cls + pst + vel) / n;
}
BENCHMARK(BM_SolidVoxelization)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One V-cycle of the pressure solve at 128^3 (a projection runs one main
// solve of pressure_cycles cycles, default 1, plus two cheaper stencils).
void BM_ProjectionVCycle(benchmark::State& state) {
  Threads threads(int(state.range(0)));
  MultigridSolver3D<float> solver(true);
  FieldT<float> x(kN, kN, kN), b(kN, kN, kN), r0(kN, kN, kN), arena;
  std::mt19937 gen(2);
  std::uniform_real_distribution<float> d(-1, 1);
  for (size_t i = 0; i < b.padded_size(); ++i) b.data()[i] = d(gen);
  solver.setup(unsigned(kN), unsigned(kN), unsigned(kN), &r0, &arena);
  double t = 0;
  for (auto _ : state) {
    set(x, 0.0f);
    int cycles = 0;
    const auto t0 = Clock::now();
    solver.solve(x, b, cycles, 1, nullptr, 1e-6f);
    t += seconds_since(t0);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["threads"] = parallel_max_threads();
  state.counters["vcycle_ms"] = 1e3 * t / double(state.iterations());
}
BENCHMARK(BM_ProjectionVCycle)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// --- Through the pipeline manager -------------------------------------------

std::string log_text() {
  std::ifstream f(log_file_path());
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Seconds per key summed over the log lines after `from` that start with
// `prefix`: "key(a)" and, for "key(a, b, c)", key.0 .. key.2.
std::map<std::string, double> logged_phases(size_t from, const std::string& prefix) {
  std::map<std::string, double> sums;
  const std::string text = log_text();
  for (size_t at = text.find(prefix, from); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    for (size_t open = line.find('('); open != std::string::npos; open = line.find('(', open + 1)) {
      size_t key_start = line.rfind(' ', open);
      key_start = key_start == std::string::npos ? 0 : key_start + 1;
      const std::string key = line.substr(key_start, open - key_start);
      std::istringstream values(line.substr(open + 1, line.find(')', open) - open - 1));
      values.imbue(std::locale::classic());
      std::string v;
      std::vector<double> parts;
      while (std::getline(values, v, ',')) parts.push_back(std::stod(v));
      if (parts.size() == 1) sums[key] += parts[0];
      for (size_t k = 0; parts.size() > 1 && k < parts.size(); ++k) sums[key + "." + std::to_string(k)] += parts[k];
    }
  }
  return sums;
}

// A non-adaptive 128^3 container at voxel size 1 with the record's default
// pressure settings, the run's object groups over one group, its objects
// moved by a scene clock.
struct ManagerRun {
  solvertest::ContainerRun run{kN};
  vlx::SimulationPipelineManager& m = run.m;
  std::shared_ptr<HeadlessScene> clock = std::make_shared<HeadlessScene>();
  std::shared_ptr<HeadlessGroup> group;
  std::shared_ptr<HeadlessGroupSet> set;

  ManagerRun() {
    m.parameters().pressure_cycles = SimulationParameters().pressure_cycles;
    m.parameters().pressure_tolerance = SimulationParameters().pressure_tolerance;
    m.parameters().step_duration = m.parameters().frame_duration = 1.0 / 24.0;
    m.parameters().start_frame.rate = {24, 1};
    set = std::make_shared<HeadlessGroupSet>(
        [this](HeadlessGroupSet&) { return std::vector<std::shared_ptr<SimulationObjectGroup>>{group}; });
    set->manager = &m;
    m.lock_objects().groups = set;
    group = std::make_shared<HeadlessGroup>(set.get());
  }
  // A 20 000-triangle sphere of radius 40 voxels through the grid's centre,
  // moving `speed` voxels per substep along x.
  void add_sphere(double speed) {
    auto object = std::make_shared<HeadlessMeshObject>(
        std::make_shared<TriangleList>(make_sphere(40.0f, 100, 101)),
        moving_pose({{63.3 - speed, 64.1, 63.7}}, {{speed * 24.0, 0.0, 0.0}}), clock);
    group->add_object(object);
  }
  // The object update of one substep.
  void update_objects() {
    set->build_groups();
    set->prepare_update();
    clock->time += m.parameters().step_duration;
    set->update();
  }
};

void BM_UpdateSolids(benchmark::State& state) {
  Threads threads(int(state.range(0)));
  ManagerRun r;
  r.group->collider = true;
  r.add_sphere(1.0);
  r.update_objects();
  const size_t from = log_text().size();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    r.m.update_solids();
    total += seconds_since(t0);
    benchmark::DoNotOptimize(r.m.solid().cpu().data());
  }
  const double n = double(state.iterations());
  std::map<std::string, double> p = logged_phases(from, "solid vox(");
  state.counters["threads"] = parallel_max_threads();
  state.counters["vox_ms"] = 1e3 * p["vox"] / n;
  state.counters["cls_ms"] = 1e3 * p["cls"] / n;
  state.counters["pst_ms"] = 1e3 * p["pst"] / n;
  state.counters["vel_ms"] = 1e3 * (p["vel.0"] + p["vel.1"] + p["vel.2"]) / n;
  state.counters["total_ms"] = 1e3 * total / n;
}
BENCHMARK(BM_UpdateSolids)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A fill-inside sphere source moving 2.5 voxels per substep (two motion
// samples) that emits density, a force and a divergence source: "add" holds
// the density channel's share, the force and the divergence.
void BM_UpdateSources(benchmark::State& state) {
  Threads threads(int(state.range(0)));
  ManagerRun r;
  r.group->fill_inside = true;
  r.group->emission_radius = 1.5;
  r.group->force = {{0.0, 1.0, 0.0}};
  r.group->channel_emission["divergence"] = {0.5, true};
  r.group->channel_emission["density"] = {1.0, false};
  auto density = std::make_shared<ScalarFluidChannel>(&r.m, "density");
  r.m.add_module(density);
  r.m.parameters().simulated_channels.insert("density");
  density->begin_update();
  r.add_sphere(2.5);
  r.update_objects();
  const size_t from = log_text().size();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r.m.get_divergence_source().clear();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    r.m.update_sources();
    total += seconds_since(t0);
    benchmark::DoNotOptimize(r.m.get_divergence_source().cpu().data());
  }
  const double n = double(state.iterations());
  std::map<std::string, double> p = logged_phases(from, "emit int(");
  state.counters["threads"] = parallel_max_threads();
  state.counters["samples"] = r.group->motion_samples;
  for (const char* key : {"acq", "clr", "fil", "srf", "tex", "add"}) state.counters[std::string(key) + "_ms"] = 1e3 * p[key] / n;
  state.counters["total_ms"] = 1e3 * total / n;
}
BENCHMARK(BM_UpdateSources)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One pressure projection of the manager's 128^3 grid with the record's
// default settings (one main cycle, tolerance 0.01), from a random velocity
// each time.
void BM_PressureProjection(benchmark::State& state) {
  Threads threads(int(state.range(0)));
  ManagerRun r;
  VelocityField& vel = *r.m.get_velocity();
  MField* comp[3] = {&vel.u, &vel.v, &vel.w};
  FieldT<float> start[3];
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> d(-1, 1);
  for (int a = 0; a < 3; ++a) {
    start[a].resize(comp[a]->dims());
    for (size_t i = 0; i < start[a].padded_size(); ++i) start[a].data()[i] = d(gen);
  }
  MField no_divergence;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int a = 0; a < 3; ++a) std::copy(start[a].data(), start[a].data() + start[a].padded_size(), comp[a]->cpu().data());
    vel.velocity_is_zero = false;
    state.ResumeTiming();
    const auto t0 = Clock::now();
    r.m.velocity_projection()->project(vel, no_divergence);
    total += seconds_since(t0);
  }
  state.counters["threads"] = parallel_max_threads();
  state.counters["projection_ms"] = 1e3 * total / double(state.iterations());
}
BENCHMARK(BM_PressureProjection)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
