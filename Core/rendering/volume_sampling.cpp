// Sampling of a prepared shaded volume: ray clipping and empty-space
// trimming, motion and noise displacement, extinction and full shading.
// Everything here only reads the volume; many render threads call it at once.
#include <algorithm>
#include <cmath>

#include "Core/math/field_sampling.h"
#include "Core/rendering/lighting.h"
#include "Core/rendering/renderer.h"
#include "Core/rendering/shaded_volume.h"
#include "Core/rendering/volume_illumination.h"

namespace vlx {
namespace {

inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

inline bool finite3(const Vec3d& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Parameters beyond this many steps of their own rounding unit cannot be
// marched: a step no longer moves them (a camera or light placed absurdly far).
constexpr double kMarchablePrecision = 1e-12;

// The most steps the empty-space skip takes over one ray; a skip of this
// length crosses a box of a million voxels.
constexpr long kMaxSkipSteps = 1L << 22;

// The answer of a scene without lights, for contexts that carry none.
NoLighting g_no_lighting;

// The position a shader samples for p: p itself, without the call, when
// neither motion (a time s with the velocity bound) nor noise moves it.
inline Vec3d shader_position(const ShadedVolume& v, const Vec3d& p, const DisplacementNoise& noise, double s) {
  const bool moves = s != 0.0 && v.velocity_u && v.velocity_v && v.velocity_w;
  if (!moves && noise.amplitude == 0.0f) return p;
  return v.displaced_position(p, noise, s);
}

}  // namespace

bool clip_ray_to_box(const AABBoxT<double, 3>& box, Ray& ray) {
  if (box.empty()) return false;
  for (int a = 0; a < 3; ++a) {
    const double o = ray.origin[a], d = ray.direction[a];
    if (d == 0.0) {
      if (o < box.min[a] || o > box.max[a]) return false;
      continue;
    }
    const double t1 = (box.min[a] - o) / d, t2 = (box.max[a] - o) / d;
    ray.start = std::max(ray.start, std::min(t1, t2));
    ray.end = std::min(ray.end, std::max(t1, t2));
    if (ray.start > ray.end) return false;
  }
  return true;
}

bool ShadedVolume::clip_ray(Ray& ray, double& remaining) const {
  ray.origin = world_to_voxel.apply(ray.origin);
  ray.direction = world_to_voxel.linear(ray.direction);
  remaining = 0.0;
  // A ray that is not finite (from a degenerate camera or light) meets
  // nothing, instead of being marched over an endless range.
  if (!finite3(ray.origin) || !finite3(ray.direction) || !(length(ray.direction) > 0.0)) return false;
  if (!clip_ray_to_box(voxel_box, ray)) return false;
  if (!(ray.end > ray.start) || !std::isfinite(ray.start) || !std::isfinite(ray.end)) return false;
  if (ray.end - ray.start < kMarchablePrecision * std::max(std::fabs(ray.start), std::fabs(ray.end))) return false;
  remaining = trim_ray(ray);
  return remaining > 0.0;
}

double ShadedVolume::trim_ray(Ray& ray) const {
  advance_past_empty_space(ray);
  if (ray.start < ray.end) {
    Ray back{ray.origin + ray.direction * ray.end, -ray.direction, 0.0, ray.end - ray.start};
    advance_past_empty_space(back);
    ray.end = std::max(ray.start, ray.end - back.start);
  }
  return ray.end > ray.start ? ray.end - ray.start : 0.0;
}

void ShadedVolume::advance_past_empty_space(Ray& ray) const {
  if (!distance_field) return;
  const FieldT<float>& d = *distance_field;
  auto distance_at = [&](double t) {
    const Vec3d p = ray.origin + ray.direction * t;
    return sample_clamped(d, float(p[0]), float(p[1]), float(p[2]));
  };
  // Every step moves t (or the walk ends), and the steps are counted, so the
  // walk ends on every ray.
  double t = ray.start;
  long steps = 0;
  while (t < ray.end && ++steps < kMaxSkipSteps) {
    float D = distance_at(t);
    if (D >= 0.001f) {
      const double next = t + std::max(0.5 * double(D), 0.5) * voxel_size;
      if (!(next > t)) break;
      t = next;
      continue;
    }
    if (D < 0.0f) {
      // Inside the lowered occupied region: step back until outside it.
      while (D < 0.0f && ray.start < t && ++steps < kMaxSkipSteps) {
        const double back = t + std::min(double(D), -0.25) * voxel_size;
        if (!(back < t)) break;
        t = back;
        D = distance_at(t);
      }
    }
    break;
  }
  ray.start = std::max(ray.start, std::min(ray.end, t));
}

Vec3f fractal_noise_gradient(const DisplacementNoise& n, const Vec3f& c) {
  Vec3f G{{0, 0, 0}};
  if (n.noise.tile().empty()) return G;
  float a = n.amplitude;
  Vec3f x = (c + n.offset) * n.frequency;
  G = n.noise.gradient(x[0], x[1], x[2]) * a;
  const float whole = std::trunc(n.octaves);
  for (int k = 2; float(k) <= whole; ++k) {
    x *= 2.0f;
    a *= n.persistence;
    G += n.noise.gradient(x[0], x[1], x[2]) * a;
  }
  const float part = n.octaves - whole;
  if (part > 0.0f) {
    x *= 2.0f;
    G += n.noise.gradient(x[0], x[1], x[2]) * (a * n.persistence * part);
  }
  return G;
}

Vec3d ShadedVolume::noise_displacement(const Vec3d& p, const DisplacementNoise& noise) const {
  Vec3f c;
  if (texture_fields.valid) {
    c = texture_fields.sample(p);
    if (texture_fields.max_eigen_value &&
        sample_clamped(*texture_fields.max_eigen_value, float(p[0]), float(p[1]), float(p[2])) >= 2.0f)
      return p;
  } else {
    c = Vec3f{{float(p[0]) + float(voxel_origin[0]), float(p[1]) + float(voxel_origin[1]),
               float(p[2]) + float(voxel_origin[2])}};
  }
  const Vec3f o{{123.456f, 234.567f, 345.678f}};
  const Vec3f g1 = fractal_noise_gradient(noise, c);
  const Vec3f g2 = fractal_noise_gradient(noise, c + o);
  const Vec3f g3 = fractal_noise_gradient(noise, c + o * 2.0f);
  Vec3f d{{g3[1] - g2[2], g1[2] - g3[0], g2[0] - g1[1]}};
  if (curl_field) d *= sample_clamped(*curl_field, float(p[0]), float(p[1]), float(p[2]));
  return p + Vec3d(d);
}

Vec3d ShadedVolume::displaced_position(const Vec3d& p, const DisplacementNoise& noise, double s) const {
  Vec3d q = p;
  if (s != 0.0 && velocity_u && velocity_v && velocity_w) {
    const float x = float(p[0]), y = float(p[1]), z = float(p[2]);
    const Vec3d v{{sample_trilinear(*velocity_u, 0.0f, float(p[0] + 0.5), y, z),
                   sample_trilinear(*velocity_v, 0.0f, x, float(p[1] + 0.5), z),
                   sample_trilinear(*velocity_w, 0.0f, x, y, float(p[2] + 0.5))}};
    q = p - v * s;
  }
  if (noise.amplitude != 0.0f) q = noise_displacement(q, noise);
  return q;
}

double ShadedVolume::smoke_time(const RayContext& ctx) const {
  return ctx.time * frame_duration * velocity_to_voxels + smoke_time_offset;
}

double ShadedVolume::fire_time(const RayContext& ctx) const {
  return ctx.time * frame_duration * velocity_to_voxels + fire_time_offset;
}

void ShadedVolume::extinction(RayContext& ctx, Vec3f& out, const Vec3d& p) const {
  float fire = 0.0f, keep = 1.0f;
  if (has_fire) {
    const Vec3d pf = shader_position(*this, p, fire_noise, fire_time(ctx));
    fire = fire_shader.lookup_density(*ctx.current_fire_record, pf);
    keep = clamp01(1.0f - fire * fire_shader.smoke_consumption);
  }
  float D = fire;
  if (keep > 0.0f && has_smoke) {
    const Vec3d ps = shader_position(*this, p, smoke_noise, smoke_time(ctx));
    const float smoke = smoke_shader.lookup_density(*ctx.current_smoke_record, ps);
    D = std::max(smoke * keep, fire);
  }
  out = Vec3f{{D, D, D}};
}

float ShadedVolume::extinction_at(const Vec3d& p) const {
  float fire = 0.0f, keep = 1.0f;
  if (has_fire) {
    const Vec3d pf = shader_position(*this, p, fire_noise, fire_time_offset);
    fire = fire_shader.density_of(fire_shader.density_channel_value(pf));
    keep = clamp01(1.0f - fire * fire_shader.smoke_consumption);
  }
  float D = fire;
  if (keep > 0.0f && has_smoke) {
    const Vec3d ps = shader_position(*this, p, smoke_noise, smoke_time_offset);
    const float smoke = smoke_shader.density_of(smoke_shader.density_channel_value(ps));
    D = std::max(smoke * keep, fire);
  }
  return D;
}

void ShadedVolume::shade(RayContext& ctx, Vec3f& emission, Vec3f& out_extinction, const Vec3d& p) const {
  Vec3f E{{0, 0, 0}};
  float fire = 0.0f, keep = 1.0f;
  // Fire and smoke read their channels at one point when neither is
  // displaced (or both alike), sharing the cells and weights of the reads.
  ChannelReader reader;
  if (has_fire) {
    const Vec3d pf = shader_position(*this, p, fire_noise, fire_time(ctx));
    fire_shader.lookup(*ctx.current_fire_record, reader, pf, E, fire);
    keep = clamp01(1.0f - fire * fire_shader.smoke_consumption);
  }
  float D = fire;
  if (keep > 0.0f && has_smoke) {
    const Vec3d ps = shader_position(*this, p, smoke_noise, smoke_time(ctx));
    Vec3f S;
    float smoke;
    smoke_shader.lookup(*ctx.current_smoke_record, reader, ps, S, smoke);
    S *= keep;
    smoke *= keep;
    if (smoke_shader.illumination && std::max({S[0], S[1], S[2]}) > 0.0f) {
      Lighting& lighting = ctx.lighting ? *ctx.lighting : g_no_lighting;
      S = mul(S, smoke_shader.illumination->lookup(lighting, ctx.ray, p));
    }
    E += S;
    D = std::max(smoke, fire);
  }
  if (distance_curve) {
    const float g = distance_curve->evaluate(float(ctx.sample_t * distance_curve_scale));
    D *= g;
    E *= g;
  }
  out_extinction = Vec3f{{D, D, D}};
  if (ctx.kind & kRayScaledEmission) E *= float(emission_scale);
  emission = E;
}

}  // namespace vlx
