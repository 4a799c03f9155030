#include "tools/render/render_scene.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Core/rendering/multiple_scattering.h"
#include "Core/rendering/single_scattering.h"
#include "Core/rendering/view_geometry.h"
#include "Core/simulation/active_box.h"
#include "Core/util/exception.h"
#include "Core/util/string_util.h"

namespace vlx {
namespace {

constexpr const char* kSource = "tools/render/render_scene";
// The length unit of extinction and of the propagation step of multiple
// scattering in world units, as the final render passes it.
constexpr double kLengthUnit = 0.01;

bool finite_within(const Vec3d& v, double limit) {
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(v[a]) || std::fabs(v[a]) > limit) return false;
  return true;
}

// The camera distance from the box's centre along `back` (unit, from the
// centre toward the camera) at which every corner of the box lies inside the
// image, with a margin.
double framing_distance(const Vec3d& lo, const Vec3d& hi, const Vec3d& back, const Vec3d& up, double fov_degrees,
                        double aspect) {
  const Vec3d forward = -back;
  const Vec3d right = cross(forward, view_up_vector(forward, up));
  const Vec3d r = right / length(right);
  const Vec3d u = cross(r, forward);
  const double tan_v = 0.92 * std::tan(fov_degrees * 3.141592653589793 / 360.0);
  const double tan_h = tan_v * aspect;
  const Vec3d centre = (lo + hi) * 0.5;
  double d = 0.0;
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3d p{{corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1], corner & 4 ? hi[2] : lo[2]}};
    const Vec3d c = p - centre;
    const double along = dot(c, back);
    d = std::max({d, along + std::fabs(dot(c, r)) / tan_h, along + std::fabs(dot(c, u)) / tan_v});
  }
  return d;
}

// How far skipped matter may move a pixel, in linear light: a tenth of the
// step from black to the first 8-bit sRGB level (1 / (255 x 12.92)).
constexpr double kSkippedLightTolerance = 0.1 / (255.0 * 12.92);

// The shaded colour and density below which the matter of a voxel counts
// as invisible for the empty-space grid. A ray crosses at most the box's
// diagonal D; matter of shaded density and colour below t along all of it
// adds at most t x e x D x B of light (e the extinction per world unit, B
// the brightest light a sample gets) and takes at most t x e x D of the
// light behind it (a picture's channels are at most 1 after the highlight
// compression). The bound keeps the sum within kSkippedLightTolerance.
float visibility_threshold_for(const SceneSettings& s, double extinction_scale, const AABBoxT<int, 3>& bounds,
                               double h) {
  if (bounds.empty()) return 0.0f;
  double sum = 0.0;
  for (int a = 0; a < 3; ++a) sum += std::pow(double(bounds.max[a]) - double(bounds.min[a]) + 1.0, 2.0);
  const double diagonal = h * std::sqrt(sum);
  const double g = std::min(std::fabs(std::clamp(s.anisotropy, -0.9999, 0.9999)), 0.9999);
  double light = double(std::max({s.light_colour[0], s.light_colour[1], s.light_colour[2], 0.0f}));
  // The phase function at its peak; multiple scattering adds up to one
  // further order of light per sweep.
  light *= s.multiple ? double(std::max(s.sweeps, 0) + 1) : (1.0 + g) / (1.0 - g);
  const double reach = extinction_scale * diagonal * (light + 1.0);
  if (!(reach > 0.0) || !std::isfinite(reach)) return 0.0f;
  return float(kSkippedLightTolerance / reach);
}

}  // namespace

AABBox3d density_box(SimulationCacheFrame& frame) {
  AABBox3d world;
  MField density = frame.field("density");
  if (!density.has_data()) return world;
  const AABBox3i cells = find_active_box(density, kFramedDensity);
  if (cells.empty()) return world;
  const AABBox3i bounds = frame.voxel_bounds();
  const double h = frame.voxel_size();
  for (int a = 0; a < 3; ++a) {
    world.min[a] = double(cells.min[a] + bounds.min[a] - 1) * h;
    world.max[a] = double(cells.max[a] + bounds.min[a] + 1) * h;
  }
  return world;
}

std::string view_problem(const SceneSettings& s) {
  if (s.camera_given) {
    if (!finite_within(s.camera, kSceneCoordinateLimit) || !finite_within(s.target, kSceneCoordinateLimit))
      return "the camera and its target need finite coordinates of at most 1e6";
    if (!(length(s.target - s.camera) > 1e-9 * std::max(1.0, length(s.camera))))
      return "the camera is at its target: it looks nowhere";
  }
  if (!finite_within(s.toward_light, kSceneCoordinateLimit) || !(length(s.toward_light) > 0.0))
    return "the light needs a direction of finite coordinates of at most 1e6, not all 0";
  if (!(s.fov > 0.0 && s.fov < 180.0)) return "the field of view must lie between 0 and 180 degrees";
  if (s.width < 1 || s.height < 1) return "the image needs at least one pixel";
  return std::string();
}

namespace {

// The frame file at `path`, opened once (every channel is read through that
// one open file, never waiting on a pipe or a device).
std::shared_ptr<SimulationCacheFrame> opened_frame(const std::string& path) {
  int error = 0;
  std::shared_ptr<SimulationCacheFrame> frame = SimulationCacheFrame::open_once(path, 0u, error);
  if (!frame)
    throw IOException("Cannot read the frame file " + shell_quote(path) + ": " +
                          (error == EINVAL ? std::string("it is no regular file") : std::strerror(error)),
                      kSource, __LINE__);
  return frame;
}

}  // namespace

RenderScene::RenderScene(const std::string& frame_path, const SceneSettings& s) : RenderScene(opened_frame(frame_path), s) {}

RenderScene::RenderScene(std::shared_ptr<SimulationCacheFrame> frame_file, const SceneSettings& s)
    : settings(s), frame(std::move(frame_file)) {
  const std::string problem = view_problem(s);
  if (!problem.empty()) throw std::invalid_argument(problem);
  const std::string frame_path = frame->file_path();
  if (!frame->read_index()) throw IOException("Cannot read the frame file " + shell_quote(frame_path), kSource, __LINE__);
  if (!frame->has_channel("density"))
    throw IOException("The frame file has no density channel: " + shell_quote(frame_path), kSource, __LINE__);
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
  apply_container_shading(v, *frame, s.shading);
  v.visibility_threshold = visibility_threshold_for(s, s.extinction * kLengthUnit, bounds, h);
  v.prepare(false, s.extinction, kLengthUnit, 24.0, 0.0);

  renderer.volumes = {volume};
  renderer.left_handed = false;
  renderer.adaptive_steps = s.adaptive_steps;
  renderer.highlight_knee = s.highlight_knee;
  Vec3d lo, hi;
  for (int a = 0; a < 3; ++a) {
    lo[a] = double(bounds.min[a]) * h;
    hi[a] = double(bounds.max[a]) * h;
  }
  const Vec3d up{{0, 1, 0}};
  Vec3d camera = s.camera, target = s.target;
  if (!s.camera_given) {
    AABBox3d framed = s.framed ? *s.framed : density_box(*frame);
    if (framed.empty()) framed = AABBox3d(lo, hi);
    const Vec3d centre = (framed.min + framed.max) * 0.5;
    const Vec3d back = Vec3d{{0.0, 0.25, 1.0}} / length(Vec3d{{0.0, 0.25, 1.0}});
    camera = centre + back * framing_distance(framed.min, framed.max, back, up, s.fov,
                                              double(s.width) / double(s.height));
    target = centre;
  }
  renderer.camera_position = camera;
  renderer.view_direction = target - camera;
  renderer.camera_up = up;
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
  light->precompute_shadows();
  return illumination->init(*light, v, progress);
}

RGBA8Image RenderScene::render(const std::atomic<bool>* stop) {
  RGBA8Image image;
  image.width = settings.width;
  image.height = settings.height;
  image.pixels.assign(size_t(image.width) * size_t(image.height) * 4, 0);
  render_into(PixelImage{image.width * 4, image.width, image.height, image.pixels.data()}, stop);
  return image;
}

void RenderScene::render_into(const PixelImage& image, const std::atomic<bool>* stop) {
  renderer.rayCasting(image, PixelRect{0, 0, image.width, image.height}, stop, light.get());
}

}  // namespace vlx
