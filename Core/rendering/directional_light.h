#pragma once
// A distant light that the volumes shadow: each sample is the light's
// colour times the transmittance from the point toward the light. Without
// a precomputation the transmittance is a shadow ray of our own light
// sample (kinds 2 and 128) traced by the renderer through the volumes'
// shaders; after precompute_shadows it is a march through the extinction
// of each shadowing volume tabulated at the volume's own voxels, one read
// of one grid per step instead of the shaders' lookups of every channel
// and curve. A sample depends on its point alone, not on the thread or
// clone that takes it.
#include <memory>
#include <vector>

#include "Core/math/field.h"
#include "Core/rendering/lighting.h"
#include "Core/rendering/renderer.h"

namespace vlx {

class DirectionalLight : public Lighting {
 public:
  // toward_light: direction from the scene toward the light (normalised
  // here). The renderer must outlive the light and its clones.
  DirectionalLight(const Renderer& renderer, const Vec3d& toward_light, const Vec3f& colour, bool shadows = true);

  // Tabulates the extinction of every volume of the renderer that shadows
  // the light at each of its voxels, on all threads; later samples of this
  // light and of its clones march through those grids, in steps of each
  // volume's shadow step. Call after the volumes are prepared, again after
  // they change. With motion blur (the renderer's shutter) the light keeps
  // the renderer's shadow rays, which sample the volumes at the ray's
  // times. True when the samples use the grids.
  bool precompute_shadows();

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

  // The extinction per world unit that shadows the light, at the voxels of
  // one volume.
  struct ShadowGrid {
    const ShadedVolume* volume = nullptr;
    FieldT<float> extinction;
    // Read between voxels by the cubic through them (the volume's channels
    // are read by a cubic), else trilinearly, as the channels are.
    bool cubic = false;
  };
  // The grids of the last precompute_shadows (empty before it).
  const std::vector<ShadowGrid>& shadow_grids() const;

 private:
  // The transmittance toward the light from a world point through the
  // precomputed grids.
  float tabulated_transmittance(const Vec3d& point) const;

  const Renderer& renderer_;
  Vec3d toward_;
  Vec3f colour_;
  bool shadows_;
  int cursor_ = 0;
  bool taken_ = false;
  RayContext context_;
  std::shared_ptr<const std::vector<ShadowGrid>> grids_;
};

}  // namespace vlx
