// The fluid container's particle output against plain sampling of the same
// flow.
//
// BM_ModifyParticles: the container's host-particle modifier over
// 1 000 000 living particles spread evenly at random through a cached
// 128^3 frame (voxel 1 cm) of the solver benchmarks' swirl, scaled so that
// a particle moves up to about a voxel in the host's step of 1/25 s (the
// tracer then takes one or two steps). Counters: mean_voxels and max_voxels,
// how far a particle moves in the step along its fastest axis.
//
// BM_PlainTrilinear: the same particles through the same affine map to the
// grid, each adding the trilinear samples of the frame's three velocity
// grids at its position to its velocity: a plain parallel loop with a static
// split. Both at 8 and at 2 threads (the argument), beside the memory triad
// of bench/triad.h.
#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <memory>
#include <random>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/object/fluid_container.h"
#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/affine.h"
#include "Core/math/particle_trace.h"
#include "Core/simulation/channel_names.h"
#include "Core/util/parallel.h"
#include "bench/swirl_flow.h"
#include "bench/triad.h"
#include "host_stub.h"

namespace {

namespace fs = boost::filesystem;

constexpr int kN = 128;
constexpr long kParticles = 1000000;
constexpr double kVoxel = 0.01;  // metres
constexpr double kStep = 1.0 / 25.0;
// The swirl's up to 2 voxels per unit, as metres per second that carry a
// particle about a voxel per step.
constexpr float kFlowScale = float(kVoxel / kStep / 2.0);

// A host with one container whose cache holds frame 0, and the particles.
struct Scene {
  Scene() {
    host_stub::reset();
    host_stub::set_resource_string(10000, "Fluid Container");
    register_fluid_container();
    doc = GetActiveDocument();
    doc->SetFps(25);
    op = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(op, nullptr);
    container = op->GetNodeData<C4DFluidContainer>();
    folder = fs::temp_directory_path() / fs::unique_path("solvane-container-bench-%%%%%%");
    container->set_cache_dir(folder.string(), "cache");
    std::shared_ptr<vlx::SimulationCache> cache = container->get_cache(true);
    vlx::SimulationCacheFrame f(cache->frame_path(0), vlx::kCodecRle);
    const double t[12] = {kVoxel, 0, 0, 0, kVoxel, 0, 0, 0, kVoxel, 0, 0, 0};
    const std::string names[3] = {vlx::kVelocityUChannel, vlx::kVelocityVChannel, vlx::kVelocityWChannel};
    for (int a = 0; a < 3; ++a) {
      vlx::MField field;
      field.allocate(vlx::FIELD_MEMORY_CPU, {{kN + (a == 0), kN + (a == 1), kN + (a == 2)}});
      vlx::bench::fill_face(field.cpu(), a, kN, kFlowScale);
      f.add_channel(field, names[a], {{0, 0, 0}}, t);
    }
    f.sim_time = f.scene_frame = vlx::FrameTime{0, {0, 1}, {25, 1}};
    f.write();
    op->GetDataInstance()->SetFloat(kFcParticleInfluence, 1.0);

    // Grid point g lies at 100 * kVoxel * (g.x, g.y, -g.z) host units.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> inner(1.0, kN - 1.0);
    particles.resize(kParticles);
    for (Particle& p : particles) {
      p.off = Vector(inner(rng), inner(rng), -inner(rng)) * (100.0 * kVoxel);
      p.bits = PARTICLEFLAGS_VISIBLE | PARTICLEFLAGS_ALIVE;
    }
    added.assign(kParticles, BaseParticle());
    // Loads the frame and moves it to the CPU once.
    container->ModifyParticles(op, particles.data(), added.data(), Int32(kParticles), kStep);
  }
  ~Scene() {
    vlx::CacheHive::release_instance();
    fs::remove_all(folder);
  }
  BaseDocument* doc = nullptr;
  BaseObject* op = nullptr;
  C4DFluidContainer* container = nullptr;
  fs::path folder;
  std::vector<Particle> particles;
  std::vector<BaseParticle> added;
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_ModifyParticles(benchmark::State& state) {
  Scene& s = scene();
  vlx_bench::Threads threads(int(state.range(0)));
  for (auto _ : state) {
    s.container->ModifyParticles(s.op, s.particles.data(), s.added.data(), Int32(kParticles), kStep);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
  // How far the flow carries a particle in a step, in voxels along its
  // fastest axis (the tracer steps at most one voxel at a time), on a
  // sample of the particles.
  C4DFluidContainer::CurrentFrame frame = s.container->frame_at_time(s.doc);
  vlx::particle_sampler sampler;
  sampler.u = frame.guard->field(vlx::kVelocityUChannel).cpu_ptr();
  sampler.v = frame.guard->field(vlx::kVelocityVChannel).cpu_ptr();
  sampler.w = frame.guard->field(vlx::kVelocityWChannel).cpu_ptr();
  sampler.span = float(kStep / kVoxel);
  constexpr int kSample = 20000;
  double sum = 0.0, most = 0.0;
  for (int i = 0; i < kSample; ++i) {
    const Particle& p = s.particles[size_t(i)];
    float dx, dy, dz;
    vlx::trace_particle_displacement(sampler, dx, dy, dz, float(p.off.x), float(p.off.y), float(-p.off.z));
    const double d = std::fmax(std::fabs(dx), std::fmax(std::fabs(dy), std::fabs(dz)));
    sum += d;
    most = std::fmax(most, d);
  }
  state.counters["mean_voxels"] = sum / kSample;
  state.counters["max_voxels"] = most;
}

void BM_PlainTrilinear(benchmark::State& state) {
  Scene& s = scene();
  vlx_bench::Threads threads(int(state.range(0)));
  C4DFluidContainer::CurrentFrame frame = s.container->frame_at_time(s.doc);
  const auto u = frame.guard->field(vlx::kVelocityUChannel).cpu_ptr();
  const auto v = frame.guard->field(vlx::kVelocityVChannel).cpu_ptr();
  const auto w = frame.guard->field(vlx::kVelocityWChannel).cpu_ptr();
  // Host units to grid coordinates, as the modifier maps them.
  vlx::AffineT<double> to_grid = vlx::AffineT<double>::identity();
  for (int a = 0; a < 3; ++a) to_grid(a, a) = (a == 2 ? -1.0 : 1.0) / (100.0 * kVoxel);
  const Particle* p = s.particles.data();
  BaseParticle* out = s.added.data();
  for (auto _ : state) {
    vlx::parallel_for(0, kParticles, 4096, [&](long b, long e) {
      for (long i = b; i < e; ++i) {
        const vlx::VectorT<double, 3> g = to_grid.apply({{p[i].off.x, p[i].off.y, p[i].off.z}});
        const float x = float(g[0]), y = float(g[1]), z = float(g[2]);
        const double du = vlx::sample_clamped(*u, x + 0.5f, y, z);
        const double dv = vlx::sample_clamped(*v, x, y + 0.5f, z);
        const double dw = vlx::sample_clamped(*w, x, y, z + 0.5f);
        out[i].v = Vector(out[i].v.x + du, out[i].v.y + dv, out[i].v.z - dw);
        out[i].count += 1;
      }
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kParticles);
}

}  // namespace

BENCHMARK(BM_ModifyParticles)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTrilinear)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vlx_bench::triad)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
