#include "tools/render/render_scene.h"

#include <algorithm>
#include <cmath>

#include "Core/rendering/multiple_scattering.h"
#include "Core/rendering/single_scattering.h"
#include "Core/rendering/transfer_tables.h"
#include "Core/util/exception.h"

namespace vlx {
namespace {

constexpr const char* kSource = "tools/render/render_scene";
// The length unit of extinction and of the propagation step of multiple
// scattering in scene units, as the host passes it (scene centimetres in
// metres).
constexpr double kLengthUnit = 0.01;

// The identity curve on [0, 1] (constant beyond).
void linear_curve(RationalSpline& s) {
  s = RationalSpline();
  s.add_knot(0.0f, 0.0f, 0, 0);
  s.add_knot(1.0f, 1.0f, 0, 0);
  s.update();
}

// x -> x * colour over [0, 1], continued linearly.
void linear_ramp(DiscreteFunction1D<Vec3f>& ramp, const Vec3f& colour) {
  ramp.x_min = 0.0;
  ramp.x_max = 1.0;
  ramp.width = 1.0;
  ramp.samples = {Vec3f{{0, 0, 0}}, colour};
  ramp.low_slope = colour;
  ramp.high_slope = colour;
}

}  // namespace

RenderScene::RenderScene(const std::string& frame_path, const SceneSettings& s) : settings(s) {
  frame = std::make_shared<SimulationCacheFrame>(frame_path, 0u);
  if (!frame->read_index()) throw IOException("Cannot read the frame file " + quote_path(frame_path), kSource, __LINE__);
  if (!frame->has_channel("density"))
    throw IOException("The frame file has no density channel: " + quote_path(frame_path), kSource, __LINE__);
  const AABBoxT<int, 3> bounds = frame->voxel_bounds();
  const double h = frame->voxel_size();

  volume = std::make_shared<ShadedVolume>();
  ShadedVolume& v = *volume;
  v.frame_owner = frame;
  v.frame_set = frame.get();
  // World = (voxel + lower corner) * voxel size.
  for (int a = 0; a < 3; ++a) {
    v.world_to_voxel.col[a] = Vec3d{{0, 0, 0}};
    v.world_to_voxel.col[a][a] = 1.0 / h;
    v.world_to_voxel.translation()[a] = -double(bounds.min[a]);
  }

  SmokeShader& smoke = v.smoke_shader;
  v.has_smoke = smoke.primary_channel.assign(frame->field("density"), 0);
  linear_curve(smoke.curve);
  linear_ramp(smoke.color_ramp, Vec3f{{s.albedo, s.albedo, s.albedo}});
  smoke.density_scale = s.density_scale;

  if (s.fire && frame->has_channel("temperature")) {
    FireShader& fire = v.fire_shader;
    v.has_fire = fire.primary_channel.assign(frame->field("temperature"), 0);
    linear_curve(fire.curve);
    blackbody_ramp(fire.color_ramp, Vec3f{{1, 1, 1}}, 256, 800.0, 2600.0, 1.0, 0.0);
    const Vec3f top = fire.color_ramp.samples.back();
    const float peak = std::max({top[0], top[1], top[2]});
    if (peak > 0.0f)
      for (Vec3f& c : fire.color_ramp.samples) c *= s.fire_brightness / peak;
    fire.color_ramp.low_slope = fire.color_ramp.high_slope = Vec3f{{0, 0, 0}};
    fire.density_scale = 0.3f;
    fire.smoke_consumption = 0.0f;  // the flame glows inside the smoke
  }
  v.renderable = v.has_smoke || v.has_fire;
  v.prepare(false, s.extinction, kLengthUnit, 24.0, 0.0);

  renderer.volumes = {volume};
  renderer.left_handed = false;
  renderer.adaptive_steps = s.adaptive_steps;
  Vec3d lo, hi;
  for (int a = 0; a < 3; ++a) {
    lo[a] = double(bounds.min[a]) * h;
    hi[a] = double(bounds.max[a]) * h;
  }
  const Vec3d centre = (lo + hi) * 0.5;
  const double diagonal = length(hi - lo);
  const Vec3d camera = s.camera_given ? s.camera : centre + Vec3d{{0.0, 0.2 * diagonal, 1.25 * diagonal}};
  const Vec3d target = s.camera_given ? s.target : centre;
  renderer.camera_position = camera;
  renderer.view_direction = target - camera;
  renderer.camera_up = Vec3d{{0, 1, 0}};
  renderer.set_perspective(unsigned(s.width), unsigned(s.height), 1.0, s.fov);
  renderer.update_flags();

  light = std::make_unique<DirectionalLight>(renderer, s.toward_light, s.light_colour, s.shadows);
}

bool RenderScene::illuminate(const IlluminationProgress& progress) {
  ShadedVolume& v = *volume;
  if (settings.multiple) {
    auto ms = std::make_shared<MultipleScattering>(settings.mode == 2 ? 2 : 1, settings.sweeps, 1, settings.directions,
                                                   std::max(settings.resolution, 0.001),
                                                   v.extinction_scale / kLengthUnit, 1.0, 1.0, kLengthUnit);
    illumination = ms;
  } else {
    illumination = std::make_shared<SingleScattering>(settings.mode, std::max(settings.resolution, 0.001),
                                                      std::clamp(settings.anisotropy, -0.9999, 0.9999));
  }
  v.smoke_shader.illumination = illumination;
  return illumination->init(*light, v, progress);
}

RGBA8Image RenderScene::render() {
  RGBA8Image image;
  image.width = settings.width;
  image.height = settings.height;
  image.pixels.assign(size_t(image.width) * size_t(image.height) * 4, 0);
  PixelImage target{image.width * 4, image.width, image.height, image.pixels.data()};
  renderer.rayCasting(target, PixelRect{0, 0, image.width, image.height}, nullptr, light.get());
  return image;
}

}  // namespace vlx
