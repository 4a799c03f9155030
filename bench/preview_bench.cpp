// The viewport preview's per-draw work on a 128^3 cached frame: building
// the container's render record and encoding one draw (the outlines and
// the view-aligned slices) through the GPU framework's stand-in, with the
// channel and transfer textures already uploaded; and the 256 x 256
// pre-integrated transfer table of an opacity curve.
//
//   preview_bench --benchmark_filter=Draw
//
// References of the same run: the memory triad (bench/triad.h), a plain
// loop copying the frame's channel once (what a draw would cost if it
// uploaded the channel every time), and a plain loop of one exp per texel
// of the pre-integrated table.
#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/drawport/container_render_info.h"
#include "C4D/drawport/metal/drawport_metal_util.h"
#include "C4D/drawport/metal/fluid_container_renderer.h"
#include "C4D/object/fluid_container.h"
#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/util/parallel.h"
#include "Platform/metal/metal_fake.h"
#include "c4d.h"
#include "host_stub.h"
#include "triad.h"

namespace {

namespace fs = boost::filesystem;
constexpr int kGrid = 128;

// A document whose container is bound to a cache holding one 128^3 frame of
// a density ball, drawn by a render object into a host pass.
struct Scene {
  Scene() {
    host_stub::reset();
    host_stub::set_resource_string(10000, "Fluid Container");
    host_stub::set_resource_string(10001, "A fluid simulation box");
    register_fluid_container();
    install_metal_hooks();
    BaseDocument* doc = GetActiveDocument();
    op = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(op, nullptr);
    BaseContainer& bc = *op->GetDataInstance();
    bc.SetFloat(kFcVoxelSize, 1.0);
    bc.SetVector(kFcSize, Vector(kGrid, kGrid, kGrid));
    bc.SetVector(kFcOffset, Vector(kGrid / 2, kGrid / 2, -kGrid / 2));
    bc.SetInt32(kFcTimeRange, 1252);
    bc.SetInt32(kFcDisplayChannel, 1097);
    bc.SetInt32(kFcDisplayMode, 1345);
    bc.SetFloat(kFcSliceDensity, 1.0);
    bc.SetFloat(kFcValueRangeHigh, 1.0);
    bc.SetBool(kFcDrawBox, true);
    dir = fs::temp_directory_path() / fs::unique_path("solvane-preview-bench-%%%%%%");
    fs::create_directories(dir / "Cache");
    C4DFluidContainer* c = op->GetNodeData<C4DFluidContainer>();
    c->set_cache_dir(dir.string(), "Cache");
    std::shared_ptr<vlx::SimulationCache> cache = c->get_cache(true);
    auto grid = std::make_shared<vlx::FieldT<float>>(kGrid, kGrid, kGrid);
    for (int z = 0; z < kGrid; ++z)
      for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x) {
          const double dx = x - 63.5, dy = y - 63.5, dz = z - 63.5;
          (*grid)(x, y, z) = float(std::exp(-(dx * dx + dy * dy + dz * dz) / 800.0));
        }
    channel = vlx::MField(grid);
    vlx::SimulationCacheFrame f(cache->frame_path(0), uint32_t(cache->get_codec()));
    const double to_world[12] = {0.01, 0, 0, 0, 0.01, 0, 0, 0, 0.01, 0, 0, 0};
    f.add_channel(channel, "density", vlx::Vec3i{{0, 0, 0}}, to_world);
    f.write();

    device = metal_fake::new_device("bench");
    colour = metal_fake::new_texture(device, MTLTextureType2D, MTLPixelFormatBGRA8Unorm, 1280, 720, 1);
    pass_descriptor = metal_fake::new_render_pass(colour, nullptr, nullptr);
    queue = metal_fake::new_command_queue(device);
    framebuffer.handles[1] = pass_descriptor;
    pass.type = maxon::kDrawPassOverlay;
    pass.framebuffer = &framebuffer;
    context.pointers[3] = queue;
    commands.context = &context;
    object.object = op;
    Matrix mi;
    mi.off = Vector(-64, -64, 300);
    camera.SetMi(mi);
    view.view = &camera;
  }
  ~Scene() {
    for (void* o : {queue, pass_descriptor, colour, device}) metal_fake::release(o);
    vlx::CacheHive::release_instance();
    fs::remove_all(dir);
  }
  void draw(slv::FluidContainerRenderer& r) {
    r.Draw(object, commands, pass, view);
    metal_fake::clear_committed();
  }

  BaseObject* op = nullptr;
  fs::path dir;
  vlx::MField channel;
  void *device = nullptr, *colour = nullptr, *pass_descriptor = nullptr, *queue = nullptr;
  maxon::Framebuffer framebuffer;
  maxon::DrawPass pass;
  maxon::DrawportContext context;
  maxon::DrawportCommandListRef commands;
  maxon::DrawportObjectData object;
  maxon::DrawportViewData view;
  BaseDraw camera;
};

Scene& scene() {
  static Scene* s = new Scene;
  return *s;
}

void BM_RenderRecordAndDraw(benchmark::State& state) {
  vlx_bench::Threads threads(int(state.range(0)));
  Scene& s = scene();
  slv::FluidContainerRenderer renderer;
  s.draw(renderer);  // uploads the channel and the transfer table once
  const size_t uploads = metal_fake::made_by(s.device, "replaceRegion");
  for (auto _ : state) s.draw(renderer);
  if (metal_fake::made_by(s.device, "replaceRegion") != uploads) state.SkipWithError("a draw uploaded again");
  state.counters["vertices"] = double(renderer.slicer.vertices.size());
  state.counters["threads"] = double(vlx::parallel_max_threads());
}
BENCHMARK(BM_RenderRecordAndDraw)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The record alone.
void BM_RenderRecord(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    const C4DContainerRenderInfo r(s.op);
    benchmark::DoNotOptimize(r.signature);
  }
}
BENCHMARK(BM_RenderRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: one copy of the channel's storage.
void BM_ChannelCopyReference(benchmark::State& state) {
  vlx_bench::Threads threads(int(state.range(0)));
  vlx::MField f = scene().channel;
  const vlx::FieldT<float>& g = f.cpu();
  std::vector<float> to(g.padded_size());
  const float* from = g.data();
  const long n = long(g.padded_size());
  for (auto _ : state) {
    vlx::parallel_for(0, n, vlx::kCellGrain, [&](long b, long e) { std::memcpy(&to[size_t(b)], from + b, size_t(e - b) * 4); });
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n * 8);
}
BENCHMARK(BM_ChannelCopyReference)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreintegrationTable(benchmark::State& state) {
  vlx_bench::Threads threads(int(state.range(0)));
  vlx::ContainerRenderInfo r;
  r.opacity_spline = std::make_unique<vlx::RationalSpline>();
  r.opacity_spline->add_knot(0.0f, 0.0f, 1, 1);
  r.opacity_spline->add_knot(0.4f, 0.8f, 1, 1);
  r.opacity_spline->add_knot(1.0f, 0.3f, 1, 1);
  r.color_table.x_max = r.color_table.width = 1.0;
  for (int i = 0; i < 256; ++i) {
    const float t = float(i) / 255.0f;
    r.color_table.samples.push_back(vlx::Vec4f{{t, 0.5f * t, 1.0f - t, 1.0f}});
  }
  r.data_voxel_size = 0.01f;
  r.slices_per_voxel = 1.0f;
  r.opacity = 20.0f;
  vlx::FieldT<vlx::Vec4f> table;
  for (auto _ : state) {
    r.preintegrate_transfer_map(table);
    benchmark::DoNotOptimize(table.data());
  }
  state.counters["threads"] = double(vlx::parallel_max_threads());
}
BENCHMARK(BM_PreintegrationTable)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: one exp per texel of the table, a plain loop on one thread.
void BM_TexelExpReference(benchmark::State& state) {
  std::vector<float> out(256 * 256);
  for (auto _ : state) {
    for (int i = 0; i < 256 * 256; ++i) out[size_t(i)] = 1.0f - std::exp(-float(i) * 1e-5f);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TexelExpReference)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(vlx_bench::triad)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
