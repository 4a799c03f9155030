#include "Core/rendering/directional_light.h"

#include <limits>

namespace vlx {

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
  return c;
}

bool DirectionalLight::sample(const ShadedVolume&, const Vec3d& point, Vec3f& colour, Vec3d& direction) {
  if (taken_) return false;
  taken_ = true;
  direction = toward_;
  colour = colour_;
  if (!shadows_ || !renderer_.has_content) return true;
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
