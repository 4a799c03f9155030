// Multigrid V-cycle cost and convergence on a plume-like pressure problem,
// and the wavelet-noise grid fill. Filters: BM_MultigridPlume (arguments n,
// sides, threads), BM_WaveletNoiseField.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>

#include "Core/math/field.h"
#include "Core/math/field_ops.h"
#include "Core/math/mfield.h"
#include "Core/math/multigrid_solver3d.h"
#include "Core/math/wavelet_noise.h"
#include "Core/util/parallel.h"

namespace {

using vlx::FieldT;

// Boundary types of the three side configurations, x low, x high, y low,
// y high, z low, z high (1 closed, 0 open); y is up.
const int kSides[3][6] = {
    {1, 1, 1, 1, 1, 1},  // closed
    {0, 0, 0, 0, 0, 0},  // open
    {1, 1, 1, 0, 1, 1},  // mixed: closed sides and bottom, open top
};
const char* const kSideNames[3] = {"closed", "open", "mixed"};

// A plume-like pressure right-hand side on an n^3 grid: the divergence of a
// rising column of Gaussian cross-section (positive at the bottom, negative
// above), with a tenth of white noise for the small scales. Scaled to a
// largest magnitude of 1; with every side closed its interior mean is
// removed, so that the singular problem has a solution.
void plume_rhs(FieldT<float>& b, bool closed) {
  const int n = b.nx();
  const double c = 0.5 * (n - 1), s = n / 12.0;
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  double mean = 0.0, peak = 0.0;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const bool interior = x > 0 && y > 0 && z > 0 && x < n - 1 && y < n - 1 && z < n - 1;
        if (!interior) {
          b(x, y, z) = 0.f;
          continue;
        }
        const double r2 = ((x - c) * (x - c) + (z - c) * (z - c)) / (2 * s * s);
        const double t = double(y) / (n - 1);
        const double v = std::exp(-r2) * std::cos(M_PI * t) * (1.0 + 0.5 * std::sin(6.0 * M_PI * t)) + 0.1 * noise(gen);
        b(x, y, z) = float(v);
        mean += v;
      }
  mean /= double(n - 2) * (n - 2) * (n - 2);
  for (int z = 1; z < n - 1; ++z)
    for (int y = 1; y < n - 1; ++y)
      for (int x = 1; x < n - 1; ++x) {
        if (closed) b(x, y, z) = float(b(x, y, z) - mean);
        peak = std::max(peak, std::fabs(double(b(x, y, z))));
      }
  vlx::scal(b, b, float(1.0 / peak));
}

// One pressure problem with its solver: n^3 cells, one side configuration.
struct Problem {
  int n;
  vlx::MultigridSolver3D<float> solver{false};
  FieldT<float> x, b, r0, arena;
  Problem(int size, int sides) : n(size), x(size, size, size), b(size, size, size), r0(size, size, size) {
    for (int k = 0; k < 6; ++k) solver.boundary()[k] = kSides[sides][k];
    plume_rhs(b, sides == 0);
    solver.setup(unsigned(n), unsigned(n), unsigned(n), &r0, &arena);
  }
  // The residual of the last cycle: solve with a limit of one cycle leaves
  // it, unmeasured, in the level-0 residual grid.
  float cycle() {
    int c = 0;
    solver.solve(x, b, c, 1, nullptr, -1.f);
    return vlx::infnorm(r0);
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Arguments: n, side configuration (0 closed, 1 open, 2 mixed), threads (0
// all). From x = 0 (initial residual 1) it runs V-cycles until the residual
// is at most 1e-3 (at most 20) and reports
//   cycles_to_1e-3      the cycles that took,
//   reduction_per_cycle the geometric mean of the per-cycle factors over
//                       those cycles after the first,
//   worst_reduction     the largest of those factors,
//   sweeps_per_vcycle   the time of a V-cycle of the solve (the cycle with
//                       its residual and norm) over that of one red-black
//                       sweep of the finest level, both measured here.
void BM_MultigridPlume(benchmark::State& state) {
  const int n = int(state.range(0)), sides = int(state.range(1));
  const int before = vlx::parallel_max_threads();
  if (state.range(2) > 0) vlx::set_parallel_max_threads(int(state.range(2)));
  Problem p(n, sides);
  int cycles = 0;
  double log_sum = 0.0, worst = 0.0, cycle_seconds = 0.0, sweep_seconds = 0.0;
  long timed_cycles = 0, sweeps = 0;
  for (auto _ : state) {
    vlx::set(p.x, 0.f);
    double prev = vlx::infnorm(p.b);
    cycles = 0;
    log_sum = 0.0;
    worst = 0.0;
    while (cycles < 20) {
      const auto t0 = std::chrono::steady_clock::now();
      const double r = p.cycle();
      cycle_seconds += seconds_since(t0);
      ++timed_cycles;
      ++cycles;
      if (cycles > 1) {
        log_sum += std::log(r / prev);
        worst = std::max(worst, r / prev);
      }
      prev = r;
      if (!(r > 1e-3)) break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    p.solver.RBGS3D(1, p.x, p.b, 1.0, 1.0, 1.0, 1.0);
    sweep_seconds += seconds_since(t0);
    ++sweeps;
    benchmark::DoNotOptimize(p.x.data());
  }
  vlx::set_parallel_max_threads(before);
  state.SetLabel(kSideNames[sides]);
  state.counters["cycles_to_1e-3"] = cycles;
  state.counters["reduction_per_cycle"] = cycles > 1 ? std::exp(log_sum / (cycles - 1)) : 0.0;
  state.counters["worst_reduction"] = worst;
  state.counters["ms_per_vcycle"] = 1e3 * cycle_seconds / double(timed_cycles);
  state.counters["ms_per_sweep"] = 1e3 * sweep_seconds / double(sweeps);
  state.counters["sweeps_per_vcycle"] = (cycle_seconds / double(timed_cycles)) / (sweep_seconds / double(sweeps));
}
BENCHMARK(BM_MultigridPlume)
    ->ArgsProduct({{64, 128, 256}, {0, 1, 2}, {0}})
    ->Args({256, 2, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// noise_field over a 128^3 grid with 3 octaves.
void BM_WaveletNoiseField(benchmark::State& state) {
  vlx::WaveletNoise noise;
  noise.init_tile(true, false);
  auto host = std::make_shared<FieldT<float>>(128, 128, 128);
  vlx::MField field(host);
  for (auto _ : state) {
    noise.noise_field(field, true, 0.05f, 1.f, 3.f, 0.5f, vlx::Vec3f{{0.f, 0.f, 0.f}});
    benchmark::DoNotOptimize(host->data());
  }
  state.counters["Mcells_per_s"] =
      benchmark::Counter(double(128 * 128 * 128) * 1e-6 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WaveletNoiseField)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
