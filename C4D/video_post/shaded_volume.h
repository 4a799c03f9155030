#pragma once
// The render-side volume of one fluid container: a core shaded volume bound
// to its container. For every frame that the host renders it takes the
// container's cached frame for the render time, or, when the container asks
// for it and an animation is rendered, the frame of a simulation that runs
// during the render on a host thread of its own; then it turns the
// container's render parameters into its shading inputs and prepares itself
// for ray casting.
//
// Also here: the loops that prepare every volume of a ray caster for a
// frame (the video post's, and the preview window's, which ray-casts the
// volumes into an image), the precomputation of the illumination, and the
// mapping of container parameters onto the shaders.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Core/rendering/renderer.h"
#include "Core/rendering/shaded_volume.h"
#include "c4d.h"

class C4DFluidContainer;
class C4DLighting;
class C4DSimulationThread;

class C4DShadedVolume : public vlx::ShadedVolume {
 public:
  explicit C4DShadedVolume(C4DFluidContainer* container);
  // Stops the render-time simulation (never throws, never waits for a
  // frame that this volume holds).
  ~C4DShadedVolume() override;

  // Brings the volume to the render time. `post` is the render call of the
  // frame's inner preparation, or null (preview); the times are the
  // document's preview start, start and current time; `shutter` the
  // fraction of a frame that motion blur spans (0 without). False when the
  // volume cannot be set up (no container, host object or parameters), when
  // the render-time simulation does not start, or when the render was
  // stopped while waiting for a simulated frame; true otherwise, also when
  // no frame was found (the volume then renders nothing).
  bool setup(VideoPostStruct* post, const BaseTime& preview_start, const BaseTime& start, const BaseTime& current,
             float fps, double shutter);
  // Precomputes the illumination of the volume's smoke, lit by the render's
  // lights, with progress in the render's status. `master` is the render
  // call's master lighting when there is one (its copies mark the shadow
  // rays of the precomputation as this volume's own); otherwise one is made
  // for the call. False without a post or when the precomputation was
  // stopped; true when there was nothing to do or it completed.
  bool precompute_illumination(VideoPostStruct* post, vlx::Renderer& renderer, const C4DLighting* master = nullptr);

  C4DFluidContainer* const container;
  // The render-time simulation; empty until a render first asks for one.
  std::shared_ptr<C4DSimulationThread> simulation;

 private:
  // Makes and starts the render-time simulation; false when it does not
  // start (after a log line when it threw).
  bool start_simulation();
  // Ends the render-time simulation: asks it to stop, drops the frames it
  // hands over meanwhile, waits for its thread and lets it go.
  void stop_simulation() noexcept;
  // Takes simulated frames until one of frame index `frame` or later (or
  // the run's last) is held; false when the render was stopped meanwhile.
  bool take_simulated_frame(VideoPostStruct* post, int frame);
  // The frame that the frame cache holds for `frame`; false (after a log
  // line) when there is none.
  bool take_cached_frame(int frame);

  // The index of the last frame taken from the simulation.
  int64_t last_taken_ = INT64_MIN;
  // The last frame the running simulation will deliver (its end frame),
  // noted by the simulation thread at each hand-over.
  std::shared_ptr<std::atomic<int64_t>> run_end_frame_ = std::make_shared<std::atomic<int64_t>>(INT64_MAX);
};

// The most motion-blur time samples per ray (video post parameter 1006;
// values below 1 count as 1). Each sample marches the whole ray again, so
// the count multiplies the render's time; its samples lie evenly over the
// shutter at one random phase, so the blur's error falls as 1 / n: at 256
// samples it is about one step of an 8-bit colour, and more show nothing.
constexpr Int32 kMaxTimeSamples = 256;

// Prepares every volume of the renderer for a frame (for the video
// post's inner preparation and for the preview): the ray caster's march and
// motion-blur settings from the video post node (when given), each volume's
// setup, the content flag, then the illumination of each volume with
// smoke. `master` as for precompute_illumination. False when a volume
// failed or the render was stopped.
bool setup_shaded_volumes(vlx::Renderer& renderer, VideoPostStruct* post, const BaseTime& preview_start,
                          const BaseTime& start, const BaseTime& current, BaseVideoPost* node, float fps,
                          const C4DLighting* master = nullptr);

// Prepares the renderer's volumes without a render (no illumination) and
// ray-casts them into the 8-bit RGBA image (every byte 0 when nothing is
// to be rendered). Rows not begun while *stop is set are skipped.
void render_preview_volumes(const BaseTime& preview_start, const BaseTime& start, const BaseTime& current,
                            vlx::Renderer& renderer, const vlx::PixelImage& image, const std::atomic<bool>* stop,
                            float fps);

// --- Shading inputs from the container's parameters -------------------------------

// Turns the container's render parameters into the volume's shading inputs
// for `frame`: channels, curves, colour tables and detail noise of the
// smoke and fire shaders, the march steps, the world-to-grid transform, the
// compositing tag's ray visibility and matte, the depth curve and the kind
// of precomputed illumination; then prepares the volume.
void apply_shading_parameters(C4DShadedVolume& volume, vlx::FieldSet& frame, VideoPostStruct* post,
                              const BaseTime& preview_start, const BaseTime& start, const BaseTime& current,
                              float fps, double shutter);

// Binds a shader's sampler to the frame channel that a channel choice names
// (1212 to 1214 a ramp along x, y or z over the frame's box); true when the
// sampler got a field.
bool assign_channel(vlx::ChannelSampler& sampler, vlx::FieldSet& frame, Int32 channel, int mode);
