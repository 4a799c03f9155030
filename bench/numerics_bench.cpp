// Multigrid V-cycle cost and convergence, and the wavelet-noise grid fill.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/math/multigrid_solver3d.h"
#include "Core/math/wavelet_noise.h"

namespace {

using vlx::FieldT;

// A smooth right-hand side (one low mode) on an n^3 grid with zero borders.
void smooth_rhs(FieldT<float>& b) {
  const int n = b.nx();
  const double k = M_PI / double(n - 1);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        b(x, y, z) = float(std::sin(k * x) * std::sin(2 * k * y) * std::sin(k * z) + 0.3 * std::cos(3 * k * x));
}

// Per iteration: one solve of 6 V-cycles from x = 0. Reports the time per
// V-cycle, the mean residual reduction per cycle (cycles 1 to 5 are
// measured; the sixth is not, by the solver's measuring rule), and the time
// of one red-black sweep over the finest level measured in the same run.
void BM_MultigridSolve(benchmark::State& state) {
  const int n = int(state.range(0));
  vlx::MultigridSolver3D<float> solver(false);
  FieldT<float> x(n, n, n), b(n, n, n), r0(n, n, n), arena;
  smooth_rhs(b);
  solver.setup(unsigned(n), unsigned(n), unsigned(n), &r0, &arena);
  const int cycles_per_solve = 6;
  double factor_sum = 0.0, sweep_seconds = 0.0, solve_seconds = 0.0;
  long solves = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < x.padded_size(); ++i) x.data()[i] = 0.f;
    // The residual after 1 and after 5 cycles give the reduction factor.
    int c = 0;
    const float r1 = solver.solve(x, b, c, 2, nullptr, -1.f);
    for (size_t i = 0; i < x.padded_size(); ++i) x.data()[i] = 0.f;
    auto t0 = std::chrono::steady_clock::now();
    const float r5 = solver.solve(x, b, c, cycles_per_solve, nullptr, -1.f);
    auto t1 = std::chrono::steady_clock::now();
    solve_seconds += std::chrono::duration<double>(t1 - t0).count();
    factor_sum += std::pow(double(r5) / double(r1), 1.0 / 4.0);
    auto s0 = std::chrono::steady_clock::now();
    solver.RBGS3D(1, x, b, 1.0, 1.0, 1.0, 1.0);
    auto s1 = std::chrono::steady_clock::now();
    sweep_seconds += std::chrono::duration<double>(s1 - s0).count();
    ++solves;
    benchmark::DoNotOptimize(x.data());
  }
  const double per_cycle = solve_seconds / double(solves * cycles_per_solve);
  const double sweep = sweep_seconds / double(solves);
  state.counters["ms_per_vcycle"] = per_cycle * 1e3;
  state.counters["ms_per_sweep"] = sweep * 1e3;
  state.counters["sweeps_per_vcycle"] = per_cycle / sweep;
  state.counters["reduction_per_cycle"] = factor_sum / double(solves);
}
BENCHMARK(BM_MultigridSolve)->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2);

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
