// Predictive codec on three 128^3 fields beside zlib (level 6) and zstd
// (level 3) on the same bytes: encode and decode MB/s (of raw float data,
// one thread) and the compression ratio as counters.
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Core/io/compression.h"

using namespace vlx;

namespace {

// Edge length of the test fields. Each holds 128 * 128 * 128 floats, or 8,388,608 raw bytes, and
// the decode target has to be made with the same size.
constexpr int N = 128;

// Builds all three fields on the first call and returns the kept ones afterwards. The benchmarks
// call it ahead of their timed loops, so the filling is not measured. `kind` must be 0 to 2, in
// the order of `kNames`.
FieldT<float>& field(int kind) {
  static FieldT<float> f[3];
  static bool made = false;
  if (!made) {
    made = true;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    struct Blob {
      float x, y, z, r, a;
    };
    std::vector<Blob> blobs;
    // Braces evaluate left to right, so the draws go to x, y, z, r and a in that order. Centres
    // lie in the lower half, with radii from 4 to 14 cells.
    for (int i = 0; i < 24; ++i) blobs.push_back({u(rng) * N, u(rng) * N * 0.5f, u(rng) * N, 4 + 10 * u(rng), u(rng)});
    for (int k = 0; k < 3; ++k) f[k].resize(N, N, N);
    for (int z = 0; z < N; ++z)
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          float d = 0;
          for (const auto& b : blobs) {
            const float dx = x - b.x, dy = y - b.y, dz = z - b.z;
            d += b.a * std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * b.r * b.r));
          }
          // Smoke fills the lower half: the upper half is exactly 0.
          const float density = y < N / 2 ? d : 0.0f;
          f[0](x, y, z) = density;
          // The Gaussian tails leave tiny non-zero values far from the blobs, and this variant
          // cuts them to exact zeros. A lone blob with r = 4 and a = 1 drops below 1e-6 about 21
          // cells from its centre.
          f[1](x, y, z) = density < 1e-6f ? 0.0f : density;
          const float cx = x - N / 2.f, cz = z - N / 2.f;
          f[2](x, y, z) = -cz / (1 + std::sqrt(cx * cx + cz * cz)) * (1 + 0.3f * std::sin(0.1f * y)) +
                          0.01f * std::sin(0.7f * x + 0.3f * z);
        }
  }
  return f[kind];
}

const char* kNames[] = {"density", "density_tiny_zeroed", "swirl_velocity"};

// Packs the rows tightly, x fastest, then y, then z, so that any padding between rows stays out of
// what zlib and zstd are given.
std::vector<uint8_t> raw_bytes(const FieldT<float>& f) {
  std::vector<uint8_t> b(f.voxel_count() * 4);
  size_t o = 0;
  for (int z = 0; z < f.nz(); ++z)
    for (int y = 0; y < f.ny(); ++y) {
      std::memcpy(b.data() + o, f.row(y, z), 4 * size_t(f.nx()));
      o += 4 * size_t(f.nx());
    }
  return b;
}

// `raw` is the unpacked size for encoding and decoding alike, which keeps their rates comparable.
// A ratio above 1 means the data shrank: 8 MiB packed into 2 MiB gives 4.
void set_counters(benchmark::State& s, size_t raw, size_t packed) {
  s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(raw));
  s.counters["ratio"] = double(raw) / double(packed);
  s.SetLabel(kNames[s.range(0)]);
}

void BM_PredictiveEncode(benchmark::State& s) {
  const auto& f = field(int(s.range(0)));
  std::vector<uint8_t> buf;
  size_t n = 0;
  for (auto _ : s) benchmark::DoNotOptimize(n = compress_predictive(f, buf));
  set_counters(s, f.voxel_count() * 4, n);
}
void BM_PredictiveDecode(benchmark::State& s) {
  const auto& f = field(int(s.range(0)));
  std::vector<uint8_t> buf;
  // Packed once, outside the timing. `n`, not the buffer's size, tells the decoder how many bytes
  // count.
  const size_t n = compress_predictive(f, buf);
  FieldT<float> out(N, N, N);
  for (auto _ : s) {
    decompress_predictive(buf.data(), n, out);
    benchmark::ClobberMemory();
  }
  set_counters(s, f.voxel_count() * 4, n);
}
void BM_ZlibEncode(benchmark::State& s) {
  const auto raw = raw_bytes(field(int(s.range(0))));
  std::vector<uint8_t> out(compressBound(uLong(raw.size())));
  uLongf n = 0;
  for (auto _ : s) {
    // `compress2` reads `n` as the room available and overwrites it with the packed size, so the
    // full capacity is restored before each pass.
    n = uLongf(out.size());
    compress2(out.data(), &n, raw.data(), uLong(raw.size()), 6);
  }
  set_counters(s, raw.size(), n);
}
void BM_ZlibDecode(benchmark::State& s) {
  const auto raw = raw_bytes(field(int(s.range(0))));
  std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
  uLongf n = uLongf(packed.size());
  compress2(packed.data(), &n, raw.data(), uLong(raw.size()), 6);
  std::vector<uint8_t> out(raw.size());
  for (auto _ : s) {
    // In and out again: the room on entry, the unpacked size on return.
    uLongf m = uLongf(out.size());
    uncompress(out.data(), &m, packed.data(), n);
  }
  set_counters(s, raw.size(), n);
}
void BM_ZstdEncode(benchmark::State& s) {
  const auto raw = raw_bytes(field(int(s.range(0))));
  std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
  size_t n = 0;
  // Zstd takes the capacity by value and returns the packed size, so nothing needs resetting
  // between passes.
  for (auto _ : s) n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
  set_counters(s, raw.size(), n);
}
void BM_ZstdDecode(benchmark::State& s) {
  const auto raw = raw_bytes(field(int(s.range(0))));
  std::vector<uint8_t> packed(ZSTD_compressBound(raw.size()));
  const size_t n = ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3);
  std::vector<uint8_t> out(raw.size());
  // The source size must be exactly `n`; the rest of `packed` is unused room that is not part of
  // the frame.
  for (auto _ : s) ZSTD_decompress(out.data(), out.size(), packed.data(), n);
  set_counters(s, raw.size(), n);
}

}  // namespace

// Both ends count, so the argument runs over 0, 1 and 2. A further field needs a longer range here
// as well as a place in `f`, its filling loops and `kNames`.
BENCHMARK(BM_PredictiveEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PredictiveDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
