#pragma once
// One cached frame rendered as the host would: a shaded volume of its
// density (smoke) and temperature (fire) channels, one self-shadowing
// directional light, single or multiple scattering, and the ray caster's
// image of a perspective camera.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Core/io/simulation_cache_frame.h"
#include "Core/rendering/container_shading.h"
#include "Core/rendering/directional_light.h"
#include "Core/rendering/renderer.h"
#include "Core/rendering/shaded_volume.h"
#include "Core/rendering/volume_illumination.h"
#include "tools/render/png_io.h"

namespace vlx {

struct SceneSettings {
  int width = 640;
  int height = 480;
  // The camera, in the frame's world units (those of its voxel size); without
  // one it looks at the centre of `framed` from the front and a little from
  // above, from as close as shows the whole of it.
  bool camera_given = false;
  Vec3d camera{{0, 0, 0}};
  Vec3d target{{0, 0, 0}};
  double fov = 40.0;  // vertical, degrees
  // The world box that a camera not given frames; without one, the box of
  // the frame's density (density_box), or the frame's whole box when no
  // cell holds density.
  std::optional<AABBox3d> framed;
  // Direction toward the light: from the upper right, a little in front,
  // so that the side of the smoke away from it lies in its own shadow.
  Vec3d toward_light{{0.8, 0.7, 0.35}};
  Vec3f light_colour{{1, 1, 1}};
  bool shadows = true;
  // The extinction factor: extinction per 100 world units at shaded density
  // 1. The default, 1 per world unit, is what the final render gives a
  // container's frame.
  double extinction = 100.0;
  // Linear colour above which each channel of the picture is compressed
  // toward 1 instead of clipping (compress_highlights): a new container's
  // fire is many times brighter than its lit smoke, and a clamp at 1 shows
  // its core as one flat colour. Below it, the smoke keeps its values.
  float highlight_knee = 0.3f;
  // Channels, curves, colours and scales of the smoke and the fire: those of
  // a new container.
  ContainerShading shading;
  int mode = 1;  // 1 trilinear grid, 2 cubic grid, 3 direct
  double resolution = 1.0;
  double anisotropy = 0.0;
  bool multiple = false;
  int sweeps = 6;
  int directions = 2;
  bool adaptive_steps = true;
};

// Density above which a cell counts as part of the plume that a camera not
// given frames.
inline constexpr float kFramedDensity = 0.01f;

// The world box of the cells of `frame` whose density exceeds kFramedDensity,
// a voxel wider on every side; empty when no cell does (or the frame holds no
// density).
AABBox3d density_box(SimulationCacheFrame& frame);

// Largest camera, target and light coordinate the scene accepts: farther
// than this, the renderer's steps lose their precision.
inline constexpr double kSceneCoordinateLimit = 1e6;

// What makes a view unusable ("the camera is at its target"), or "" when it
// can be rendered.
std::string view_problem(const SceneSettings& settings);

class RenderScene {
 public:
  // Binds the frame file; raises vlx::IOException when it cannot be read or
  // holds no density, std::invalid_argument for an unusable view.
  RenderScene(const std::string& frame_path, const SceneSettings& settings);
  // The same for a frame file given as the frame that reads it (one kept in
  // a held folder, read relative to its descriptor).
  RenderScene(std::shared_ptr<SimulationCacheFrame> frame_file, const SceneSettings& settings);
  RenderScene(const RenderScene&) = delete;
  RenderScene& operator=(const RenderScene&) = delete;

  // Precomputes the light's shadows and the illumination; `progress` as
  // for VolumeIllumination.
  bool illuminate(const IlluminationProgress& progress = [](int, int, int, int) { return false; });
  // Renders the image (illuminate first). A `stop` that turns true cuts the
  // rays short (within a row); the image is then incomplete.
  RGBA8Image render(const std::atomic<bool>* stop = nullptr);
  // The same into an image of the settings' size that the caller holds.
  void render_into(const PixelImage& image, const std::atomic<bool>* stop = nullptr);
  // Whether the last image was rendered whole (no row skipped for a stop).
  bool last_image_whole() const { return renderer.last_rows_skipped() == 0; }

  SceneSettings settings;
  std::shared_ptr<SimulationCacheFrame> frame;
  std::shared_ptr<ShadedVolume> volume;
  Renderer renderer;
  std::unique_ptr<DirectionalLight> light;
  std::shared_ptr<VolumeIllumination> illumination;
};

}  // namespace vlx
