// Semi-Lagrangian and MacCormack advection of a 256^3 cell-centred field
// through a swirling staggered velocity, with all cores and with one.
// Reports million cells per second (counter "Mcells/s").
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <memory>

#include "Core/math/mfield.h"
#include "Core/simulation/cpu_advection.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/util/parallel.h"

using namespace vlx;

namespace {

constexpr int N = 256;

std::shared_ptr<FieldT<float>> grid(int nx, int ny, int nz, float (*f)(float, float, float), float ox, float oy,
                                    float oz) {
  auto g = std::make_shared<FieldT<float>>(nx, ny, nz);
  parallel_for_rows(0, ny, 0, nz, nx, [&](int j, int k) {
    for (int i = 0; i < nx; ++i) (*g)(i, j, k) = f(i + ox, j + oy, k + oz);
  });
  return g;
}

// A swirl about the z axis with a slow vertical wave, up to ~2 cells/step.
float swirl_u(float, float y, float z) { return -0.015f * (y - N / 2) + 0.2f * std::sin(z * 0.05f); }
float swirl_v(float x, float, float z) { return 0.015f * (x - N / 2) + 0.2f * std::cos(z * 0.04f); }
float swirl_w(float x, float y, float) { return 0.5f * std::sin(x * 0.03f) * std::cos(y * 0.03f); }
float blob(float x, float y, float z) {
  const float dx = x - 100, dy = y - 128, dz = z - 128;
  return std::exp(-(dx * dx + dy * dy + dz * dz) / 800.0f);
}

struct Setup {
  AdvectionBufferSet set;
  SimulationParameters params;
  MField src, dst;
  Setup(int interpolation, int tracer) {
    set.u = MField(grid(N + 1, N, N, swirl_u, -0.5f, 0, 0));
    set.v = MField(grid(N, N + 1, N, swirl_v, 0, -0.5f, 0));
    set.w = MField(grid(N, N, N + 1, swirl_w, 0, 0, -0.5f));
    set.dt = 1.0;
    set.dx = 1.0;
    set.scheme = 0;
    set.interpolation = interpolation;
    set.tracer = tracer;
    set.stagger = 3;
    set.params = &params;
    src = MField(grid(N, N, N, blob, 0, 0, 0));
  }
};

void run(benchmark::State& state, bool mac) {
  const int threads = int(state.range(0));
  const int interpolation = int(state.range(1));
  const int tracer = int(state.range(2));
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  Setup s(interpolation, tracer);
  for (auto _ : state) {
    if (mac)
      advect_maccormack(s.dst, s.src, s.set);
    else
      advect_field(s.dst, s.src, s.set);
    benchmark::DoNotOptimize(s.dst.cpu().data());
  }
  omp_set_num_threads(saved);
  state.counters["Mcells/s"] =
      benchmark::Counter(double(N) * N * N * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_SemiLagrangian(benchmark::State& state) { run(state, false); }

// The correction alone, on a forward step made once.
void BM_MacCormackCorrection(benchmark::State& state) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(int(state.range(0)));
  Setup s(int(state.range(1)), int(state.range(2)));
  MField fwd;
  advect_field(fwd, s.src, s.set);
  for (auto _ : state) {
    maccormack(s.dst, s.src, fwd, s.set);
    benchmark::DoNotOptimize(s.dst.cpu().data());
  }
  omp_set_num_threads(saved);
  state.counters["Mcells/s"] =
      benchmark::Counter(double(N) * N * N * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
void BM_MacCormack(benchmark::State& state) { run(state, true); }

void args(benchmark::internal::Benchmark* b) {
  const int all = omp_get_max_threads();
  b->ArgNames({"threads", "interp", "tracer"});
  for (int t : {all, 1})
    for (int interp : {0, 1})
      for (int tracer : {0, 1}) b->Args({t, interp, tracer});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_SemiLagrangian)->Apply(args);
BENCHMARK(BM_MacCormack)->Apply(args);
BENCHMARK(BM_MacCormackCorrection)->Apply(args);
BENCHMARK_MAIN();
