#pragma once
// The shading of a fluid container's volume: which frame channels show as
// smoke and as fire, their transfer curves, colour tables and density
// scales, the fire's removal of smoke and the march steps. The defaults are
// those of a new container; apply_container_shading binds them to a shaded
// volume the way the final render does, so every renderer that shows a
// cached frame "as the container renders it" shares one mapping.
//
// Colour tables, as the container samples its colour settings: the smoke
// colour at shaded value x is gradient(x) * x * smoke_scale * colour factor
// (256 samples over [0, 1]); the fire colour is the black-body ramp of
// blackbody_low to blackbody_high kelvin (256 samples), tinted, with the
// brightness factor 1 / blackbody_brightness_divisor and the physical blend
// exp(-blackbody_physical_exponent).
#include <string>
#include <vector>

#include "Core/io/simulation_cache_frame.h"
#include "Core/math/rational_spline.h"
#include "Core/math/vector.h"
#include "Core/rendering/shaded_volume.h"

namespace vlx {

struct ShadingKnot {
  float x, y;
};

struct ContainerShading {
  // Channel names; empty for none.
  std::string smoke_channel = "density";
  std::string fire_channel = "temperature";
  // Knots of the transfer curves (both knot modes 0).
  std::vector<ShadingKnot> smoke_curve{{0.0f, 0.0f}, {1.0f, 1.0f}};
  std::vector<ShadingKnot> fire_curve{{0.0f, 0.0f}, {0.16f, 1.0f}, {1.0f, 0.0f}};
  // The smoke colour (a gradient of one colour), its density and colour
  // factor and a further colour factor (negative counts as 0).
  Vec3f smoke_colour{{0.5f, 0.47f, 0.44f}};
  float smoke_scale = 15.0f;
  float smoke_colour_factor = 1.0f;
  // The fire's density scale and its black-body colours.
  float fire_scale = 2.0f;
  double blackbody_low = 600.0;
  double blackbody_high = 2200.0;
  double blackbody_brightness_divisor = 1.0;
  double blackbody_physical_exponent = 5.0;
  Vec3f blackbody_tint{{1.0f, 1.0f, 1.0f}};
  // How strongly fire removes smoke (1 / this scales the removal; 0 removes
  // all smoke where there is fire).
  float fire_smoke_mask = 1.0f;
  // Channel interpolation: 0 trilinear, 1 cubic B-spline, 2 monotone cubic.
  int interpolation = 1;
  // Camera and shadow ray steps in voxels.
  double camera_step = 0.5;
  double shadow_step = 0.5;
};

// Fills the shaders of `volume` from `frame` (bound as the volume's frame)
// and `shading`: channels, curves, colour tables, scales and steps; sets
// has_smoke and has_fire by whether the channels hold data. The volume is
// prepared afterwards (ShadedVolume::prepare).
void apply_container_shading(ShadedVolume& volume, FieldSet& frame, const ContainerShading& shading);

// The two colour tables alone (256 samples over [0, 1] each).
void smoke_colour_table(const ContainerShading& shading, DiscreteFunction1D<Vec3f>& out);
void fire_colour_table(const ContainerShading& shading, DiscreteFunction1D<Vec3f>& out);

}  // namespace vlx
