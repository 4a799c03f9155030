#pragma once
// One cached frame rendered as the host would: a shaded volume of its
// density (smoke) and temperature (fire) channels, one self-shadowing
// directional light, single or multiple scattering, and the ray caster's
// image of a perspective camera.
#include <memory>
#include <string>

#include "Core/io/simulation_cache_frame.h"
#include "Core/rendering/directional_light.h"
#include "Core/rendering/renderer.h"
#include "Core/rendering/shaded_volume.h"
#include "Core/rendering/volume_illumination.h"
#include "tools/render/png_io.h"

namespace vlx {

struct SceneSettings {
  int width = 640;
  int height = 480;
  // The camera; without one it looks at the box's centre from the front,
  // a little from above.
  bool camera_given = false;
  Vec3d camera{{0, 0, 0}};
  Vec3d target{{0, 0, 0}};
  double fov = 40.0;  // vertical, degrees
  Vec3d toward_light{{-1.0, 0.5, -0.25}};
  Vec3f light_colour{{1, 1, 1}};
  bool shadows = true;
  // The host's extinction factor: extinction per 100 scene units (one
  // metre at the host's centimetres) at shaded density 1.
  double extinction = 10.0;
  float albedo = 0.9f;       // smoke colour at density 1
  float density_scale = 1.0f;
  bool fire = true;
  float fire_brightness = 4.0f;
  int mode = 1;  // 1 trilinear grid, 2 cubic grid, 3 direct
  double resolution = 1.0;
  double anisotropy = 0.0;
  bool multiple = false;
  int sweeps = 6;
  int directions = 2;
  bool adaptive_steps = true;
};

class RenderScene {
 public:
  // Binds the frame file; raises vlx::IOException when it cannot be read or
  // holds no density.
  RenderScene(const std::string& frame_path, const SceneSettings& settings);
  RenderScene(const RenderScene&) = delete;
  RenderScene& operator=(const RenderScene&) = delete;

  // Precomputes the illumination; `progress` as for VolumeIllumination.
  bool illuminate(const IlluminationProgress& progress = [](int, int, int, int) { return false; });
  // Renders the image (illuminate first).
  RGBA8Image render();

  SceneSettings settings;
  std::shared_ptr<SimulationCacheFrame> frame;
  std::shared_ptr<ShadedVolume> volume;
  Renderer renderer;
  std::unique_ptr<DirectionalLight> light;
  std::shared_ptr<VolumeIllumination> illumination;
};

}  // namespace vlx
