#pragma once
// Shared helpers of the fluid container's tests: a fresh host with the
// container and the emitter tag registered, containers and tagged objects in
// its active document, the host's messages sent to them, and a cache folder
// of the container with frames written into it; the preview tests' fixture
// on top (one container over a voxel box with density frames).
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/drawport/container_render_info.h"
#include "C4D/object/fluid_container.h"
#include "C4D/shell/host_services.h"
#include "C4D/tag/volume_tag.h"
#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/util/signal.h"
#include "c4d.h"
#include "host_stub.h"

namespace test_support {

namespace fs = boost::filesystem;

// A value of a cell at its grid index (i, j, k) of the frame's box.
using CellFn = std::function<float(int, int, int)>;

// A channel of a frame: its name, its grid's dimensions and its values.
struct ChannelSpec {
  std::string name;
  vlx::VectorT<int, 3> dims;
  CellFn value;
};

inline CellFn constant(float v) {
  return [v](int, int, int) { return v; };
}

// The three velocity grids of an n[0] x n[1] x n[2] box (each one face more
// along its own axis), each of constant value.
inline std::vector<ChannelSpec> uniform_velocity(const vlx::VectorT<int, 3>& n, float u, float v, float w) {
  return {{"velocity.u", {{n[0] + 1, n[1], n[2]}}, constant(u)},
          {"velocity.v", {{n[0], n[1] + 1, n[2]}}, constant(v)},
          {"velocity.w", {{n[0], n[1], n[2] + 1}}, constant(w)}};
}

struct ContainerFixture : ::testing::Test {
  // Also called again by tests that run a table of cases: each case starts
  // with a fresh host, no open caches and no cache folders.
  void SetUp() override {
    vlx::CacheHive::release_instance();
    if (!tmp.empty()) fs::remove_all(tmp);
    tmp.clear();
    host_stub::reset();
    install_host_services();  // the host's boxes as the plug-in's start installs them
    host_stub::set_resource_string(10000, "Fluid Container");
    host_stub::set_resource_string(10001, "A fluid simulation box");
    host_stub::set_resource_string(10004, "Fluid Emitter");
    ASSERT_TRUE(register_fluid_container());
    ASSERT_TRUE(register_volume_tag());
    doc = GetActiveDocument();
    doc->SetFps(25);
  }
  void TearDown() override {
    vlx::SignalQueue::instance()->process();
    vlx::CacheHive::release_instance();
    if (!tmp.empty()) fs::remove_all(tmp);
  }

  // A container as the host makes one (its Init runs), last at the top
  // level of the document.
  BaseObject* add_container() { return add(kFluidContainerId); }
  BaseObject* add(Int32 type) {
    BaseObject* op = BaseObject::Alloc(type);
    BaseObject* last = doc->GetFirstObject();
    while (last && last->GetNext()) last = last->GetNext();
    doc->InsertObject(op, nullptr, last);
    return op;
  }
  static C4DFluidContainer* fc(BaseObject* op) { return op->GetNodeData<C4DFluidContainer>(); }
  static BaseContainer& data(BaseObject* op) { return *op->GetDataInstance(); }
  // An emitter tag with its defaults on a new null object.
  BaseTag* add_tagged_object() { return add(Onull)->MakeTag(kVolumeTagId); }

  static Bool send(BaseObject* op, Int32 type, void* message) { return op->Message(type, message); }
  // The host's note that the user changed parameter `id`.
  static Bool changed(BaseObject* op, Int32 id) {
    const DescID d(id);
    DescriptionPostSetValue set;
    set.descid = &d;
    return send(op, MSG_DESCRIPTION_POSTSETPARAMETER, &set);
  }
  // The host's note that the document was loaded from, or saved to, `file`.
  Bool document_event(BaseObject* op, Int32 kind, const std::string& file = "/scenes/fire.c4d") {
    DocumentInfoData info;
    info.type = kind;
    info.doc = doc;
    info.filename = Filename(file.c_str());
    return send(op, MSG_DOCUMENTINFO, &info);
  }
  Bool loaded(BaseObject* op) { return document_event(op, MSG_DOCUMENTINFO_TYPE_LOAD); }

  const fs::path& temp() {
    if (tmp.empty()) {
      tmp = fs::temp_directory_path() / fs::unique_path("solvane-behaviour-%%%%%%");
      fs::create_directories(tmp);
    }
    return tmp;
  }
  // Binds the container to a cache folder of its own and returns the cache.
  std::shared_ptr<vlx::SimulationCache> bind_cache(BaseObject* op) {
    fc(op)->set_cache_dir(temp().string(), "cache");
    return fc(op)->get_cache(true);
  }
  // Writes frame `n` of the container's cache: the channels on the box
  // whose lower corner is `lo`, at voxel size `voxel` (metres), with the
  // given codec (the cache's own with kCacheCodec).
  static constexpr uint32_t kCacheCodec = ~0u;
  void write_frame(BaseObject* op, int n, const vlx::VectorT<int, 3>& lo, double voxel,
                   const std::vector<ChannelSpec>& channels, uint32_t codec = vlx::kCodecRle) {
    const std::shared_ptr<vlx::SimulationCache> cache = fc(op)->get_cache(true);
    ASSERT_NE(cache, nullptr);
    if (codec == kCacheCodec) codec = uint32_t(cache->get_codec());
    vlx::SimulationCacheFrame f(cache->frame_path(n), codec);
    const double t[12] = {voxel, 0, 0, 0, voxel, 0, 0, 0, voxel, 0, 0, 0};
    for (const ChannelSpec& c : channels) {
      vlx::MField field;
      field.allocate(vlx::FIELD_MEMORY_CPU, c.dims);
      vlx::FieldT<float>& g = field.cpu();
      for (int k = 0; k < c.dims[2]; ++k)
        for (int j = 0; j < c.dims[1]; ++j)
          for (int i = 0; i < c.dims[0]; ++i) g(i, j, k) = c.value(i, j, k);
      f.add_channel(field, c.name, lo, t);
    }
    const vlx::FrameTime at{n, {0, 1}, {doc->GetFps(), 1}};
    f.sim_time = at;
    f.scene_frame = at;
    ASSERT_GT(f.write(), 0);
  }

  BaseDocument* doc = nullptr;
  fs::path tmp;
};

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

// The preview tests' document at 30 frames per second: one fluid container
// whose voxel box is 0 .. 9 on every axis at 0.1 m, showing density as a
// volume, bound to the cache folder "Cache" for frames of a density blob.
struct PreviewContainerFixture : ContainerFixture {
  void SetUp() override {
    ContainerFixture::SetUp();
    doc->SetFps(30);
    op = add_container();
    BaseContainer& bc = data(op);
    bc.SetFloat(kFcVoxelSize, 10.0);                 // cm
    bc.SetVector(kFcSize, Vector(70, 70, 70));       // cm
    bc.SetVector(kFcOffset, Vector(45, 45, -45));    // centre: 0.45 m on every core axis
    bc.SetInt32(kFcTimeRange, kTimeRangeDocument);   // frames count from the document start
    bc.SetInt32(kFcDisplayChannel, kChannelDensity);
    bc.SetInt32(kFcDisplayMode, kDisplayVolume);
    bc.SetFloat(kFcSliceDensity, 1.0);
    fs::create_directories(temp() / "Cache");
    container()->set_cache_dir(temp().string(), "Cache");
    ASSERT_NE(container()->get_cache(true), nullptr);
  }
  void TearDown() override {
    set_interactive_run_probe(nullptr);
    ContainerFixture::TearDown();
  }
  C4DFluidContainer* container() const { return fc(op); }

  // Writes cache frame `frame`: an n^3 density blob of voxel size 0.1 at
  // voxel offset 0, in the cache's codec.
  void write_frame(int frame, int n = 10) {
    const double c = 0.5 * (n - 1);
    const CellFn blob = [c, n](int x, int y, int z) {
      const double dx = x - c, dy = y - c, dz = z - c;
      const double d2 = (dx * dx + dy * dy + dz * dz) / (0.04 * n * n);  // zero from 0.4 n out
      return d2 < 4.0 ? float(std::exp(-d2) - std::exp(-4.0)) : 0.0f;
    };
    ContainerFixture::write_frame(op, frame, vlx::Vec3i{{0, 0, 0}}, 0.1, {{"density", {{n, n, n}}, blob}},
                                  kCacheCodec);
  }
  // The document time of a frame at 30 frames per second.
  void set_frame(int frame) { doc->SetTime(BaseTime(double(frame), 30.0)); }

  BaseObject* op = nullptr;
};

}  // namespace test_support
