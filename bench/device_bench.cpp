// Transfers and the dispatched convolution on the emulated device and on the
// CPU.
#include <benchmark/benchmark.h>

#include "Core/math/cuda_field.h"
#include "Core/math/field_pool.h"
#include "Core/math/mfield.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/cuda_api.h"
#include "Platform/cuda_emu/cuda_emu.h"

namespace {

// Fills the padding as well as the voxels, with values that run from 0 to 0.96 and start again
// every 97 elements.
vlx::Field grid(int n) {
  vlx::Field f(n, n, n);
  for (size_t i = 0; i < f.padded_size(); ++i) f.data()[i] = float(i % 97) * 0.01f;
  return f;
}

// Called first in each benchmark, before its device work. The size_t cast matters, since 2 << 30
// does not fit a 32-bit int.
void setup_emulated() {
  vlx::cuda::select_backend(vlx::cuda::Backend::Emulated);
  cuda_emu::Config c;
  c.total_memory = size_t(2) << 30;
  cuda_emu::configure(c);
}

void BM_UploadDownload(benchmark::State& state) {
  setup_emulated();
  const int n = int(state.range(0));
  const vlx::Field h = grid(n);
  vlx::Field back;
  vlx::CUDAField d;
  for (auto _ : state) {
    d.upload(h);
    d.download(back);
    benchmark::DoNotOptimize(back.data());
  }
  // Two transfers of 4-byte floats per iteration: at 64^3 that is 2 * 262144 * 4 = 2097152 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(h.voxel_count()) * 4);
}
BENCHMARK(BM_UploadDownload)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

void BM_ConvolveField(benchmark::State& state) {
  setup_emulated();
  const bool gpu = state.range(1) != 0;
  // The choice of device outlives this function, which is why -1, the CPU, is selected again at
  // the end.
  vlx::select_compute_device(gpu ? 0 : -1, false);
  const int n = int(state.range(0));
  vlx::Field filter(4, 1, 1);
  // The taps are 0.25, 0.125, 0.083 and 0.0625; they add up to about 0.52, not to 1.
  for (int i = 0; i < 4; ++i) filter(i, 0, 0) = 0.25f / float(i + 1);
  vlx::MField f, t;
  f.copy_from(grid(n));
  t.allocate(vlx::FIELD_MEMORY_CPU, f.dims());
  for (auto _ : state) vlx::convolve_field(filter, f, t);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n) * n * n);
  vlx::select_compute_device(-1, false);
}
BENCHMARK(BM_ConvolveField)->Args({64, 0})->Args({64, 1})->Args({128, 0})->Args({128, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
