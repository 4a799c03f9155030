// The scene side of a simulation step against the voxelization it feeds,
// and the particle readers.
//
// BM_DeformingMeshStep: a 100 000-triangle sphere that breathes with time,
// tagged as a density source in a 128^3 container. Per step the scene side
// (the groups rebuilt by the walk, the polygon object reading its points
// and polygons at the step's start and end, its transforms, steps and
// substep count) is timed apart from the pipeline's source update that
// voxelizes it; the host's own evaluation of the scene is not counted.
// Counters: scene_ms, voxelize_ms and their ratio.
//
// BM_*Reader: one reader over 1 000 000 particles of one source on one
// thread (items/s are particles per second), beside BM_PlainParticleCopy,
// a plain loop that copies the same 1 000 000 records of eight floats into
// eight arrays, and the memory triad of bench/triad.h.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/run/particle_readers.h"
#include "C4D/tag/volume_tag.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/util/parallel.h"
#include "bench/triad.h"
#include "host_stub.h"
#include "tests/support/scene_run.h"
#include "vendor_particle_libraries.h"

namespace {

using Clock = std::chrono::steady_clock;
// Fractional seconds from the monotonic clock, so a change of the system time cannot distort or
// turn negative the intervals summed below.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kN = 128;
// It is narrowed to Int32 for the host's particle calls, so it must stay within that range. Up to
// 1 000 000 the positions below are distinct, because x and y together count i in base 1000; a
// larger count would repeat x and y.
constexpr long kParticles = 1000000;

// A sphere of 250 x 200 quads (100 000 triangles, 50 002 points) of radius
// 500 host units (50 voxels) about the container's centre, whose radius
// swings by 1 % twice a second.
PolygonObject* breathing_sphere() {
  // With these numbers there are 199 rings of 250 points plus two poles, 49 752 points in all. The
  // caps are triangles and the 198 bands between the rings are quads.
  constexpr int slices = 250, stacks = 200;
  std::vector<Vector> dirs;
  // The pole must come first: ring() starts its numbering at 1, and the cap triangles name this
  // point as 0.
  dirs.emplace_back(0, 0, 1);
  for (int k = 1; k < stacks; ++k)
    for (int j = 0; j < slices; ++j) {
      const double th = M_PI * k / stacks, ph = 2.0 * M_PI * j / slices;
      dirs.emplace_back(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
    }
  dirs.emplace_back(0, 0, -1);
  std::vector<CPolygon> q;
  // The second pole's index, 49 751, directly after the last ring point ring(199, 249) = 1 + 198 *
  // 250 + 249 = 49 750.
  const Int32 bottom = Int32(dirs.size()) - 1;
  // Point j of ring k, with k from 1 to stacks - 1. The modulo closes the seam: ring(1, 250) is
  // ring(1, 0) = 1, so the last column shares the first column's points instead of needing
  // duplicates.
  auto ring = [&](int k, int j) { return Int32(1 + (k - 1) * slices + (j % slices)); };
  for (int j = 0; j < slices; ++j) {
    q.emplace_back(0, ring(1, j), ring(1, j + 1));
    // The ring points are taken in the opposite order to the other cap, which keeps the winding
    // the same over the whole closed surface.
    q.emplace_back(bottom, ring(stacks - 1, j + 1), ring(stacks - 1, j));
    for (int k = 1; k + 1 < stacks; ++k) q.emplace_back(ring(k, j), ring(k + 1, j), ring(k + 1, j + 1), ring(k, j + 1));
  }
  PolygonObject* op = test_support::polygon_object(dirs, q, "sphere");
  // 640 units are 64 voxels of 10 units, half of the 128 along an axis. The grid's centre lies at
  // negative z in host coordinates.
  op->SetMl(test_support::moved(Vector(640, 640, -640)));
  // The directions are captured by value because the callback outlives this function. Each
  // evaluation scales the unit directions afresh, so rounding does not build up from step to step.
  op->SetAnimation([dirs](BaseObject& o, BaseDocument& d) {
    // The sine has a period of half a second and r stays between 495 and 505. At t = 1/24 s the
    // sine is sin(pi / 6) = 0.5, which gives r = 502.5.
    const double r = 500.0 * (1.0 + 0.01 * std::sin(4.0 * M_PI * d.GetTime().Get()));
    Vector* p = static_cast<PolygonObject&>(o).GetPointW();
    for (size_t i = 0; i < dirs.size(); ++i) p[i] = dirs[i] * r;
  });
  return op;
}

void BM_DeformingMeshStep(benchmark::State& state) {
  vlx_bench::Threads threads(int(state.range(0)));
  // The benchmark is entered anew for each thread argument, so the host's state is set up again
  // before the document is fetched and filled.
  host_stub::reset();
  host_stub::set_resource_string(10004, "Fluid Emitter");
  register_volume_tag();
  BaseDocument* doc = GetActiveDocument();
  doc->SetFps(24);
  PolygonObject* sphere = breathing_sphere();
  doc->InsertObject(sphere, nullptr);
  BaseContainer& tag = *sphere->MakeTag(kVolumeTagId)->GetDataInstance();
  tag.SetFloat(kVolumeTagDensity, 1.0);
  tag.SetFloat(kVolumeTagThickness, 20.0);  // 2 voxels

  test_support::SceneRun run(doc);
  // The box stays fixed at 128 cells an axis (indices 0 to 127, both ends included), so the steps
  // are measured on the same grid.
  run.parameters().adaptive_container = false;
  run.parameters().voxel_bounds = run.parameters().container_bounds =
      vlx::AABBoxT<int, 3>({{0, 0, 0}}, {{kN - 1, kN - 1, kN - 1}});
  auto density = std::make_shared<vlx::ScalarFluidChannel>(&run, "density");
  run.add_module(density);
  run.parameters().simulated_channels.insert("density");
  density->begin_update();
  auto set = std::make_shared<C4DSimObjGroupSet>(&run, doc);
  // The run and the loop below hold the same set: what the scene calls leave in it is what the
  // source update works from.
  run.lock_objects().groups = set;

  double scene = 0.0, voxelize = 0.0, time = 0.0;
  int samples = 0;
  for (auto _ : state) {
    // The order in this loop matters. Groups are built and prepared while the document stands at
    // the step's start, and update() follows once it stands at the end, so the mesh is read in
    // both states. Both go_to calls lie outside the two stopwatches but inside the benchmark's own
    // time, which therefore exceeds scene_ms plus voxelize_ms.
    run.go_to(time);  // the host's evaluation, not counted
    auto t0 = Clock::now();
    set->build_groups();
    set->prepare_update();
    scene += seconds_since(t0);
    time += run.parameters().step_duration;
    run.go_to(time);
    t0 = Clock::now();
    set->update();
    scene += seconds_since(t0);
    // The sphere is the only tagged object, so its group is the first. The counter keeps the value
    // of the last step.
    samples = set->groups[0]->motion_samples;
    t0 = Clock::now();
    run.update_sources();
    voxelize += seconds_since(t0);
  }
  const double n = double(state.iterations());
  state.counters["threads"] = vlx::parallel_max_threads();
  state.counters["samples"] = samples;
  state.counters["scene_ms"] = 1e3 * scene / n;
  state.counters["voxelize_ms"] = 1e3 * voxelize / n;
  // A ratio of the totals, in which the iteration count cancels out: 0.5 means the scene side took
  // half as long as the voxelization.
  state.counters["ratio"] = scene / voxelize;
}
// The fixed count makes each thread setting run the same five steps of the animation.
BENCHMARK(BM_DeformingMeshStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// --- Particle readers --------------------------------------------------------------------

Vector particle_position(long i) { return Vector(double(i % 1000), double((i / 1000) % 1000), double(i % 7)); }

// Sources cannot be deduced from the arguments, so callers name it. make() runs in each iteration,
// so building the iterator is part of the measured time, as is counting its particles.
template <class Sources, class Make, class Read>
void run_reader(benchmark::State& state, Make make, Read read) {
  vlx_bench::Threads one(1);
  vlx::ParticleSystem system;
  // Sized once, before the timing, for the single share that starts at 0 and covers the whole
  // source. A source must not hold more than kParticles.
  system.resize(size_t(kParticles));
  for (auto _ : state) {
    const Sources sources = make();
    ParticleShare share{0, particle_count(sources), {}};
    ParticleBounds bounds;
    read(system, share, bounds, sources, 0.04f);
    benchmark::DoNotOptimize(bounds);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
}

void BM_HostReader(benchmark::State& state) {
  host_stub::reset();
  auto* emitter = static_cast<ParticleObject*>(BaseObject::Alloc(Oparticle));
  GetActiveDocument()->InsertObject(emitter, nullptr);
  // The count comes first, since the loop below writes into the particles by index.
  emitter->SetParticleCount(Int32(kParticles));
  for (long i = 0; i < kParticles; ++i) {
    Particle* p = emitter->GetParticleW(Int32(i));
    p->off = particle_position(i);
    p->v2 = Vector(1, 2, 3);
    p->bits = PARTICLEFLAGS_ALIVE | PARTICLEFLAGS_VISIBLE;
  }
  run_reader<HostParticleSources>(
      state, [&] { return HostParticleSources{std::make_shared<C4DParticleIterator>(emitter)}; }, read_host_particles);
}
BENCHMARK(BM_HostReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XPReader(benchmark::State& state) {
  host_stub::reset();
  host_stub::XParticlesLibrary lib;
  // The library is installed before the emitter is allocated, and as a local it stays alive until
  // the reader has finished.
  lib.install();
  BaseObject* emitter = BaseObject::Alloc(xp::kEmitterType);
  GetActiveDocument()->InsertObject(emitter, nullptr);
  std::vector<host_stub::XParticlesLibrary::Record> records(static_cast<size_t>(kParticles));
  for (long i = 0; i < kParticles; ++i) records[size_t(i)] = {particle_position(i), Vector(1, 2, 3), 0.5, 1.0, 1.0};
  lib.set_particles(emitter, std::move(records));
  run_reader<XPParticleSources>(
      state, [&] { return XPParticleSources{std::make_shared<XPParticleIterator>(emitter)}; }, read_xp_particles);
}
BENCHMARK(BM_XPReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TPReader(benchmark::State& state) {
  host_stub::reset();
  BaseDocument* doc = GetActiveDocument();
  TP_MasterSystem* master = TP_MasterSystem::Alloc();
  doc->InsertSceneHook(master);
  TP_PGroup* group = master->add_group();
  // The master creates each particle, and what it returns is entered in the group. The geometry
  // object is then given that group, and the iterator takes both geometry and master.
  for (long i = 0; i < kParticles; ++i)
    group->add(master->add({true, particle_position(i), Vector(1, 2, 3), BaseTime(1, 24), 1.0, 1.0}));
  auto* geometry = static_cast<TPGeometryObject*>(BaseObject::Alloc(Otpgeometry));
  doc->InsertObject(geometry, nullptr);
  geometry->show_group(group);
  run_reader<TPParticleSources>(
      state, [&] { return TPParticleSources{std::make_shared<TPParticleIterator>(geometry, master)}; },
      read_tp_particles);
}
BENCHMARK(BM_TPReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void rf_reader(benchmark::State& state, RFParticleIterator::Interface kind) {
  host_stub::reset();
  host_stub::RealFlowLibrary lib;
  lib.install();
  // The object's type has to match the interface the iterator is told to use, so both follow from
  // kind.
  BaseObject* object = BaseObject::Alloc(kind == RFParticleIterator::Interface::kCopy ? rf::kCopyType : rf::kPointerTypes[0]);
  GetActiveDocument()->InsertObject(object, nullptr);
  host_stub::RealFlowLibrary::Object& o = lib.object(object);
  for (long i = 0; i < kParticles; ++i) {
    // Positions and velocities are both a hundredth of those in the other readers' data: (567,
    // 234, 5) becomes (5.67, 2.34, 0.05), and (1, 2, 3) becomes (0.01, 0.02, 0.03).
    const Vector p = particle_position(i) * 0.01;
    // The four arrays grow together, so index i is the same particle in each.
    o.positions.push_back({float(p.x), float(p.y), float(p.z)});
    o.velocities.push_back({0.01f, 0.02f, 0.03f});
    o.ages.push_back(0.5f);
    o.masses.push_back(1.0f);
  }
  run_reader<RFParticleSources>(
      state, [&] { return RFParticleSources{std::make_shared<RFParticleIterator>(object, kind)}; }, read_rf_particles);
}
void BM_RFReaderPointer(benchmark::State& state) { rf_reader(state, RFParticleIterator::Interface::kPointer); }
void BM_RFReaderCopy(benchmark::State& state) { rf_reader(state, RFParticleIterator::Interface::kCopy); }
BENCHMARK(BM_RFReaderPointer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RFReaderCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: records of eight floats copied into eight arrays.
void BM_PlainParticleCopy(benchmark::State& state) {
  struct Rec {
    float v[8];
  };
  std::vector<Rec> in(static_cast<size_t>(kParticles));
  for (long i = 0; i < kParticles; ++i)
    for (int k = 0; k < 8; ++k) in[size_t(i)].v[k] = float(i + k);
  // Allocated before the timing, so the loop measures only the copy: 32 MB read from one stream
  // and 32 MB written to eight.
  std::vector<std::vector<float>> out(8, std::vector<float>(size_t(kParticles)));
  for (auto _ : state) {
    for (long i = 0; i < kParticles; ++i)
      for (int k = 0; k < 8; ++k) out[size_t(k)][size_t(i)] = in[size_t(i)].v[k];
    benchmark::DoNotOptimize(out[7].data());
  }
  // Counted in the same unit as run_reader, so the items per second compare directly.
  state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
}
BENCHMARK(BM_PlainParticleCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same thread arguments as the mesh step; the run with 1 is the one to set beside the
// single-threaded readers.
BENCHMARK(vlx_bench::triad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
