#include "Core/rendering/directional_light.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/rendering/render_math.h"
#include "Core/rendering/shaded_volume.h"
#include "Core/util/parallel.h"

namespace vlx {
namespace {

// The optical depth beyond which a shadow ray ends with no light: exp(-16)
// is about 1e-7 of the light, far below what a picture shows.
constexpr double kOpaqueDepth = 16.0;

// The most steps a shadow march takes through one volume (a box of some
// million voxels along the ray).
constexpr long kMaxShadowSteps = 1L << 24;

const std::vector<DirectionalLight::ShadowGrid> kNoGrids;

// The extinction grid of a volume: at every voxel the extinction that the
// shading gives there (ShadedVolume::extinction_at) times the extinction
// scale, 0 where the empty-space grid says the voxel is far from anything
// that shows.
void tabulate_extinction(const ShadedVolume& v, FieldT<float>& grid) {
  const Vec3i n{{int(v.voxel_box.max[0]) + 1, int(v.voxel_box.max[1]) + 1, int(v.voxel_box.max[2]) + 1}};
  grid.resize(n[0], n[1], n[2]);
  const FieldT<float>* empty = v.distance_field ? &*v.distance_field : nullptr;
  if (empty && !(empty->nx() == n[0] && empty->ny() == n[1] && empty->nz() == n[2])) empty = nullptr;
  const float e = float(v.extinction_scale);
  parallel_for(0, n[2], 1, [&](long z0, long z1) {
    for (long z = z0; z < z1; ++z)
      for (int y = 0; y < n[1]; ++y) {
        float* row = grid.row(y, int(z));
        const float* distance = empty ? empty->row(y, int(z)) : nullptr;
        for (int x = 0; x < n[0]; ++x)
          row[x] = distance && distance[x] > 0.0f ? 0.0f : e * v.extinction_at(Vec3d{{double(x), double(y), double(z)}});
      }
  });
}

}  // namespace

DirectionalLight::DirectionalLight(const Renderer& renderer, const Vec3d& toward_light, const Vec3f& colour,
                                   bool shadows)
    : renderer_(renderer),
      toward_(toward_light / length(toward_light)),
      colour_(colour),
      shadows_(shadows),
      context_(int(renderer.volumes.size())) {}

std::shared_ptr<Lighting> DirectionalLight::clone(int thread) const {
  auto c = std::make_shared<DirectionalLight>(renderer_, toward_, colour_, shadows_);
  c->context_.thread = thread;
  c->grids_ = grids_;
  return c;
}

bool DirectionalLight::precompute_shadows() {
  grids_.reset();
  if (!shadows_ || !renderer_.has_content) return false;
  // Motion blur moves every sample along the velocity.
  if (renderer_.shutter_length > 0.0) return false;
  auto grids = std::make_shared<std::vector<ShadowGrid>>();
  for (const auto& held : renderer_.volumes) {
    const ShadedVolume* v = held.get();
    // The volumes a shadow ray of our own light sample would meet.
    if (!v || !v->renderable || (uint32_t(kRayShadow | kRayLightSample) & v->exclude_mask_flagged)) continue;
    if (!v->has_smoke && !v->has_fire) continue;
    if (v->voxel_box.empty()) continue;
    ShadowGrid g;
    g.volume = v;
    tabulate_extinction(*v, g.extinction);
    const ShaderBase& shader = v->has_smoke ? static_cast<const ShaderBase&>(v->smoke_shader) : v->fire_shader;
    g.cubic = (shader.has_secondary() ? shader.secondary_channel : shader.primary_channel).interpolation != 0;
    grids->push_back(std::move(g));
  }
  grids_ = std::move(grids);
  return true;
}

const std::vector<DirectionalLight::ShadowGrid>& DirectionalLight::shadow_grids() const {
  return grids_ ? *grids_ : kNoGrids;
}

float DirectionalLight::tabulated_transmittance(const Vec3d& point) const {
  double depth = 0.0;
  for (const ShadowGrid& g : *grids_) {
    const ShadedVolume& v = *g.volume;
    Ray r{point, toward_, 0.0, std::numeric_limits<double>::max()};
    double remaining = 0.0;
    if (!v.clip_ray(r, remaining)) continue;
    // Steps of the volume's shadow step, each sampled at its middle.
    const double h0 = v.shadow_step * v.voxel_size;
    const double count = std::ceil(remaining / h0);
    const long n = count >= 1.0 ? (count < double(kMaxShadowSteps) ? long(count) : kMaxShadowSteps) : 1;
    const double h = remaining / double(n);
    double sum = 0.0;
    for (long i = 0; i < n; ++i) {
      const Vec3d p = r.origin + r.direction * (r.start + (double(i) + 0.5) * h);
      // Cubic channels between voxels by the cubic through their values:
      // it keeps the shading's extinction where a linear read would raise
      // it on the convex flanks of the smoke (and darken the light); an
      // overshoot below 0 counts as 0.
      const float x = float(p[0]), y = float(p[1]), z = float(p[2]);
      sum += double(g.cubic ? std::max(sample_catmull_rom(g.extinction, x, y, z), 0.0f)
                            : sample_clamped(g.extinction, x, y, z));
      if ((i & 7) == 7 && depth + sum * h > kOpaqueDepth) return 0.0f;
    }
    depth += sum * h;
    if (depth > kOpaqueDepth) return 0.0f;
  }
  return float(std::exp(-depth));
}

bool DirectionalLight::sample(const ShadedVolume&, const Vec3d& point, Vec3f& colour, Vec3d& direction) {
  if (taken_) return false;
  taken_ = true;
  direction = toward_;
  colour = colour_;
  if (!shadows_ || !renderer_.has_content) return true;
  if (grids_) {
    colour = colour_ * tabulated_transmittance(point);
    return true;
  }
  if (context_.fire_records.size() != renderer_.volumes.size()) {
    const int thread = context_.thread;
    context_ = RayContext(int(renderer_.volumes.size()));
    context_.thread = thread;
  }
  RayContext& ctx = context_;
  // The shadow march draws its start offsets from a stream of the point:
  // the light at a point is the same whichever thread, clone or earlier
  // sample asks for it (a lazily filled light grid keeps what the first
  // asker got, so two renders of one frame would differ otherwise).
  ctx.random.seed(seed_of(point));
  ctx.ray = Ray{point, toward_, 0.0, std::numeric_limits<double>::max()};
  ctx.kind = kRayShadow | kRayLightSample;
  ctx.begin_ray();
  renderer_.trace_transmittance(ctx);
  colour = mul(colour_, ctx.transmittance);
  return true;
}

}  // namespace vlx
