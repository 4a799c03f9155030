// The ray caster on 640x480 images.
//
// The main job's pictures: frame 48 of the default job (96^3 voxels, 48
// frames) and of the same job on 48^3 and 24^3 voxels, each picture made as
// the job makes it (the frame file read and prepared, its light
// precomputed, its rays traced), by thread count. The frames are simulated
// once per run by the program "solvane" before the first of these
// benchmarks (about a minute for the default job), into a temporary folder
// that is removed at the end; VLX_PICTURE_FRAMES=DIR keeps them in DIR and
// reuses them from there.
//
//   rendering_bench --benchmark_filter=JobPicture
//
// Counters: rays_per_s (camera rays per second: 0.3M/s is 0.3 Mray/s),
// cpu_s (the process's processor seconds per picture, all threads), of
// which prepare_cpu_s reading and preparing the frame, light_cpu_s the
// light's precomputation and trace_cpu_s the rays (with the light grid
// they fill as they go), prepare_s, light_s and trace_s the same phases'
// real time (a phase whose real time does not fall with the threads is
// serial), samples_per_ray (volume samples of camera rays
// per ray) and threads. The parallel efficiency at n threads is the time
// at 1 thread over n times the time at n.
//
// A 128^3 procedural plume frame lit by a self-shadowing light: single
// scattering (mode 1) and multiple scattering, on all cores and on one, and
// empty-space skipping (a plume filling a quarter of the box against the
// box filled).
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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>

#include "Core/io/simulation_cache.h"
#include "Core/util/parallel.h"
#include "tools/render/plume.h"
#include "tools/render/render_scene.h"

namespace {

using namespace vlx;
namespace fs = boost::filesystem;

constexpr int kWidth = 640, kHeight = 480, kGrid = 128;

// ---- The main job's pictures ----

constexpr int kJobFrames = 48;

double process_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// The folder of the simulated jobs: VLX_PICTURE_FRAMES, or a temporary one
// removed when the program ends.
class JobFolder {
 public:
  JobFolder() {
    const char* kept = std::getenv("VLX_PICTURE_FRAMES");
    if (kept && *kept) {
      path_ = kept;
    } else {
      path_ = fs::temp_directory_path() / fs::unique_path("solvane-pictures-%%%%-%%%%");
      temporary_ = true;
    }
  }
  ~JobFolder() {
    boost::system::error_code ec;
    if (temporary_) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool temporary_ = false;
};

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the main job on size^3 voxels for kJobFrames frames without pictures
// into `cache`; true when it ended well.
bool simulate_job(int size, const fs::path& cache) {
  const std::string n = std::to_string(size), frames = std::to_string(kJobFrames), dir = cache.string();
  std::fprintf(stderr, "simulating the job on %d^3 voxels into %s ...\n", size, dir.c_str());
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
    execl(SOLVANE_PROGRAM, SOLVANE_PROGRAM, "--size", n.c_str(), "--frames", frames.c_str(), "--no-render",
          "--cache", dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct JobFrame {
  std::string path;  // frame 48, "" when the job could not be made
  AABBox3d framed;   // what the job's camera frames
};

// Frame 48 of the job on size^3 voxels, simulated on first use, and the box
// that the job's pictures frame: the density of its picture frames 0, 8,
// ..., 48.
const JobFrame& job_frame(int size) {
  static JobFolder folder;
  static std::map<int, JobFrame> frames;
  auto it = frames.find(size);
  if (it != frames.end()) return it->second;
  JobFrame& f = frames[size];
  const fs::path cache = folder.path() / ("job" + std::to_string(size));
  SimulationCache reader;
  std::string problem;
  boost::system::error_code ec;
  auto stored = [&] { return reader.open_to_read(cache.string(), problem) && fs::is_regular_file(reader.frame_path(kJobFrames), ec); };
  if (!stored() && !(simulate_job(size, cache) && stored())) return f;
  for (int k = 0; k <= kJobFrames; k += 8) {
    SimulationCacheFrame frame(reader.frame_path(k), 0u);
    if (frame.read_index()) f.framed.expand(density_box(frame));
  }
  f.path = reader.frame_path(kJobFrames);
  return f;
}

// Arguments: grid size, threads.
void BM_JobPicture(benchmark::State& state) {
  const int size = int(state.range(0)), threads = int(state.range(1));
  const JobFrame& frame = job_frame(size);
  if (frame.path.empty()) {
    state.SkipWithError("the job's frames could not be made");
    return;
  }
  const int saved = parallel_max_threads();
  set_parallel_max_threads(threads);
  SceneSettings settings;
  if (!frame.framed.empty()) settings.framed = frame.framed;
  uint64_t samples = 0;
  double phase_cpu[3] = {0, 0, 0}, phase_wall[3] = {0, 0, 0};
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) {
    const double c0 = process_cpu_seconds(), w0 = wall_seconds();
    RenderScene scene(frame.path, settings);
    const double c1 = process_cpu_seconds(), w1 = wall_seconds();
    scene.illuminate();
    const double c2 = process_cpu_seconds(), w2 = wall_seconds();
    const RGBA8Image image = scene.render();
    const double c3 = process_cpu_seconds(), w3 = wall_seconds();
    benchmark::DoNotOptimize(image.pixels.data());
    samples += scene.renderer.last_sample_count();
    phase_cpu[0] += c1 - c0;
    phase_cpu[1] += c2 - c1;
    phase_cpu[2] += c3 - c2;
    phase_wall[0] += w1 - w0;
    phase_wall[1] += w2 - w1;
    phase_wall[2] += w3 - w2;
  }
  const double pictures = double(state.iterations());
  const double rays = double(settings.width) * settings.height * pictures;
  state.counters["rays_per_s"] = benchmark::Counter(rays, benchmark::Counter::kIsRate);
  state.counters["cpu_s"] = (process_cpu_seconds() - cpu0) / pictures;
  state.counters["prepare_cpu_s"] = phase_cpu[0] / pictures;
  state.counters["light_cpu_s"] = phase_cpu[1] / pictures;
  state.counters["trace_cpu_s"] = phase_cpu[2] / pictures;
  state.counters["prepare_s"] = phase_wall[0] / pictures;
  state.counters["light_s"] = phase_wall[1] / pictures;
  state.counters["trace_s"] = phase_wall[2] / pictures;
  state.counters["samples_per_ray"] = double(samples) / rays;
  state.counters["threads"] = threads;
  set_parallel_max_threads(saved);
}

BENCHMARK(BM_JobPicture)
    ->Name("JobPicture")
    ->ArgNames({"size", "threads"})
    ->ArgsProduct({{96, 48, 24}, {1, 2, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- The procedural plume ----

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
