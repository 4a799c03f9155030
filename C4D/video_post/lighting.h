#pragma once
// The lights of a host render as the volume renderer sees them: the core's
// light iteration over the render's lights, each light evaluated by the
// host with its own shadows (so scene objects and the volumes shadow the
// fluid), and each light's include/exclude list applied to fluid
// containers: a light can be kept from lighting a container, and a
// container from shadowing a light.
//
// One master is built per render call (the frame's inner preparation, an
// illumination precomputation); it computes the exclusion tables once.
// Render threads and precomputation workers use per-thread copies that
// share the master's tables; a copy must not outlive its master's tables,
// which it holds by shared pointers.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Core/rendering/lighting.h"
#include "c4d.h"

class C4DFluidContainer;
namespace vlx {
class ShadedVolume;
}

// Light object parameters: the include/exclude list and its mode, and the
// entry switches a fluid container is listed with.
enum : Int32 {
  kLightExclusionList = 100000,
  kLightExclusionMode = 100001,
  kLightModeInclude = 0,
  kLightEntryIllumination = 1,
  kLightEntryShadow = 4,
};

class C4DLighting : public vlx::Lighting {
 public:
  using ContainerSet = std::set<const C4DFluidContainer*>;

  // The master of a render call: its volume data counts, fetches and
  // evaluates the lights; `volumes` is the render's list of shaded volumes
  // (whose containers an include list leaves out).
  C4DLighting(VideoPostStruct* post, const std::vector<std::shared_ptr<vlx::ShadedVolume>>& volumes);
  // A per-thread copy for render thread `thread` evaluating through `vd`;
  // without a master it has no lights.
  C4DLighting(int thread, VolumeData* vd, const C4DLighting* master);

  // A copy for worker `thread`, evaluating through that render thread's
  // volume data (the master's own when the render has no such thread).
  std::shared_ptr<vlx::Lighting> clone(int thread) const override;
  void rewind() override;
  bool done() const override;
  vlx::Lighting& next() override;
  // The current light at a world point of `volume` (a C4DShadedVolume):
  // one sample per light; none when the light does not illuminate the
  // volume's container.
  bool sample(const vlx::ShadedVolume& volume, const vlx::Vec3d& point, vlx::Vec3f& colour,
              vlx::Vec3d& direction) override;

  // True while render thread `thread` is inside a light evaluation of one of
  // the lightings that share these tables; false for a thread number the
  // render does not have.
  bool inside_sample(int thread) const;
  // The containers that do not shadow `light`; null for a light without an
  // entry.
  const ContainerSet* shadow_exclusions(const RayLight* light) const;
  // The containers that light `index` does not illuminate; null for an
  // index past the lights.
  const ContainerSet* light_exclusions(int index) const;
  int light_count() const { return light_count_; }
  VolumeData* volume_data() const { return vd_; }
  // A per-thread copy kept across rays evaluates through the volume data of
  // the ray at hand.
  void set_volume_data(VolumeData* vd) { vd_ = vd; }

 private:
  void build_light_exclusions(const std::vector<std::shared_ptr<vlx::ShadedVolume>>& volumes);

  VolumeData* vd_ = nullptr;
  int thread_ = 0;
  int light_ = 0;
  int samples_ = 0;
  int light_count_ = 0;
  std::shared_ptr<std::map<const RayLight*, ContainerSet>> shadow_exclusions_;
  std::shared_ptr<std::vector<ContainerSet>> light_exclusions_;
  // One flag per render thread, each on a cache line of its own; each
  // thread writes only its own.
  struct alignas(64) InsideFlag {
    uint8_t on = 0;
  };
  std::shared_ptr<std::vector<InsideFlag>> inside_;
  VideoPostStruct* post_ = nullptr;
};
