#pragma once
// The memory reference the benchmarks report beside their own figures: the
// triad a = b + s * c over three 256^3 float grids through the parallel loop,
// 3 grids of bytes per pass. Argument: threads (0 = all cores).
#include <benchmark/benchmark.h>

#include "Core/math/field.h"
#include "Core/math/field_ops.h"
#include "Core/util/parallel.h"

namespace vlx_bench {

// Sets the thread limit of the parallel loops for a scope (0 keeps it).
struct Threads {
  int before;
  explicit Threads(int n) : before(vlx::parallel_max_threads()) {
    if (n > 0) vlx::set_parallel_max_threads(n);
  }
  ~Threads() { vlx::set_parallel_max_threads(before); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
};

inline double bytes_of(const vlx::Field& f) { return double(f.padded_size()) * sizeof(float); }

inline void triad(benchmark::State& state) {
  constexpr int kN = 256;
  static vlx::Field a(kN, kN, kN), b(kN, kN, kN), c(kN, kN, kN);
  Threads t(int(state.range(0)));
  vlx::set(a, 1.0f);
  vlx::set(b, 2.0f);
  vlx::set(c, 3.0f);
  float* pa = a.data();
  const float* pb = b.data();
  const float* pc = c.data();
  const long n = long(a.padded_size());
  const float s = 0.5f;
  for (auto _ : state) {
    vlx::parallel_for(0, n, vlx::kCellGrain, [&](long lo, long hi) {
      for (long i = lo; i < hi; ++i) pa[i] = pb[i] + s * pc[i];
    });
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * 3.0 * bytes_of(a)));
}

}  // namespace vlx_bench
