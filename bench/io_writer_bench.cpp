// Frame writing of grids whose rows carry padding (nx = 100, rows of 128):
// the run-length encoder and a raw record of the container file, each beside
// a plain copy of the same padded bytes measured in the same run (a memcpy
// for the encoder, one stream write for the record).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "Core/io/binary_container_file.h"
#include "Core/io/compression.h"

using namespace vlx;

namespace {

constexpr int NX = 100, NY = 100, NZ = 100;

// Smoke in the lower half (the upper half exactly 0), leftovers in the row
// padding as a reused pool grid has them.
const FieldT<float>& grid() {
  static FieldT<float> f = [] {
    FieldT<float> g(NX, NY, NZ);
    for (size_t i = 0; i < g.padded_size(); ++i) g.data()[i] = float(i % 977) * 0.5f;
    for (int z = 0; z < NZ; ++z)
      for (int y = 0; y < NY; ++y)
        for (int x = 0; x < NX; ++x)
          g(x, y, z) = y < NY / 2 ? std::exp(-((x - 50.f) * (x - 50.f) + (z - 40.f) * (z - 40.f)) / 300.f) : 0.0f;
    return g;
  }();
  return f;
}

std::string temp_path() { return "/tmp/solvane-writer-bench-" + std::to_string(::getpid()) + ".bcf"; }

void bytes(benchmark::State& s) {
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(grid().padded_size() * sizeof(float)));
}

void BM_RunLengthEncode(benchmark::State& s) {
  std::vector<uint8_t> buf;
  size_t n = 0;
  for (auto _ : s) benchmark::DoNotOptimize(n = compress_rle(grid(), buf));
  bytes(s);
  s.counters["ratio"] = double(grid().padded_size() * 4) / double(n);
}
void BM_PaddedCopy(benchmark::State& s) {
  std::vector<uint8_t> buf(grid().padded_size() * 4);
  for (auto _ : s) {
    std::memcpy(buf.data(), grid().data(), buf.size());
    benchmark::ClobberMemory();
  }
  bytes(s);
}
void BM_RawRecordWrite(benchmark::State& s) {
  const std::string path = temp_path();
  const double t16[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  FrameTime t;
  t.rate = Rational(24, 1);
  for (auto _ : s) {
    BinaryContainerFile f;
    f.create(path);
    f.addFloatGrid("density", kCodecRaw, t, t, {{0, 0, 0}}, t16, grid());
    f.close();
  }
  std::remove(path.c_str());
  bytes(s);
}
void BM_PlainFileWrite(benchmark::State& s) {
  const std::string path = temp_path();
  for (auto _ : s) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(grid().data()), std::streamsize(grid().padded_size() * 4));
  }
  std::remove(path.c_str());
  bytes(s);
}

}  // namespace

BENCHMARK(BM_RunLengthEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaddedCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRecordWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
