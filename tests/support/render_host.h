#pragma once
// The render path's tests and benchmark: the simulation control's host
// (support/simcontrol_host.h) with the video post registered as well, its
// active document at 30 frames per second with render settings that hold
// the video post, fluid containers whose frames are written into cache
// folders below the host's temporary base, and a render of the document
// (render threads, lights, camera) driven through the video post as the
// host drives it; all undone when it goes.
//
// A container of n^3 voxels of 10 cm sits at the world origin with its grid
// from voxel (0, 0, 0): in host coordinates it spans x and y from 0 to 10 n
// and z from -10 n to 0 (the host's z is the core's mirrored).
#include <boost/filesystem.hpp>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/common/scene_walk.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/fluid_container.h"
#include "C4D/video_post/volume_renderer.h"
#include "C4D/windows/simulation_dialog.h"
#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/field.h"
#include "c4d.h"
#include "host_gui_stub.h"
#include "host_stub.h"
#include "tests/support/simcontrol_host.h"

namespace test_support {

namespace fs = boost::filesystem;

// A ball of density 1 at its centre falling to 0 at `radius` voxels.
inline std::function<float(int, int, int)> density_ball(double cx, double cy, double cz, double radius) {
  return [=](int x, int y, int z) {
    const double dx = x - cx, dy = y - cy, dz = z - cz;
    const double r = std::sqrt(dx * dx + dy * dy + dz * dz) / radius;
    return r < 1.0 ? float(1.0 - r * r) : 0.0f;
  };
}

class RenderHost : public test_support::SimControlHost {
 public:
  RenderHost() {
    registered = registered && register_volume_renderer();
    doc->SetFps(30);
    settings = RenderData::Alloc();
    doc->InsertRenderData(settings);
    doc->SetActiveRenderData(settings);
  }
  ~RenderHost() {
    // The volumes (and the runs they simulate) go before the host.
    if (video_post()) post().renderer.volumes.clear();
    render.reset();
  }
  RenderHost(const RenderHost&) = delete;
  RenderHost& operator=(const RenderHost&) = delete;

  // A container of n^3 voxels (see above) that renders its density as smoke
  // and no fire, bound to the cache folder `name` below the base.
  BaseObject* add_container(const std::string& name, int n = 16, BaseObject* parent = nullptr) {
    BaseObject* op = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(op, parent);
    op->SetName(String::FromUtf8(name));
    BaseContainer& bc = *op->GetDataInstance();
    bc.SetFloat(kFcVoxelSize, 10.0);
    bc.SetVector(kFcSize, Vector(10.0 * n, 10.0 * n, 10.0 * n));
    bc.SetVector(kFcOffset, Vector(5.0 * n, 5.0 * n, -5.0 * n));
    bc.SetInt32(kFcTimeRange, 1252);  // frames count from the document's start
    bc.SetInt32(kFcSmokeChannel, 1097);  // smoke: density
    bc.SetInt32(kFcFireChannel, 1185);  // no fire
    fc(op)->set_cache_dir(base.string(), name);
    fc(op)->get_cache(true);
    return op;
  }
  static C4DFluidContainer* fc(BaseObject* op) { return op->GetNodeData<C4DFluidContainer>(); }
  // The folder the container's cache is in.
  static fs::path cache_folder(BaseObject* op) { return fs::path(fc(op)->get_cache(false)->get_directory()); }

  // Writes cache frame `frame` of the container: an n^3 grid of `channel`
  // from `value` at voxel size 0.1 m, voxel offset 0.
  static void write_frame(BaseObject* op, int frame, int n, const std::function<float(int, int, int)>& value,
                          const std::string& channel = "density") {
    std::shared_ptr<vlx::SimulationCache> cache = fc(op)->get_cache(false);
    auto grid = std::make_shared<vlx::FieldT<float>>(n, n, n);
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) (*grid)(x, y, z) = value(x, y, z);
    vlx::SimulationCacheFrame f(cache->frame_path(frame), uint32_t(cache->get_codec()));
    const double to_world[12] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1, 0, 0, 0};
    f.add_channel(vlx::MField(grid), channel, vlx::Vec3i{{0, 0, 0}}, to_world);
    f.write();
  }

  BaseVideoPost* video_post() const { return find_volume_renderer(doc); }
  VolumeRenderer& post() const { return *video_post()->GetNodeData<VolumeRenderer>(); }

  // --- The render ---------------------------------------------------------------
  // A render of the document with `cpus` render threads over document
  // frames first .. last, in sRGB (or linear) workflow.
  void start_render(int cpus, int first = 0, int last = 0, bool linear = false) {
    render = std::make_unique<Render>(cpus);
    BaseContainer rs;
    const double fps = double(doc->GetFps());
    rs.SetTime(5017, BaseTime(double(first), fps));
    rs.SetTime(5018, BaseTime(double(last), fps));
    render->SetRenderData(rs);
    render->add_video_post(video_post());
    vps = VideoPostStruct();
    vps.doc = doc;
    vps.render = render.get();
    vps.vd = render->volume_data();
    vps.thread = render->control_thread();
    vps.fps = doc->GetFps();
    vps.linear_workflow = linear;
    vps.animation = last != first;
  }
  RENDERRESULT open_sequence() { return render->execute(VIDEOPOSTCALL::FRAMESEQUENCE, true, vps); }
  RENDERRESULT close_sequence() { return render->execute(VIDEOPOSTCALL::FRAMESEQUENCE, false, vps); }
  // The inner preparation of document frame `frame`.
  RENDERRESULT open_frame(int frame) {
    doc->SetTime(BaseTime(double(frame), double(doc->GetFps())));
    return render->execute(VIDEOPOSTCALL::INNER, true, vps);
  }
  RENDERRESULT close_frame() { return render->execute(VIDEOPOSTCALL::INNER, false, vps); }

  // A white light far away toward `toward` (a unit vector), unshadowed by
  // the scene, with an optional scene object.
  RayLight& add_directional_light(const Vector& toward, const Vector& colour = Vector(1.0),
                                  BaseObject* object = nullptr) {
    return render->add_light(object, toward * 1.0e5, [toward, colour](const Vector&, Vector& c, Vector& lv) {
      c = colour;
      lv = toward;
      return true;
    });
  }

  // A camera ray of render thread `cpu` straight down the host's -z axis
  // through host point (x, y), ending far behind the volumes.
  static Ray down_z(double x, double y) { return Ray{Vector(x, y, 500.0), Vector(0.0, 0.0, -1.0)}; }

  RenderData* settings = nullptr;
  std::unique_ptr<Render> render;
  VideoPostStruct vps;
};

}  // namespace test_support
