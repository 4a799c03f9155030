// The preview window's render of a 320x180 image of a 64^3 plume, each
// finished row copied into the shown image under its lock from the thread
// that traced it, against the same cast without the hand-over (the
// reference, measured in the same run). Both on all cores, without a light.
//
//   dialogs_bench --benchmark_filter=Preview
//
// Counter: rays_per_s (camera rays per second).
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <cstring>
#include <mutex>
#include <vector>

#include "Core/rendering/renderer.h"
#include "tools/render/plume.h"
#include "tools/render/render_scene.h"

namespace {

using namespace vlx;

constexpr int kWidth = 320, kHeight = 180, kGrid = 64;

RenderScene& scene() {
  static RenderScene* s = [] {
    PlumeShape shape;
    shape.size = kGrid;
    shape.voxel_size = 200.0 / kGrid;
    const std::string dir = (boost::filesystem::temp_directory_path() / "solvane-bench-preview").string();
    SceneSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.shading.fire_channel.clear();
    auto* r = new RenderScene(write_plume_frame(dir, 0, shape), settings);
    r->illuminate();
    return r;
  }();
  return *s;
}

void cast(benchmark::State& state, bool hand_over) {
  Renderer& renderer = scene().renderer;
  std::vector<uint8_t> buffer(size_t(kWidth) * kHeight * 4), shown(buffer.size());
  std::mutex shown_mutex;
  const std::atomic<bool> stop{false};
  if (hand_over)
    renderer.row_finished = [&](int32_t row) {
      std::lock_guard<std::mutex> lock(shown_mutex);
      std::memcpy(shown.data() + size_t(row) * 4 * kWidth, buffer.data() + size_t(row) * 4 * kWidth, 4 * kWidth);
    };
  for (auto _ : state) {
    renderer.begin_frame();
    renderer.rayCasting(PixelImage{4 * kWidth, kWidth, kHeight, buffer.data()}, PixelRect{0, 0, kWidth, kHeight},
                        &stop);
    benchmark::DoNotOptimize(shown.data());
    benchmark::DoNotOptimize(buffer.data());
  }
  renderer.row_finished = nullptr;
  state.counters["rays_per_s"] =
      benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PreviewWholeImage(benchmark::State& state) { cast(state, false); }
void BM_PreviewRowsHandedOver(benchmark::State& state) { cast(state, true); }
BENCHMARK(BM_PreviewWholeImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewRowsHandedOver)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
