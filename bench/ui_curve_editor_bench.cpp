// The curve editor's two costs, each beside a reference of the same run:
//   BM_Histogram/threads: the histogram of a 256^3 smoke-like channel (its
//     maximum, the count and the log scale), against the memory triad over
//     three 256^3 grids at the same thread count (one triad pass moves
//     three grids, the histogram reads its grid twice).
//   BM_CanvasPaint: one paint of the editor-sized canvas (labels, grid, a
//     five-knot curve with handles, a 1000-bin histogram, glFinish), against
//     BM_EmptyPaint (clear and swap of the same canvas): the frame cost of
//     the rasteriser itself. Needs a display: run under
//     scripts/with_display.sh (the paints are skipped without one).
#include <benchmark/benchmark.h>
#include <GL/gl.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <boost/filesystem.hpp>
#include <string>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include "Core/io/cache_frame_guard.h"
#include "Core/io/simulation_cache.h"
#include "Core/math/mfield.h"
#include "Core/ui/function_editor/curve_canvas.h"
#include "Core/ui/function_editor/histogram_updater.h"
#include "Core/ui/plugin_app.h"
#include "host_stub.h"
#include "triad.h"

namespace {

// Smoke in the lower half: blobs of density up to about 1, zero above.
vlx::MField& smoke() {
  static vlx::MField field = [] {
    constexpr int n = 256;
    auto grid = std::make_shared<vlx::FieldT<float>>(n, n, n);
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const float dx = x - 128.f, dz = z - 128.f, r2 = (dx * dx + dz * dz) / (60.f * 60.f);
          const float v = y < n / 2 ? std::exp(-r2) * (0.6f + 0.4f * std::sin(0.05f * float(x + 2 * y + 3 * z))) : 0.f;
          (*grid)(x, y, z) = v < 1e-4f ? 0.f : v;
        }
    return vlx::MField(grid);
  }();
  return field;
}

void BM_Histogram(benchmark::State& state) {
  vlx_bench::Threads threads(int(state.range(0)));
  const vlx::MField& field = smoke();
  const std::atomic<bool> cancel{false};
  for (auto _ : state) {
    vlx::HistogramBins bins;
    if (vlx::compute_histogram(field, cancel, bins) != vlx::HistogramResult::done) state.SkipWithError("no histogram");
    benchmark::DoNotOptimize(bins.values.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 256 * 256 * 256);
}
BENCHMARK(BM_Histogram)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vlx_bench::triad)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The canvas in a frame of the editor's canvas size, with its histogram
// taken through a frame cache in a temporary folder, made once; beside it a
// plain GL canvas of the same size for the empty paint.
struct PaintScene {
  wxFrame* frame = nullptr;
  vlx::CurveCanvas* canvas = nullptr;
  wxGLCanvas* plain = nullptr;
  std::unique_ptr<wxGLContext> plain_context;
  std::shared_ptr<vlx::SimulationCache> cache;
  std::string dir;
  bool ready = false;

  PaintScene() {
    if (!std::getenv("DISPLAY") || !vlx::start_wx()) return;
    frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(0, 0), wxSize(740, 420));
    canvas = new vlx::CurveCanvas(frame);
    canvas->SetSize(0, 0, 740, 200);
    plain = new wxGLCanvas(frame, wxID_ANY, nullptr, wxPoint(0, 210), wxSize(740, 200));
    frame->SetClientSize(740, 420);
    frame->Show();
    if (!host_stub::run_loop_until([&] {
          return canvas->IsShownOnScreen() && plain->IsShownOnScreen() && canvas->GetClientSize().x == 740;
        }))
      return;
    plain_context = std::make_unique<wxGLContext>(plain);
    const float knots[5][2] = {{0.f, 0.f}, {0.2f, 0.9f}, {0.45f, 0.4f}, {0.8f, 1.3f}, {1.2f, 0.7f}};
    for (const auto& k : knots) canvas->current_spline.add_knot(k[0], k[1], 1, 1);
    canvas->selection = {2};
    canvas->frame_all();

    // A channel of maximum 1: a histogram of 1000 bins.
    char tmpl[] = "/tmp/solvane-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    cache = std::make_shared<vlx::SimulationCache>();
    cache->open(dir);
    auto grid = std::make_shared<vlx::FieldT<float>>(64, 64, 64);
    for (int z = 0; z < 64; ++z)
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) (*grid)(x, y, z) = float((x * 31 + y * 17 + z * 7) % 1000) * 0.001f + 0.0005f;
    (*grid)(0, 0, 0) = 1.f;
    {
      vlx::seqcache::EntryHandle h = cache->sequence.put(0);
      const double transform[12] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1, 0, 0, 0};
      h.get<vlx::CacheFrameGuard>()->cache_frame->add_channel(vlx::MField(grid), "density", {{0, 0, 0}}, transform);
    }
    canvas->histogram_enabled = true;
    canvas->update_histogram(cache, 0, "density");
    canvas->histogram().wait();
    size_t bins = 0;
    canvas->histogram().try_read([&](const vlx::HistogramBins& b) { bins = b.values.size(); });
    ready = bins == 1000;
  }
  ~PaintScene() {
    plain_context.reset();
    delete frame;
    cache.reset();
    if (!dir.empty()) boost::filesystem::remove_all(dir);
  }
};

std::unique_ptr<PaintScene> g_scene;  // main thread

PaintScene& scene() {
  if (!g_scene) g_scene = std::make_unique<PaintScene>();
  return *g_scene;
}

void BM_CanvasPaint(benchmark::State& state) {
  PaintScene& s = scene();
  if (!s.ready) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    wxClientDC dc(s.canvas);
    s.canvas->render(dc);
    glFinish();
  }
}
BENCHMARK(BM_CanvasPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmptyPaint(benchmark::State& state) {
  PaintScene& s = scene();
  if (!s.ready) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    s.plain->SetCurrent(*s.plain_context);
    glClearColor(0.51f, 0.51f, 0.51f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    s.plain->SwapBuffers();
    glFinish();
  }
}
BENCHMARK(BM_EmptyPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_scene.reset();  // the windows go before the toolkit
  vlx::stop_wx();
  return 0;
}
