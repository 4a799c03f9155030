// Shifted copy of a 128^3 float grid, the pattern of the staggered-grid
// operators (a neighbour shift with a border fill).
#include <benchmark/benchmark.h>

#include "Core/math/field.h"

namespace {

void BM_FieldShiftedCopy(benchmark::State& state) {
  const int n = 128;
  vlx::Field src(n, n, n), dst(n, n, n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) src(x, y, z) = float(x + y + z);
  const vlx::Vec3i offset{{int(state.range(0)), int(state.range(1)), int(state.range(2))}};
  for (auto _ : state) {
    dst.copy(src, offset, 0.0f);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * n * n * 2 * int64_t(sizeof(float)));
}
BENCHMARK(BM_FieldShiftedCopy)->Args({0, 0, 0})->Args({-1, 0, 0})->Args({0, 1, 0})->Args({1, 1, 1})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
