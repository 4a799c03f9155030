#pragma once
// A distant light that the volumes shadow: each sample is the light's
// colour times the transmittance from the point toward the light, traced by
// the renderer as a shadow ray of our own light sample (kinds 2 and 128).
// A sample depends on its point alone, not on the thread or clone that takes
// it.
#include <memory>

#include "Core/rendering/lighting.h"
#include "Core/rendering/renderer.h"

namespace vlx {

class DirectionalLight : public Lighting {
 public:
  // toward_light: direction from the scene toward the light (normalised
  // here). The renderer must outlive the light and its clones.
  DirectionalLight(const Renderer& renderer, const Vec3d& toward_light, const Vec3f& colour, bool shadows = true);

  std::shared_ptr<Lighting> clone(int thread) const override;
  void rewind() override { cursor_ = 0; taken_ = false; }
  bool done() const override { return cursor_ > 0; }
  Lighting& next() override {
    ++cursor_;
    taken_ = false;
    return *this;
  }
  bool sample(const ShadedVolume& volume, const Vec3d& point, Vec3f& colour, Vec3d& direction) override;

  const Vec3d& direction() const { return toward_; }
  const Vec3f& colour() const { return colour_; }

 private:
  const Renderer& renderer_;
  Vec3d toward_;
  Vec3f colour_;
  bool shadows_;
  int cursor_ = 0;
  bool taken_ = false;
  RayContext context_;
};

}  // namespace vlx
