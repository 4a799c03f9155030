#pragma once
// The volume-render video post (kVolumeRendererId): puts the fluid of every
// renderable fluid container into the host's final render. It asks the
// host's renderer to call it for volumetric effects and for shadows and
// answers those calls with the core's ray caster over one render-time
// shaded volume per container, lit by the render's lights.
//
// Its work follows the host's calls: at the opening of a frame sequence it
// collects the containers; at the opening of a frame's inner preparation it
// builds the frame's lighting, brings every volume to the frame's time and
// precomputes their illumination; then the render threads ask for colour,
// transparency and shadow per ray; the closing of the inner preparation
// releases the frames, the closing of the sequence the volumes.
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/rendering/renderer.h"
#include "Core/util/progress_receiver.h"
#include "c4d.h"

class C4DLighting;

// The video post's parameters.
enum : Int32 {
  kVpStored1001 = 1001,
  kVpGroup = 1002,
  kVpAdaptiveStep = 1003,
  kVpStepTolerance = 1004,
  kVpStored1005 = 1005,
  kVpTimeSamples = 1006,
  kVpMotionBlur = 1007,
  kVpStored1008 = 1008,
};

class VolumeRenderer : public VideoPostData, public vlx::ProgressReceiver {
 public:
  static NodeData* Alloc();

  // Writes the parameters' defaults.
  Bool Init(GeListNode* node) override;
  Bool Message(GeListNode* node, Int32 type, void* data) override;
  void GetBubbleHelp(GeListNode* node, maxon::String& str) override;
  // Adds the time-samples parameter to the loaded description.
  Bool GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags) override;
  // The motion-blur settings are enabled with motion blur.
  Bool GetDEnabling(GeListNode* node, const DescID& id, const GeData& t_data, DESCFLAGS_ENABLE flags,
                    const BaseContainer* itemdesc) override;
  Int32 GetRenderInfo(BaseVideoPost* node) override;
  RENDERRESULT Execute(BaseVideoPost* node, VideoPostStruct* vps) override;
  // Colour and transparency of the volumes along a camera or secondary ray.
  void CalcVolumetric(BaseVideoPost* node, VolumeData* vd) override;
  // Transparency of the volumes along a ray toward a light.
  void CalcShadow(BaseVideoPost* node, VolumeData* vd) override;

  // The render's status bar at done / total while an inner preparation runs;
  // true when the user stops the render.
  bool progress(uint32_t done, uint32_t total) override;

  // Colours handed back are sRGB-encoded (the render's workflow is not
  // linear); set at every inner preparation.
  bool encode_srgb = false;
  // The render's volume data while an inner preparation runs; null
  // otherwise.
  VolumeData* status_data = nullptr;
  // The frame's master lighting; replaced at every inner preparation.
  std::shared_ptr<C4DLighting> lighting;
  // The ray caster with the list of shaded volumes (C4DShadedVolume).
  vlx::Renderer renderer;

  ~VolumeRenderer() override;

 private:
  struct ThreadRays;
  RENDERRESULT prepare_frame(BaseVideoPost* node, VideoPostStruct* vps);
  // The ray state that render thread `thread` keeps across its rays; null
  // for a thread number the frame has none for, or while that thread's
  // state is in use further up the same thread (a ray traced from inside a
  // light evaluation).
  ThreadRays* thread_rays(int thread, bool shadow);

  // One entry per render thread, made at every inner preparation.
  std::vector<std::unique_ptr<ThreadRays>> thread_rays_;
};

// Registers the video post; false when its name resource is missing.
Bool register_volume_renderer();

// Appends one shaded volume per fluid container below `first` (and its
// siblings), depth first, that is enabled, no proxy, and visible in renders.
void collect_shaded_volumes(vlx::Renderer& renderer, BaseObject* first);

// The ray caster's ray-type flags of a host ray: reflection 8, refraction
// 16, transparency 4, GI 32, AO 64 combined; for any other ray 1 (camera) or,
// for a shadow ray, 2 (shadow), except the host's own kinds of rays (custom,
// volumetric light, blurry, subsurface), which get 0.
int32_t ray_type_flags(RAYBIT bits, bool shadow);

// A linear colour component as an sRGB value (not clamped).
float linear_to_srgb(float c);
