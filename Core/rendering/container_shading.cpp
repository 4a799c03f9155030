/*
 * Turns a container's shading settings into what the shaders of a volume read: spline curves,
 * 256-entry colour tables, scales and march steps. Each shader is filled only after its channel
 * has bound to a grid with data, so has_smoke and has_fire tell whether the curve and table beside
 * them belong to these settings.
 */
#include "Core/rendering/container_shading.h"

#include <algorithm>
#include <cmath>

#include "Core/rendering/transfer_tables.h"

namespace vlx {
namespace {

constexpr int kColourTableSamples = 256;

void set_curve(RationalSpline& curve, const std::vector<ShadingKnot>& knots) {
  curve = RationalSpline();
  for (const ShadingKnot& k : knots) curve.add_knot(k.x, k.y, 0, 0);
  curve.update();
}

}  // namespace

void smoke_colour_table(const ContainerShading& s, DiscreteFunction1D<Vec3f>& out) {
  const float f = float(double(std::max(s.smoke_colour_factor, 0.0f)) * double(s.smoke_scale));
  out.x_min = 0.0;
  out.x_max = 1.0;
  out.width = 1.0;
  out.low_slope = out.high_slope = Vec3f{{0, 0, 0}};
  out.samples.resize(kColourTableSamples);
  for (int i = 0; i < kColourTableSamples; ++i) {
    // Dividing by 255 puts the first sample at exactly 0 and the last at exactly 1; with the
    // default scale 15 and factor 1 the last entry is 15 times the smoke colour.
    const float x = float(i) / float(kColourTableSamples - 1);
    out.samples[size_t(i)] = s.smoke_colour * (x * f);
  }
}

void fire_colour_table(const ContainerShading& s, DiscreteFunction1D<Vec3f>& out) {
  const double low = s.blackbody_low;
  const double high = s.blackbody_high > low ? s.blackbody_high : low;
  const float q = float(s.blackbody_brightness_divisor);
  // The zero test is on the float value, so a divisor too small for a float also takes the large
  // finite scale instead of an infinite one.
  const double scale = q != 0.0f ? 1.0 / double(q) : 4503599627370496.0;
  blackbody_ramp(out, s.blackbody_tint, kColourTableSamples, low, high, scale,
                 std::exp(-s.blackbody_physical_exponent));
  out.low_slope = out.high_slope = Vec3f{{0, 0, 0}};
}

void apply_container_shading(ShadedVolume& v, FieldSet& frame, const ContainerShading& s) {
  SmokeShader& smoke = v.smoke_shader;
  v.has_smoke = !s.smoke_channel.empty() && smoke.primary_channel.assign(frame.field(s.smoke_channel), s.interpolation);
  if (v.has_smoke) {
    set_curve(smoke.curve, s.smoke_curve);
    smoke.density_scale = s.smoke_scale;
    smoke_colour_table(s, smoke.color_ramp);
  }
  FireShader& fire = v.fire_shader;
  v.has_fire = !s.fire_channel.empty() && fire.primary_channel.assign(frame.field(s.fire_channel), s.interpolation);
  if (v.has_fire) {
    set_curve(fire.curve, s.fire_curve);
    fire_colour_table(s, fire.color_ramp);
    fire.density_scale = s.fire_scale;
    const float x = std::max(0.0f, s.fire_smoke_mask);
    // A mask of 2 gives 0.5; zero or negative masks give a huge finite factor, avoiding the
    // division by zero.
    fire.smoke_consumption = x > 0.0f ? 1.0f / x : 4503599627370496.0f;
  }
  v.renderable = v.has_smoke || v.has_fire;
  v.camera_step = std::clamp(s.camera_step, 0.001, 1.0);
  v.shadow_step = std::clamp(s.shadow_step, 0.001, 1.0);
}

}  // namespace vlx
