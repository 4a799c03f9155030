// The particle fluid node over 1 000 000 particles in a 128^3 cached frame
// with turbulence on (four octaves), on T host threads that each evaluate a
// node of their own over their share of the particles, as the host's render
// threads would; against a plain trilinear sample of the same velocity
// field at the same particles on the same threads. Both report the time
// per particle; the node's includes its set-up (frame, transform, noise
// tiles) once per calculation and the host stand-in's port handling.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/nodes/fluid_node_ids.h"
#include "C4D/nodes/tp_fluid.h"
#include "Core/math/field_sampling.h"
#include "Core/util/parallel.h"
#include "support/fluid_node_scene.h"
#include "swirl_flow.h"

namespace {

using test_support::FluidNodeScene;

constexpr int kCells = 128;
constexpr int kLow = -64;
constexpr double kVoxel = 0.01;  // metres
constexpr int kParticles = 1000000;

// The scene, made once for every benchmark of the run.
struct Scene {
  FluidNodeScene scene{kCells, kVoxel, kLow};
  TP_MasterSystem* tp = nullptr;
  std::shared_ptr<vlx::FieldT<float>> u;

  Scene() {
    // The swirl at about 1 m/s (the trace takes a few steps per particle).
    auto face = [](int axis) {
      return [axis](int i, int j, int k) {
        return 0.5f * vlx::bench::swirl(axis, float(i) - (axis == 0 ? 0.5f : 0.0f),
                                        float(j) - (axis == 1 ? 0.5f : 0.0f), float(k) - (axis == 2 ? 0.5f : 0.0f),
                                        kCells);
      };
    };
    scene.put_frame(0, face(0), face(1), face(2));
    BaseContainer& bc = *scene.container->GetDataInstance();
    bc.SetFloat(kFcTurbulenceIntensity, 5.0);   // turbulence strength, cm
    bc.SetFloat(kFcTurbulenceScaleFirst, 2.0);   // scales 2 cm to 16 cm: four octaves
    bc.SetFloat(kFcTurbulenceScaleSecond, 16.0);
    bc.SetFloat(kFcTurbulencePersistence, 0.5);
    tp = TP_MasterSystem::Alloc();
    scene.doc->InsertSceneHook(tp);
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> inside(2.0, double(kCells) - 3.0);
    for (int i = 0; i < kParticles; ++i) {
      TP_MasterSystem::Record r;
      r.position = scene.world(inside(gen), inside(gen), inside(gen));
      tp->add(r);
    }
    std::shared_ptr<vlx::SimulationCache> cache = scene.fluid()->get_cache(false);
    vlx::seqcache::EntryHandle h = cache->sequence.get(0);
    u = h.get<vlx::CacheFrameGuard>()->field(vlx::kVelocityUChannel).cpu_ptr();
  }
};

Scene& shared_scene() {
  static Scene* s = new Scene;
  return *s;
}

// One particle node per thread, turbulence on.
std::vector<GvNode*> turbulence_nodes(Scene& s, int threads) {
  std::vector<GvNode*> nodes;
  for (int t = 0; t < threads; ++t) {
    GvNode* n = s.scene.particle_node();
    n->GetOperatorContainer()->SetBool(kPfTurbulencePort, true);
    nodes.push_back(n);
  }
  return nodes;
}

// Runs fn(first, last) for T equal shares of the particles on T threads,
// each with serial inner loops.
template <class F>
void on_threads(int threads, F fn) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([=] {
      vlx::set_parallel_max_threads(1);
      fn(t, Int32(int64_t(kParticles) * t / threads), Int32(int64_t(kParticles) * (t + 1) / threads));
    });
  for (std::thread& th : pool) th.join();
}

void BM_PFluidTurbulence(benchmark::State& state) {
  Scene& s = shared_scene();
  const int threads = int(state.range(0));
  const std::vector<GvNode*> nodes = turbulence_nodes(s, threads);
  for (auto _ : state) {
    on_threads(threads, [&](int t, Int32 first, Int32 last) {
      GvNode* node = nodes[size_t(t)];
      auto* op = static_cast<PFluid*>(node->GetOperatorData());
      GvRun run;
      GvCalc calc = s.scene.calc();
      GvPort* particle = node->GetInPortFirstMainID(kPfParticlePort);
      for (Int32 id = first; id < last; ++id) {
        FluidNodeScene::connect(particle, GeData(ID_TP_DATA_TYPE_PARTICLE, GvParticleData(id)));
        op->Calculate(node, nullptr, &run, &calc);
      }
      op->FreeCalculation(node, &calc);
    });
  }
  benchmark::DoNotOptimize(s.tp->Velocity(0));
  state.counters["s_per_particle"] = benchmark::Counter(double(kParticles) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The reference: the particle's voxel position and one trilinear sample of
// the u grid, nothing else.
void BM_TrilinearSample(benchmark::State& state) {
  Scene& s = shared_scene();
  const int threads = int(state.range(0));
  const vlx::FieldT<float>& u = *s.u;
  std::vector<float> sums(size_t(threads), 0.0f);
  const double k = 1.0 / (100.0 * kVoxel);
  for (auto _ : state) {
    on_threads(threads, [&](int t, Int32 first, Int32 last) {
      float sum = 0.0f;
      for (Int32 id = first; id < last; ++id) {
        const Vector w = s.tp->Position(id);
        sum += vlx::sample_trilinear(u, 0.0f, float(w.x * k - kLow) + 0.5f, float(w.y * k - kLow),
                                     float(-w.z * k - kLow));
      }
      sums[size_t(t)] = sum;
    });
  }
  benchmark::DoNotOptimize(sums.data());
  state.counters["s_per_particle"] = benchmark::Counter(double(kParticles) * double(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One calculation of one particle per thread: the set-up alone.
void BM_PFluidSetUp(benchmark::State& state) {
  Scene& s = shared_scene();
  const int threads = int(state.range(0));
  const std::vector<GvNode*> nodes = turbulence_nodes(s, threads);
  for (auto _ : state) {
    on_threads(threads, [&](int t, Int32 first, Int32) {
      GvNode* node = nodes[size_t(t)];
      auto* op = static_cast<PFluid*>(node->GetOperatorData());
      GvRun run;
      GvCalc calc = s.scene.calc();
      FluidNodeScene::connect(node->GetInPortFirstMainID(kPfParticlePort), GeData(ID_TP_DATA_TYPE_PARTICLE, GvParticleData(first)));
      op->Calculate(node, nullptr, &run, &calc);
      op->FreeCalculation(node, &calc);
    });
  }
}

BENCHMARK(BM_PFluidSetUp)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PFluidTurbulence)->Arg(8)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TrilinearSample)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
