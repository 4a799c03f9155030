#pragma once
// Shared fixture of the host-side preview tests: a document with a fluid
// container whose voxel box is 0 .. 9 on every axis at 0.1 m, bound to a
// cache folder holding frames of a density blob written through the
// frame cache.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <memory>
#include <string>

#include "C4D/c4d_fluid_container.h"
#include "C4D/container_render_info.h"
#include "C4D/plugin_ids.h"
#include "C4D/plugin_registration.h"
#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/util/signal.h"
#include "c4d.h"
#include "host_stub.h"

namespace c4d_preview_test {

namespace fs = boost::filesystem;

// A host gradient from one colour at 0 to another at 1.
inline Gradient two_knot_gradient(const Vector& from, const Vector& to) {
  Gradient g;
  GradientKnot a, b;
  a.col = from;
  b.col = to;
  b.pos = 1.0;
  b.index = 1;
  g.InsertKnot(a);
  g.InsertKnot(b);
  return g;
}

struct ContainerFixture : ::testing::Test {
  void SetUp() override {
    host_stub::reset();
    host_stub::set_resource_string(10000, "Fluid Container");
    host_stub::set_resource_string(10001, "A fluid simulation box");
    ASSERT_TRUE(register_fluid_container());
    doc = GetActiveDocument();
    doc->SetFps(30);
    op = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(op, nullptr);
    BaseContainer& bc = *op->GetDataInstance();
    bc.SetFloat(1219, 10.0);                     // voxel size, cm
    bc.SetVector(1033, Vector(70, 70, 70));      // size, cm
    bc.SetVector(1429, Vector(45, 45, -45));     // centre: 0.45 m on every core axis
    bc.SetInt32(1250, 1252);                     // frames count from the document start
    bc.SetInt32(1089, 1097);                     // display density
    bc.SetInt32(1335, 1345);                     // volume display
    bc.SetFloat(1346, 1.0);
    tmp = fs::temp_directory_path() / fs::unique_path("solvane-preview-%%%%%%");
    fs::create_directories(tmp / "Cache");
    container()->set_cache_dir(tmp.string(), "Cache");
    ASSERT_NE(container()->get_cache(true), nullptr);
  }
  void TearDown() override {
    set_interactive_run_probe(nullptr);
    vlx::SignalQueue::instance()->process();
    vlx::CacheHive::release_instance();
    fs::remove_all(tmp);
  }
  C4DFluidContainer* container() const { return op->GetNodeData<C4DFluidContainer>(); }

  // Writes cache frame `frame`: an n^3 density blob of voxel size 0.1 at
  // voxel offset 0.
  void write_frame(int frame, int n = 10) {
    std::shared_ptr<vlx::SimulationCache> cache = container()->get_cache(false);
    auto grid = std::make_shared<vlx::FieldT<float>>(n, n, n);
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const double c = 0.5 * (n - 1), dx = x - c, dy = y - c, dz = z - c;
          const double d2 = (dx * dx + dy * dy + dz * dz) / (0.04 * n * n);  // zero from 0.4 n out
          (*grid)(x, y, z) = d2 < 4.0 ? float(std::exp(-d2) - std::exp(-4.0)) : 0.0f;
        }
    vlx::SimulationCacheFrame f(cache->frame_path(frame), uint32_t(cache->get_codec()));
    const double to_world[12] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1, 0, 0, 0};
    f.add_channel(vlx::MField(grid), "density", vlx::Vec3i{{0, 0, 0}}, to_world);
    ASSERT_GT(f.write(), 0);
  }
  // The document time of a frame at 30 frames per second.
  void set_frame(int frame) { doc->SetTime(BaseTime(double(frame), 30.0)); }

  BaseDocument* doc = nullptr;
  BaseObject* op = nullptr;
  fs::path tmp;
};

}  // namespace c4d_preview_test
