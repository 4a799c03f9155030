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
// The runs without skipping drop the distance grid that the volume's
// preparation built; BM_PrepareVolume times that preparation with the grid
// and without it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>

#include "Core/util/parallel.h"
#include "tools/render/plume.h"
#include "tools/render/render_scene.h"

namespace {

using namespace vlx;

constexpr int kWidth = 640, kHeight = 480, kGrid = 128;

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
  settings.shading.fire_channel.clear();
  RenderScene scene(frame, settings);
  if (!skipping) scene.volume->distance_field.reset();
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

// The volume's preparation of the plume frame with its empty-space grid (the
// distance transform) and, as the reference, without it.
void BM_PrepareVolume(benchmark::State& state) {
  const int threads = int(state.range(0));
  const int saved = parallel_max_threads();
  set_parallel_max_threads(threads);
  SceneSettings settings;
  settings.width = 64;
  settings.height = 48;
  settings.shading.fire_channel.clear();
  RenderScene scene(plume_frame("plume", 0.10, 0.30), settings);
  ShadedVolume& v = *scene.volume;
  v.skip_empty_space = state.range(1) != 0;
  for (auto _ : state) {
    v.prepare(false, settings.extinction, 0.01, 24.0, 0.0);
    benchmark::DoNotOptimize(v.distance_field.get());
  }
  state.counters["threads"] = threads;
  set_parallel_max_threads(saved);
}

// Arguments: threads, empty-space skipping (1) or none (0).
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
BENCHMARK(BM_PrepareVolume)->Apply(all_cores_and_one);

}  // namespace

BENCHMARK_MAIN();
