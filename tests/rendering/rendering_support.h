#pragma once
// Shared fixtures of the rendering tests: frames held in memory, volumes
// shaded with straight-line curves (so that references need no spline), and
// independent reference computations: a trilinear sampler of its own and a
// brute-force integral of the volume-rendering equation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/simulation/simulation_module.h"
#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/rendering/renderer.h"
#include "Core/rendering/shaded_volume.h"

namespace rtest {

using vlx::Vec3d;
using vlx::Vec3f;
using vlx::Vec3i;

// A frame of channels in memory.
class MemoryFrame : public vlx::FieldSet {
 public:
  std::map<std::string, vlx::MField> channels;
  vlx::AABBoxT<int, 3> bounds;
  double duration = 1.0 / 24.0;

  vlx::MField field(const std::string& name) override {
    auto it = channels.find(name);
    return it == channels.end() ? vlx::MField() : it->second;
  }
  double voxel_size() override { return 1.0; }
  vlx::AABBoxT<int, 3> voxel_bounds() override { return bounds; }
  double time() override { return 0.0; }
  double frame_duration() override { return duration; }
  vlx::FrameTime frame_time() override { return vlx::FrameTime(); }

  // Adds a channel of dims n filled by f(x, y, z); the bounds grow to hold it.
  void add(const std::string& name, const Vec3i& n, const std::function<float(int, int, int)>& f) {
    auto g = std::make_shared<vlx::FieldT<float>>(n[0], n[1], n[2]);
    for (int z = 0; z < n[2]; ++z)
      for (int y = 0; y < n[1]; ++y)
        for (int x = 0; x < n[0]; ++x) (*g)(x, y, z) = f(x, y, z);
    channels[name] = vlx::MField(g);
    bounds.expand(vlx::AABBoxT<int, 3>(Vec3i{{0, 0, 0}}, Vec3i{{n[0] - 1, n[1] - 1, n[2] - 1}}));
  }
};

// The identity on [0, 1], constant beyond.
inline void linear_curve(vlx::RationalSpline& s, float y0 = 0.0f, float y1 = 1.0f) {
  s = vlx::RationalSpline();
  s.add_knot(0.0f, y0, 0, 0);
  s.add_knot(1.0f, y1, 0, 0);
  s.update();
}

// x -> colour * x on [0, 1], continued with the same slope.
inline void linear_ramp(vlx::DiscreteFunction1D<Vec3f>& ramp, const Vec3f& colour) {
  ramp.x_min = 0.0;
  ramp.x_max = 1.0;
  ramp.width = 1.0;
  ramp.samples = {Vec3f{{0, 0, 0}}, colour};
  ramp.low_slope = ramp.high_slope = colour;
}

// A constant colour over every argument.
inline void constant_ramp(vlx::DiscreteFunction1D<Vec3f>& ramp, const Vec3f& colour) {
  ramp.x_min = 0.0;
  ramp.x_max = 1.0;
  ramp.width = 1.0;
  ramp.samples = {colour, colour};
  ramp.low_slope = ramp.high_slope = Vec3f{{0, 0, 0}};
}

// A volume over a memory frame: smoke of the frame's "density" channel with
// shaded density = density_scale * density and colour albedo * density,
// world = voxel * voxel_size; extinction per world unit e (extinction_scale).
struct TestVolume {
  std::shared_ptr<MemoryFrame> frame = std::make_shared<MemoryFrame>();
  std::shared_ptr<vlx::ShadedVolume> volume = std::make_shared<vlx::ShadedVolume>();
  double voxel_size = 0.1;
  double extinction = 1.0;
  float albedo = 1.0f;
  float density_scale = 1.0f;

  void prepare() {
    vlx::ShadedVolume& v = *volume;
    v.frame_owner = frame;
    v.frame_set = frame.get();
    for (int a = 0; a < 3; ++a) {
      v.world_to_voxel.col[a] = Vec3d{{0, 0, 0}};
      v.world_to_voxel.col[a][a] = 1.0 / voxel_size;
    }
    v.has_smoke = v.smoke_shader.primary_channel.assign(frame->field("density"), 0);
    linear_curve(v.smoke_shader.curve);
    linear_ramp(v.smoke_shader.color_ramp, Vec3f{{albedo, albedo, albedo}});
    v.smoke_shader.density_scale = density_scale;
    v.renderable = v.has_smoke || v.has_fire;
    v.prepare(false, extinction, 1.0, 24.0, 0.0);
  }
};

// Trilinear read of a grid in its index space, 0 outside (written here
// independently of the library's samplers).
inline double reference_trilinear(const vlx::FieldT<float>& g, double x, double y, double z) {
  const int n[3] = {g.nx(), g.ny(), g.nz()};
  const double p[3] = {x, y, z};
  for (int a = 0; a < 3; ++a)
    if (p[a] < 0.0 || p[a] > n[a] - 1) return 0.0;
  int i[3];
  double f[3];
  for (int a = 0; a < 3; ++a) {
    i[a] = std::min(int(std::floor(p[a])), std::max(n[a] - 2, 0));
    f[a] = p[a] - i[a];
  }
  double sum = 0.0;
  for (int c = 0; c < 8; ++c) {
    double w = 1.0;
    int q[3];
    for (int a = 0; a < 3; ++a) {
      const int bit = (c >> a) & 1;
      q[a] = std::min(i[a] + bit, n[a] - 1);
      w *= bit ? f[a] : 1.0 - f[a];
    }
    sum += w * double(g(q[0], q[1], q[2]));
  }
  return sum;
}

// Entry and exit of a ray with an axis-aligned box, (false when missed).
inline bool reference_box_hit(const Vec3d& o, const Vec3d& d, const Vec3d& lo, const Vec3d& hi, double& t0,
                              double& t1) {
  t0 = 0.0;
  t1 = std::numeric_limits<double>::max();
  for (int a = 0; a < 3; ++a) {
    if (d[a] == 0.0) {
      if (o[a] < lo[a] || o[a] > hi[a]) return false;
      continue;
    }
    double u = (lo[a] - o[a]) / d[a], v = (hi[a] - o[a]) / d[a];
    if (u > v) std::swap(u, v);
    t0 = std::max(t0, u);
    t1 = std::min(t1, v);
  }
  return t1 > t0;
}

// The single-scattering radiance of a camera ray through a density grid
// (world = voxel * h), by midpoint sums of `steps` steps: extinction
// sigma = e * s * rho, emitted light e * albedo * rho times the light's
// transmittance toward `toward_light` (its own midpoint sum), as the
// renderer's smoke with linear curves sees it.
inline double reference_radiance(const vlx::FieldT<float>& rho, double h, double e, double s, double albedo,
                                 const Vec3d& origin, const Vec3d& dir, const Vec3d& toward_light, int steps,
                                 double* transmittance = nullptr) {
  const Vec3d lo{{0, 0, 0}}, hi{{(rho.nx() - 1) * h, (rho.ny() - 1) * h, (rho.nz() - 1) * h}};
  double t0, t1;
  if (transmittance) *transmittance = 1.0;
  if (!reference_box_hit(origin, dir, lo, hi, t0, t1)) return 0.0;
  auto density = [&](const Vec3d& w) { return reference_trilinear(rho, w[0] / h, w[1] / h, w[2] / h); };
  auto light_at = [&](const Vec3d& w) {
    double a0, a1;
    if (!reference_box_hit(w, toward_light, lo, hi, a0, a1)) return 1.0;
    const int n = std::max(50, steps / 4);
    const double dt = (a1 - a0) / n;
    double depth = 0.0;
    for (int k = 0; k < n; ++k) depth += density(w + toward_light * (a0 + (k + 0.5) * dt)) * dt;
    return std::exp(-e * s * depth);
  };
  const double dt = (t1 - t0) / steps;
  double T = 1.0, L = 0.0;
  for (int k = 0; k < steps; ++k) {
    const Vec3d w = origin + dir * (t0 + (k + 0.5) * dt);
    const double r = density(w);
    const double step_t = std::exp(-e * s * r * dt);
    if (r > 0.0) L += T * albedo * r / (s * r) * (1.0 - step_t) * light_at(w);
    T *= step_t;
  }
  if (transmittance) *transmittance = T;
  return L;
}

}  // namespace rtest
