#pragma once
// A host scene for the fluid node operators: a document at 30 frames per
// second with render settings (holding the volume renderer) and a fluid
// container whose cache folder holds frames made from
// grids, and nodes of the two operators with their ports, as a node graph
// would connect them. The container's object sits at the origin, so world
// positions (host centimetres) and the frame's voxels relate as
// world = 100 h (v + lo) with the z axis mirrored.
#include <boost/filesystem.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/nodes/fluid_node_ids.h"
#include "C4D/object/fluid_container.h"
#include "Core/io/cache_hive.h"
#include "Core/simulation/channel_names.h"
#include "c4d.h"
#include "host_stub.h"
#include "support/frame_cache_fixture.h"

namespace test_support {

class FluidNodeScene {
 public:
  using Fn = std::function<float(int, int, int)>;
  static Fn constant(float c) {
    return [c](int, int, int) { return c; };
  }

  // The grid: `cells` per axis, voxel size `h` metres, lowest voxel `lo`.
  explicit FluidNodeScene(int cells = 8, double h = 0.1, int lo = -4) : cells_(cells), h_(h), lo_(lo) {
    host_stub::reset();
    host_stub::set_resource_string(10000, "Fluid Container");
    host_stub::set_resource_string(10049, "Get Fluid Data");
    host_stub::set_resource_string(10051, "Fluid Particles");
    register_fluid_container();
    register_get_fluid_data();
    register_pfluid();
    doc = GetActiveDocument();
    doc->SetFps(30);
    // Render settings, into which the container puts its volume renderer.
    RenderData* rd = RenderData::Alloc();
    doc->InsertRenderData(rd);
    doc->SetActiveRenderData(rd);
    container = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(container, nullptr);
    dir_ = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("solvane-nodes-%%%%%%");
    boost::filesystem::create_directories(dir_ / "cache");
    CacheList value;
    value.basePath = dir_.string();
    value.cacheName = "cache";
    container->GetDataInstance()->SetData(kFcCacheList, GeData(kCacheListTypeId, value));
  }
  ~FluidNodeScene() {
    nodes_.clear();
    host_stub::reset();
    vlx::CacheHive::release_instance();
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir_, ec);
  }
  FluidNodeScene(const FluidNodeScene&) = delete;
  FluidNodeScene& operator=(const FluidNodeScene&) = delete;

  C4DFluidContainer* fluid() const { return container->GetNodeData<C4DFluidContainer>(); }

  // Frame n with the staggered velocity (face grids of the cells) and the
  // scalar channels given; a null function leaves its channel out.
  void put_frame(int n, const Fn& u, const Fn& v, const Fn& w, const std::vector<std::pair<std::string, Fn>>& scalars = {}) {
    std::shared_ptr<vlx::SimulationCache> cache = fluid()->get_cache(false);
    vlx::seqcache::EntryHandle handle = cache->sequence.put(n);
    auto guard = handle.get<vlx::CacheFrameGuard>();
    const double t[12] = {h_, 0, 0, 0, h_, 0, 0, 0, h_, h_ * lo_, h_ * lo_, h_ * lo_};
    const vlx::VectorT<int, 3> offset{{lo_, lo_, lo_}};
    const int c = cells_;
    if (u) guard->cache_frame->add_channel(field_of(c + 1, c, c, u), vlx::kVelocityUChannel, offset, t);
    if (v) guard->cache_frame->add_channel(field_of(c, c + 1, c, v), vlx::kVelocityVChannel, offset, t);
    if (w) guard->cache_frame->add_channel(field_of(c, c, c + 1, w), vlx::kVelocityWChannel, offset, t);
    for (const auto& [name, fn] : scalars) guard->cache_frame->add_channel(field_of(c, c, c, fn), name, offset, t);
  }

  // The world position (host units) of a voxel point.
  Vector world(double x, double y, double z) const {
    return Vector(100.0 * h_ * (x + lo_), 100.0 * h_ * (y + lo_), -100.0 * h_ * (z + lo_));
  }

  // A calculation at the document's time with a time step of `step` seconds.
  GvCalc calc(double step = 1.0 / 30.0) const { return GvCalc(doc, doc->GetTime(), BaseTime(step)); }

  // A link to the container, as the Volume Object input delivers it.
  GeData container_link() const {
    BaseLink link;
    link.SetLink(container);
    return GeData(link);
  }

  // Nodes of the two operators with their ports; the object input is
  // connected to the container.
  GvNode* fluid_data_node() {
    GvNode* n = add(GvNode::Alloc(kGetFluidDataOperatorId));
    connect(n->add_in_port(kGfdVolumeObjectPort), container_link());
    n->add_in_port(kGfdPositionPort);
    for (Int32 id : {kGfdVelocityPort, kGfdTemperaturePort, kGfdDensityPort, kGfdFuelPort, kGfdBurnPort})
      n->add_out_port(id);
    return n;
  }
  GvNode* particle_node() {
    GvNode* n = add(GvNode::Alloc(kPFluidOperatorId));
    connect(n->add_in_port(kPfVolumeObjectPort), container_link());
    n->add_in_port(kPfParticlePort);
    for (Int32 id : {kPfVelocityFactorPort, kPfSpinPort, kPfSpinFactorPort, kPfTurbulencePort}) n->add_in_port(id);
    return n;
  }
  static void connect(GvPort* port, const GeData& value) {
    port->connected = true;
    port->source = value;
  }

  BaseDocument* doc = nullptr;
  BaseObject* container = nullptr;

 private:
  GvNode* add(GvNode* n) {
    nodes_.emplace_back(n);
    return n;
  }
  int cells_;
  double h_;
  int lo_;
  boost::filesystem::path dir_;
  std::vector<std::unique_ptr<GvNode>> nodes_;
};

}  // namespace test_support
