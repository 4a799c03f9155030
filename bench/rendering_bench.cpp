// The ray caster on a 640x480 image of a 128^3 procedural plume frame lit by
// a self-shadowing light: single scattering (mode 1) and multiple
// scattering, on all cores and on one, and empty-space skipping (a plume
// filling a quarter of the box against the box filled).
//
//   rendering_bench --benchmark_filter=SingleScattering
//
// Counters: rays_per_s (camera rays per second), samples_per_s_per_core
// (volume samples of camera rays per second and thread), threads, and for
// the skipping runs the fraction of the box that holds smoke. Every
// iteration precomputes the frame's illumination anew and renders the image.
//
// The render side does not build its empty-space distance grid yet (the
// distance transform is not available to it); the "skipping" runs install
// an exact Euclidean distance grid computed here, as the shaded volume's
// preparation will.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/util/parallel.h"
#include "tools/render/plume.h"
#include "tools/render/render_scene.h"

namespace {

using namespace vlx;

constexpr int kWidth = 640, kHeight = 480, kGrid = 128;

// Squared distances along one line (Felzenszwalb and Huttenlocher): d(q)
// = min over p of (q - p)^2 + f(p), with kFar standing for no seed.
constexpr double kFar = 1e20;
void distance_line(const std::vector<double>& f, std::vector<double>& d) {
  const int n = int(f.size());
  std::vector<int> v(static_cast<size_t>(n));
  std::vector<double> z(static_cast<size_t>(n) + 1);
  int k = 0;
  v[0] = 0;
  z[0] = -HUGE_VAL;
  z[1] = HUGE_VAL;
  auto cut = [&](int q, int p) { return ((f[size_t(q)] + double(q) * q) - (f[size_t(p)] + double(p) * p)) / (2.0 * (q - p)); };
  for (int q = 1; q < n; ++q) {
    double s = cut(q, v[size_t(k)]);
    while (k > 0 && s <= z[size_t(k)]) {
      --k;
      s = cut(q, v[size_t(k)]);
    }
    if (k == 0 && s <= z[0]) {
      v[0] = q;
      continue;
    }
    ++k;
    v[size_t(k)] = q;
    z[size_t(k)] = s;
    z[size_t(k) + 1] = HUGE_VAL;
  }
  for (int q = 0, j = 0; q < n; ++q) {
    while (z[size_t(j) + 1] < q) ++j;
    const int p = v[size_t(j)];
    d[size_t(q)] = double(q - p) * (q - p) + f[size_t(p)];
  }
}

// The empty-space grid: distance in voxels to the nearest voxel holding
// smoke, lowered by 3.5 (inside the smoke -3.5).
void install_distance_grid(ShadedVolume& v) {
  const FieldT<float>& rho = *v.smoke_shader.primary_channel.grid;
  const int n[3] = {rho.nx(), rho.ny(), rho.nz()};
  std::vector<double> g(size_t(n[0]) * n[1] * n[2]);
  auto at = [&](int x, int y, int z) -> double& { return g[(size_t(z) * n[1] + y) * n[0] + x]; };
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x) at(x, y, z) = rho(x, y, z) > 0.0f ? 0.0 : kFar;
  for (int axis = 0; axis < 3; ++axis) {
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    const size_t line = static_cast<size_t>(n[axis]);
    parallel_for(0, n[b], 1, [&](long b0, long b1) {
      std::vector<double> f(line), d(line);
      int p[3];
      for (long j = b0; j < b1; ++j)
        for (int i = 0; i < n[a]; ++i) {
          p[a] = i;
          p[b] = int(j);
          for (p[axis] = 0; p[axis] < n[axis]; ++p[axis]) f[size_t(p[axis])] = at(p[0], p[1], p[2]);
          distance_line(f, d);
          for (p[axis] = 0; p[axis] < n[axis]; ++p[axis]) at(p[0], p[1], p[2]) = d[size_t(p[axis])];
        }
    });
  }
  v.distance_field.acquire_nodim();
  FieldT<float>& out = *v.distance_field;
  out.resize(n[0], n[1], n[2]);
  const double none = 1.75 * std::max({n[0], n[1], n[2]});
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x) {
        const double s = at(x, y, z);
        out(x, y, z) = float((s < 0.1 * kFar ? std::sqrt(s) : none) - 3.5);
      }
}

// Frames written once per shape through the frame cache.
std::string plume_frame(const std::string& name, double base_radius, double top_radius) {
  static std::map<std::string, std::string> frames;
  auto it = frames.find(name);
  if (it != frames.end()) return it->second;
  const std::string dir = (boost::filesystem::temp_directory_path() / ("solvane-bench-" + name)).string();
  PlumeShape shape;
  shape.size = kGrid;
  shape.voxel_size = 200.0 / kGrid;
  shape.base_radius = base_radius;
  shape.top_radius = top_radius;
  return frames[name] = write_plume_frame(dir, 0, shape);
}

double smoke_fraction(const ShadedVolume& v) {
  const FieldT<float>& rho = *v.smoke_shader.primary_channel.grid;
  size_t n = 0;
  for (int z = 0; z < rho.nz(); ++z)
    for (int y = 0; y < rho.ny(); ++y)
      for (int x = 0; x < rho.nx(); ++x) n += rho(x, y, z) > 0.0f;
  return double(n) / double(rho.voxel_count());
}

void render_loop(benchmark::State& state, const std::string& frame, bool multiple, bool skipping) {
  const int threads = int(state.range(0));
  const int saved = parallel_max_threads();
  set_parallel_max_threads(threads);
  SceneSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.multiple = multiple;
  settings.fire = false;
  RenderScene scene(frame, settings);
  if (skipping) install_distance_grid(*scene.volume);
  uint64_t samples = 0;
  for (auto _ : state) {
    scene.illuminate();
    const RGBA8Image image = scene.render();
    benchmark::DoNotOptimize(image.pixels.data());
    samples += scene.renderer.last_sample_count();
  }
  const double rays = double(kWidth) * kHeight * double(state.iterations());
  state.counters["rays_per_s"] = benchmark::Counter(rays, benchmark::Counter::kIsRate);
  state.counters["samples_per_s_per_core"] = benchmark::Counter(double(samples) / threads, benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
  state.counters["smoke_fraction"] = smoke_fraction(*scene.volume);
  set_parallel_max_threads(saved);
}

void BM_SingleScattering(benchmark::State& state) {
  render_loop(state, plume_frame("plume", 0.10, 0.30), false, state.range(1) != 0);
}
void BM_MultipleScattering(benchmark::State& state) {
  render_loop(state, plume_frame("plume", 0.10, 0.30), true, state.range(1) != 0);
}
// A plume filling about a quarter of the box, and the box filled.
void BM_EmptySpaceQuarterPlume(benchmark::State& state) {
  render_loop(state, plume_frame("quarter", 0.22, 0.34), false, state.range(1) != 0);
}
void BM_EmptySpaceFilledBox(benchmark::State& state) {
  render_loop(state, plume_frame("filled", 3.0, 3.0), false, state.range(1) != 0);
}

// Arguments: threads, distance grid (1) or none (0).
void all_cores_and_one(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(false);
  b->Args({parallel_max_threads(), 1})->Args({parallel_max_threads(), 0})->Args({1, 1});
}
void all_cores(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
  b->Args({parallel_max_threads(), 1})->Args({parallel_max_threads(), 0});
}

BENCHMARK(BM_SingleScattering)->Apply(all_cores_and_one);
BENCHMARK(BM_MultipleScattering)->Apply(all_cores_and_one);
BENCHMARK(BM_EmptySpaceQuarterPlume)->Apply(all_cores);
BENCHMARK(BM_EmptySpaceFilledBox)->Apply(all_cores);

}  // namespace

BENCHMARK_MAIN();
