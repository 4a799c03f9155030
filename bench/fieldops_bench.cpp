// Streaming field operations on a 256^3 float grid beside a plain triad
// a = b + s * c over the same number of bytes. Argument: threads (0 = the
// runtime's default, all cores). Filters: BM_Triad, BM_Fill, BM_Axpy,
// BM_Sum, BM_BoxBlur.
#include <benchmark/benchmark.h>

#include "Core/math/convolution.h"
#include "Core/math/field.h"
#include "Core/math/field_ops.h"
#include "Core/util/parallel.h"
#include "bench/triad.h"

namespace {

constexpr int kN = 256;

struct Grids {
  vlx::Field a{kN, kN, kN}, b{kN, kN, kN}, c{kN, kN, kN};
  Grids() {
    vlx::set(a, 1.0f);
    vlx::set(b, 2.0f);
    vlx::set(c, 3.0f);
  }
};
Grids& grids() {
  static Grids g;
  return g;
}

using vlx_bench::bytes_of;
using vlx_bench::Threads;

void BM_Triad(benchmark::State& state) { vlx_bench::triad(state); }

void BM_Fill(benchmark::State& state) {
  Threads t(int(state.range(0)));
  Grids& g = grids();
  for (auto _ : state) {
    vlx::set(g.a, 0.25f);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes_of(g.a)));
}

void BM_Axpy(benchmark::State& state) {
  Threads t(int(state.range(0)));
  Grids& g = grids();
  for (auto _ : state) {
    vlx::axpy(g.a, g.b, g.c, 0.5f);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * 3.0 * bytes_of(g.a)));
}

void BM_Sum(benchmark::State& state) {
  Threads t(int(state.range(0)));
  Grids& g = grids();
  for (auto _ : state) benchmark::DoNotOptimize(vlx::sum(g.b));
  state.SetBytesProcessed(int64_t(state.iterations() * bytes_of(g.b)));
}

// Three passes, each reading one grid and writing the other, plus the two
// zero fills: 3 * 2 + 2 grid sweeps. The pass time is the iteration time / 3.
void BM_BoxBlur(benchmark::State& state) {
  Threads t(int(state.range(0)));
  Grids& g = grids();
  for (auto _ : state) {
    vlx::box_blur3D(g.a, g.c, 1.5);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * 8.0 * bytes_of(g.a)));
  state.counters["passes"] = 3;
}

}  // namespace

BENCHMARK(BM_Triad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Axpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoxBlur)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
