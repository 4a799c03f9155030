// The video post's answer to camera rays against the ray caster's own
// trace_ray for the same rays, frame and lights.
//
// The scene: a 64^3 frame of a ball of smoke (10 cm voxels) lit by one
// light through the host's evaluation with shadow rays, single scattering
// on a grid; a 160 x 160 image of rays straight through the container, on
// the render threads of the host stand-in's render (8 and 2). The video
// post's path is the host's call per ray (CalcVolumetric: the render
// thread's kept ray context and lighting copy, the ray's seed, the ray-type
// flags, trace_ray, the sRGB encoding); the
// reference traces the same rays with trace_ray on one ray context and one
// lighting copy per thread, as the core's own image loop does. Both are
// taken in turn in each iteration; the counters are nanoseconds per ray of
// each and their ratio. On a shared machine run it with
// OMP_WAIT_POLICY=passive.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/video_post/lighting.h"
#include "C4D/video_post/shaded_volume.h"
#include "tests/support/render_host.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::RenderHost;

constexpr int kGrid = 64;
constexpr int kImage = 160;

class Scene {
 public:
  explicit Scene(int threads) {
    BaseObject* op = host.add_container("Ball", kGrid);
    RenderHost::write_frame(op, 0, kGrid, test_support::density_ball(31.5, 31.5, 31.5, 26.0));
    BaseContainer& bc = *op->GetDataInstance();
    bc.SetFloat(kFcSmokeColourScale, 0.5);
    bc.SetInt32(kFcSmokeIllumination, 1281);
    host.start_render(threads);
    host.add_directional_light(Vector(0.6, 0.8, 0.0));
    host.open_sequence();
    host.open_frame(0);
  }
  ~Scene() {
    host.close_frame();
    host.close_sequence();
  }
  Ray ray(int row, int col) const {
    const double step = 10.0 * kGrid / kImage;
    return RenderHost::down_z((col + 0.5) * step, (row + 0.5) * step);
  }
  // Seconds of one image through the video post.
  double through_video_post() {
    const Clock::time_point t0 = Clock::now();
    host.render->run_render_threads([&](Int32 cpu) {
      Vector c, t;
      for (int row = cpu; row < kImage; row += host.render->cpu_count())
        for (int col = 0; col < kImage; ++col) {
          const Ray r = ray(row, col);
          host.render->trace_volumetric(cpu, r, 1000.0, RAYBIT::NONE, c, t);
          benchmark::DoNotOptimize(c);
        }
    });
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
  // Seconds of the same image through trace_ray.
  double through_trace_ray() {
    VolumeRenderer& post = host.post();
    const Clock::time_point t0 = Clock::now();
    host.render->run_render_threads([&](Int32 cpu) {
      vlx::RayContext ctx(int(post.renderer.volumes.size()));
      VolumeData* vd = host.render->GetInitialVolumeData(cpu);
      C4DLighting light(cpu, vd, post.lighting.get());
      ctx.thread = cpu;
      ctx.kind = 1;
      ctx.lighting = &light;
      for (int row = cpu; row < kImage; row += host.render->cpu_count())
        for (int col = 0; col < kImage; ++col) {
          const Ray r = ray(row, col);
          ctx.ray.origin = vlx::Vec3d{{r.p.x, r.p.y, r.p.z}};
          ctx.ray.direction = vlx::Vec3d{{r.v.x, r.v.y, r.v.z}};
          ctx.ray.start = 0.0;
          ctx.ray.end = 1000.0;
          ctx.begin_ray();
          post.renderer.trace_ray(ctx);
          benchmark::DoNotOptimize(ctx.colour);
        }
    });
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }

  RenderHost host;
};

void BM_VideoPostRaysAgainstTraceRay(benchmark::State& state) {
  Scene scene(int(state.range(0)));
  // The lazily lit grid and the caches are filled before timing.
  scene.through_video_post();
  scene.through_trace_ray();
  double post = 0.0, core = 0.0;
  for (auto _ : state) {
    post += scene.through_video_post();
    core += scene.through_trace_ray();
  }
  const double rays = double(state.iterations()) * kImage * kImage;
  state.counters["post_ns_per_ray"] = post / rays * 1e9;
  state.counters["trace_ray_ns_per_ray"] = core / rays * 1e9;
  state.counters["ratio"] = post / core;
}
BENCHMARK(BM_VideoPostRaysAgainstTraceRay)->Arg(8)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
