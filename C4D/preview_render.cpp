/*
 * Makes a shaded volume from a container's cached frame for the preview. Creating a volume only
 * stores the container pointer; setup_preview_volumes later has each volume choose its frame, bind
 * the density and temperature fields, build the transforms and call prepare(), and then refreshes
 * the renderer's flags. A volume holds its frame until its next setup or its destruction, because
 * the bound channels read from it.
 */
#include "C4D/preview_render.h"

#include <algorithm>

#include "C4D/c4d_fluid_container.h"
#include "C4D/cache_list.h"
#include "C4D/container_render_info.h"
#include "Core/io/cache_frame_guard.h"
#include "Core/math/affine.h"
#include "Core/rendering/renderer.h"
#include "Core/rendering/shaded_volume.h"
#include "Core/rendering/transfer_tables.h"
#include "Core/util/logger.h"

namespace {

// The shaded volume of one container's cached frame.
class PreviewVolume : public vlx::ShadedVolume {
 public:
  explicit PreviewVolume(C4DFluidContainer* c) : container(c) {}
  ~PreviewVolume() { release_frame(); }
  bool setup(const PreviewTimes& times);

  C4DFluidContainer* const container;
};

// The identity curve on [0, 1].
void linear_curve(vlx::RationalSpline& s) {
  s = vlx::RationalSpline();
  s.add_knot(0.0f, 0.0f, 0, 0);
  s.add_knot(1.0f, 1.0f, 0, 0);
  s.update();
}

bool PreviewVolume::setup(const PreviewTimes& times) {
  // Setup can run again on the same volume, so the flags and the old frame are cleared before any
  // early return can leave them behind.
  has_smoke = has_fire = false;
  release_frame();
  BaseList2D* object = container ? container->Get() : nullptr;
  if (!object) return false;
  const BaseContainer& bc = *object->GetDataInstance();
  const std::string name = object->GetName().GetUtf8();
  const int f = cache_frame_for_time(times.preview_start, times.start, times.current, bc, times.fps);
  const std::shared_ptr<vlx::SimulationCache> cache = container->get_cache(false);
  if (!cache) {
    vlx::log_message("No cache for object " + name, 3);
    // Having nothing to draw counts as success, so one container without a cache does not stop the
    // other volumes.
    return true;
  }
  frame_handle = cache->sequence.get(f);
  std::shared_ptr<vlx::CacheFrameGuard> guard = frame_handle.get<vlx::CacheFrameGuard>();
  if (!guard || !guard->is_loaded()) {
    vlx::log_message("Failed to load frame " + std::to_string(f) + " from cache " +
                         quoted_path(cache->get_directory()) + " for object " + name,
                     3);
    frame_handle.release_cache_read_handle();
    return true;
  }
  // The shared pointer keeps the frame alive for the raw pointer stored beside it.
  frame_owner = guard;
  frame_set = guard.get();
  const vlx::AABBoxT<int, 3> box = guard->voxel_bounds();
  for (int a = 0; a < 3; ++a)
    if (box.max[a] - box.min[a] < 3) return true;

  // Grid to world: the container's transform (core metres to the host's
  // centimetres) after the voxel size and the frame's lower corner.
  const double h = guard->voxel_size();
  const vlx::Transform3x4d t = container->update_transform();
  vlx::Affine3d w;
  // The transform is a flat list of 12 numbers, column by column: column 3, row 1 is element 10.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) w.col[c][r] = t[size_t(c * 3 + r)];
  vlx::Affine3d grid = vlx::Affine3d::identity();
  for (int a = 0; a < 3; ++a) {
    grid.col[a][a] = h;
    // Voxel indices count from the box's lower corner, so with a voxel size of 0.02 and a lower
    // bound of 5, index 0 lies at 0.1.
    grid.col[3][a] = h * double(box.min[a]);
  }
  // The grid matrix is applied first; swapping the factors would scale the container's own
  // translation by the voxel size.
  voxel_to_world = w * grid;
  world_to_voxel = vlx::inverse(voxel_to_world);

  has_smoke = smoke_shader.primary_channel.assign(guard->field("density"), 0);
  linear_curve(smoke_shader.curve);
  const vlx::Vec3f albedo{{0.9f, 0.9f, 0.9f}};
  smoke_shader.color_ramp.x_min = 0.0;
  smoke_shader.color_ramp.x_max = 1.0;
  smoke_shader.color_ramp.width = 1.0;
  smoke_shader.color_ramp.samples = {vlx::Vec3f{{0, 0, 0}}, albedo};
  // The slopes equal the ramp's own rise over its width of 1, so densities outside [0, 1] continue
  // the same line.
  smoke_shader.color_ramp.low_slope = smoke_shader.color_ramp.high_slope = albedo;
  if (guard->field("temperature").has_data()) {
    has_fire = fire_shader.primary_channel.assign(guard->field("temperature"), 0);
    linear_curve(fire_shader.curve);
    build_temperature_color_table(fire_shader.color_ramp, bc);
    // The zero slopes keep the fire colour constant beyond both ends of the table.
    fire_shader.color_ramp.low_slope = fire_shader.color_ramp.high_slope = vlx::Vec3f{{0, 0, 0}};
    fire_shader.smoke_consumption = 0.0f;
  }
  renderable = has_smoke || has_fire;
  prepare(false, 10.0, 0.01, double(times.fps), 0.0);
  return true;
}

}  // namespace

std::shared_ptr<vlx::ShadedVolume> make_preview_volume(C4DFluidContainer* container) {
  return std::make_shared<PreviewVolume>(container);
}

bool setup_preview_volumes(vlx::Renderer& renderer, const PreviewTimes& times) {
  // Cleared first, so a failed setup leaves the renderer marked as empty; the loop stops at the
  // first volume that fails.
  renderer.has_content = false;
  // The preview's renderer holds only volumes of make_preview_volume.
  for (const std::shared_ptr<vlx::ShadedVolume>& v : renderer.volumes)
    if (!v || !static_cast<PreviewVolume*>(v.get())->setup(times)) return false;
  renderer.update_flags();
  return true;
}
