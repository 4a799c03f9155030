/*
 * Brings each fluid container's frame to the ray caster, either from the container's cache or from
 * a simulation that runs alongside the render. setup_shaded_volumes() drives the work: it reads
 * the renderer's settings, calls setup() on each volume, updates the renderer's flags and then
 * precomputes the illumination. A simulation runs on its own thread and passes frames through
 * frame_queue, from which take_simulated_frame() takes them on the render's side. frame_set points
 * at the frame in use, while frame_owner (simulated) or frame_handle (cached) keeps it alive.
 */
#include "C4D/video_post/shaded_volume.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/fluid_container_time.h"
#include "C4D/common/fluid_container_view.h"
#include "C4D/run/simulation_thread.h"
#include "C4D/video_post/lighting.h"
#include "C4D/video_post/render_checks.h"
#include "Core/io/binary_container_file.h"
#include "Core/io/cache_frame_guard.h"
#include "Core/io/simulation_cache.h"
#include "Core/rendering/render_math.h"
#include "Core/rendering/volume_illumination.h"
#include "Core/simulation/fluid_container.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace {

// Video post parameters that the ray caster reads.
enum : Int32 {
  kAdaptiveStep = 1003,
  kStepTolerance = 1004,
  kTimeSamples = 1006,
  kMotionBlur = 1007,
};
constexpr Int32 kCameraShutter = 1211;
// Status texts: waiting for a simulated frame, preparing the volumes.
constexpr Int32 kWaitingForSimulation = 10008;
constexpr Int32 kPreparingVolumes = 10077;

constexpr const char* kAcquiredFrame = "Renderer acquired frame ";
constexpr const char* kNoCache = "No cache for object ";
constexpr const char* kFailedToLoad = "Failed to load frame ";
constexpr const char* kFromCache = " from cache ";
constexpr const char* kForObject = " for object ";
constexpr const char* kBadAllocation = "bad allocation during simulation";
constexpr const char* kUnknownException = "Unknown exception during simulation";
constexpr const char* kScatteringPass = "Multiple Scattering Pass ";

// How often the destructor looks for frames to drop while the run ends.
constexpr auto kDrainPause = std::chrono::milliseconds(1);

// Without a post, as in previews, the answer is false.
bool render_stopped(const VideoPostStruct* post) { return post && post->thread && post->thread->TestBreak(); }

std::string object_name(C4DFluidContainer* container) {
  BaseList2D* object = container ? container_object(*container) : nullptr;
  return object ? object->GetName().GetUtf8() : std::string();
}

}  // namespace

C4DShadedVolume::C4DShadedVolume(C4DFluidContainer* c) : container(c) {}

// The run's frame callback holds a raw `this`, so its thread has to end before the members are
// destroyed.
C4DShadedVolume::~C4DShadedVolume() { stop_simulation(); }

void C4DShadedVolume::stop_simulation() noexcept {
  // Moving the run out first leaves `simulation` null even if something below throws.
  std::shared_ptr<C4DSimulationThread> run = std::move(simulation);
  // INT64_MIN makes every frame count as later than the last one taken, and INT64_MAX stands for
  // an end frame not yet known.
  last_taken_ = INT64_MIN;
  run_end_frame_->store(INT64_MAX);
  if (!run) return;
  try {
    // The run may wait for the frame this volume holds, or for a free slot.
    release_frame();
    run->request_abort();
    run->End(false);
    // End(false) does not wait for the thread, so this loop does. It keeps emptying the queue to
    // let a blocked hand-over finish; the pass after it drops the last frames, so a new run does
    // not begin with old ones.
    while (run->IsRunning()) {
      while (frame_queue->available() > 0) frame_queue->take_product();
      std::this_thread::sleep_for(kDrainPause);
    }
    while (frame_queue->available() > 0) frame_queue->take_product();
    run.reset();
  } catch (const std::exception& e) {
    vlx::log_message(std::string("Exception while ending the render's simulation: ") + e.what(), vlx::LogLevel::Error);
  } catch (...) {
    vlx::log_message("Unknown exception while ending the render's simulation", vlx::LogLevel::Error);
  }
}

// Returns true with `simulation` set to the started run, or false with it null again.
bool C4DShadedVolume::start_simulation() {
  try {
    auto run = std::make_shared<C4DSimulationThread>(container, 0, 0, 0, false, false,
                                                     simulation_window_run_services());
    run->use_private_folder();
    // On the simulation thread: the hand-over of each frame. A stop while
    // it waits ends the run, not as a failure.
    run->frame_callback = [this, end = run_end_frame_](vlx::SimulationPipelineManager* m) {
      // The end frame is stored before the hand-over, so that whoever takes this frame can already
      // tell whether more will follow.
      end->store(m->parameters().end_frame.frame);
      try {
        capture_frame(*m);
      } catch (const vlx::AbortException&) {
        m->request_stop_after_frame();
      }
    };
    // Set before the start, so that stop_simulation() below finds the run when the start refuses
    // or throws.
    simulation = run;
    if (vlx::SimulationPipelineManager::start_simulation_guarded(*run)) return true;
  } catch (const std::bad_alloc&) {
    vlx::log_message(kBadAllocation, vlx::LogLevel::Error);
  } catch (const vlx::Exception& e) {
    vlx::log_exception(e);
  } catch (...) {
    vlx::log_message(kUnknownException, vlx::LogLevel::Error);
  }
  // Whether it refused or threw, the frame fails, and a later frame asks
  // for a new run.
  stop_simulation();
  return false;
}

// Advances to the first valid frame at or past `wanted` and drops earlier ones. It needs a
// non-null `simulation`. False means the render was stopped; true can still leave frame_set null
// when the run ended without a usable frame, and setup() then turns to the cache.
bool C4DShadedVolume::take_simulated_frame(VideoPostStruct* post, int wanted) {
  C4DSimulationThread& run = *simulation;
  // The wait for a frame also ends when the run ends or the render stops.
  const auto wait_ends = [&run, post] { return !run.is_running() || render_stopped(post); };
  for (;;) {
    if (frame_set) {
      const int64_t index = frame_set->frame_time().frame;
      // With frame 10 wanted, frames 8 and 9 are released and 10 is kept. If the run ends at 7,
      // frame 7 is kept, because nothing later will come.
      if (index >= wanted || index >= run_end_frame_->load()) break;
    }
    // Frames still queued after the run has ended are used up first; only an empty queue ends the
    // search.
    if (!run.is_running() && frame_queue->available() == 0) break;
    release_frame();
    if (render_stopped(post)) return false;
    std::shared_ptr<vlx::SimulationCacheFrame> f;
    try {
      f = frame_queue->take_product(wait_ends);
    } catch (const vlx::AbortException&) {
      // The wait was broken off, so the tests at the top of the loop decide whether the run has
      // ended or the render was stopped.
      continue;
    }
    // Recorded before the validity test, so an invalid frame counts as passed too, and setup()
    // starts a new run if it is asked for again.
    last_taken_ = f->frame_time().frame;
    if (!f->is_valid()) continue;
    // The raw pointer is only good while frame_owner holds the frame, so the two are set together.
    frame_set = f.get();
    frame_owner = std::move(f);
  }
  if (frame_set) vlx::log_message(kAcquiredFrame + std::to_string(frame_set->frame_time().frame), vlx::LogLevel::Detail);
  return true;
}

bool C4DShadedVolume::take_cached_frame(int frame) {
  const std::shared_ptr<vlx::SimulationCache> cache = core_view(*container).get_cache(false);
  if (!cache) {
    vlx::log_message(kNoCache + object_name(container), vlx::LogLevel::Error);
    return false;
  }
  // The handle is kept in a member because frame_set will point into what it holds; on failure it
  // is released at once.
  frame_handle = cache->sequence.get(frame);
  const std::shared_ptr<vlx::CacheFrameGuard> guard = frame_handle.get<vlx::CacheFrameGuard>();
  if (!guard || !guard->cache_frame || !guard->is_loaded()) {
    frame_handle.release_cache_read_handle();
    frame_set = nullptr;
    vlx::log_message(kFailedToLoad + std::to_string(frame) + kFromCache + vlx::quote_path(cache->get_directory()) +
                         kForObject + object_name(container),
                     vlx::LogLevel::Error);
    return false;
  }
  frame_set = guard.get();
  return true;
}

// False ends the setup of all volumes for this frame. True with has_smoke and has_fire still false
// means this volume has nothing to show, for instance because its cache has no such frame.
bool C4DShadedVolume::setup(VideoPostStruct* post, const BaseTime& preview_start, const BaseTime& start,
                            const BaseTime& current, float fps, double shutter) {
  has_smoke = has_fire = false;
  auto* op = container ? static_cast<BaseObject*>(container_object(*container)) : nullptr;
  const BaseContainer* bc = op ? op->GetDataInstance() : nullptr;
  if (!bc) return false;
  const int frame = cache_frame_for_time(preview_start, start, current, *bc, fps);

  // A frame the run has passed comes from a new run, never a later one.
  if (simulation && frame <= last_taken_) stop_simulation();
  // The host renders on the CPU. A running simulation reads the device as it
  // hands frames over, so it is set only while none runs.
  if (!simulation) device = -1;
  // A run needs a host with user interface, a render of several frames and the container's own
  // switch. Previews pass a null post, so they start no run here.
  if (!is_non_gui_host() && is_multi_frame_render(post) && bc->GetBool(kFcSimulateWhileRendering, false)) {
    if (!simulation && !start_simulation()) return false;
    if (render_stopped(post)) return false;
  }

  release_frame();
  // What the container's compositing tag marks is read anew for each frame.
  exclude_mask = exclude_mask_flagged = 0;
  matte = false;
  matte_color = vlx::Vec3f{{0, 0, 0}};

  if (simulation) {
    if (post && post->vd) post->vd->StatusSetText(GeLoadString(kWaitingForSimulation));
    if (!take_simulated_frame(post, frame)) return false;
  }
  if (!frame_set && !take_cached_frame(frame)) return true;

  const vlx::Vec3i dims = vlx::box_dims(frame_set->voxel_bounds());
  // A grid needs at least 3 voxels along each axis; one of 2 x 64 x 64 is left out without an
  // error.
  if (dims[0] < 3 || dims[1] < 3 || dims[2] < 3) return true;
  apply_shading_parameters(*this, *frame_set, post, preview_start, start, current, fps, shutter);
  return true;
}

bool C4DShadedVolume::precompute_illumination(VideoPostStruct* post, vlx::Renderer& renderer,
                                              const C4DLighting* master) {
  if (!post) return false;
  // With no smoke or no illumination object there is nothing to compute, and that counts as
  // success.
  if (!has_smoke || !smoke_shader.illumination) return true;
  if (post->vd) post->vd->StatusSetSpinMode(true);
  // A master built here must live until init() returns, so it sits in this function's scope and
  // not in the branch that creates it.
  std::optional<C4DLighting> own;
  if (!master) master = &own.emplace(post, renderer.volumes);

  const auto progress = [post](int done, int total, int pass, int passes) {
    // Each worker reports through its own thread's volume data and falls back to the post's. A
    // return of true passes on the host's wish to break off.
    VolumeData* vd = post->render ? post->render->GetInitialVolumeData(vlx::loop_thread_number()) : nullptr;
    if (!vd) vd = post->vd;
    if (!vd) return false;
    // A count of 0 opens a pass and writes its text, such as "Multiple Scattering Pass 2/3"; the
    // first positive count replaces the spinner with a bar.
    if (done == 0)
      vd->StatusSetText(String::FromUtf8(kScatteringPass + std::to_string(pass) + "/" + std::to_string(passes)));
    else if (done > 0)
      vd->StatusSetSpinMode(false);
    vd->StatusSetBar(total != 0 ? double(done) / double(total) : 0.0);
    return bool(vd->TestBreak());
  };
  // The illumination only clones the master (one copy per worker).
  return smoke_shader.illumination->init(const_cast<C4DLighting&>(*master), *this, progress);
}

bool setup_shaded_volumes(vlx::Renderer& renderer, VideoPostStruct* post, const BaseTime& preview_start,
                          const BaseTime& start, const BaseTime& current, BaseVideoPost* node, float fps,
                          const C4DLighting* master) {
  if (post && post->vd) post->vd->StatusSetText(GeLoadString(kPreparingVolumes));
  // Without a node, as in previews, the renderer keeps its current step and motion blur settings.
  if (node) {
    const BaseContainer& vp = *node->GetDataInstance();
    renderer.adaptive_steps = vp.GetBool(kAdaptiveStep, true);
    renderer.adaptive_threshold = float(vp.GetFloat(kStepTolerance, double(1e-4f)));
    if (vp.GetBool(kMotionBlur, false)) {
      renderer.time_samples = std::clamp<Int32>(vp.GetInt32(kTimeSamples, 4), 1, kMaxTimeSamples);
      const RayCamera* camera = post && post->vd ? post->vd->GetRayCamera() : nullptr;
      // A camera is found only through a non-null post, so post->fps can be read here. A shutter
      // value of 0.02 at 25 frames per second gives a length of 0.5 frames; without a linked
      // camera the previous length stays.
      if (camera && camera->link)
        renderer.shutter_length =
            std::max(0.0, double(float(camera->link->GetDataInstance()->GetFloat(kCameraShutter, 0.0))) * post->fps);
    } else {
      renderer.shutter_length = 0.0;
    }
  }
  // Cleared up front, so that a return before update_flags() leaves no content flag from the
  // previous frame.
  renderer.has_content = false;

  std::vector<C4DShadedVolume*> volumes;
  for (const auto& v : renderer.volumes)
    if (auto* c4d = dynamic_cast<C4DShadedVolume*>(v.get())) volumes.push_back(c4d);
  for (C4DShadedVolume* v : volumes) {
    if (!v->setup(post, preview_start, start, current, fps, renderer.shutter_length)) return false;
    if (render_stopped(post)) return false;
  }
  renderer.update_flags();
  // This second loop waits until every volume has its frame, because the lights are evaluated with
  // the shadows that the volumes cast.
  for (C4DShadedVolume* v : volumes) {
    if (v->has_smoke) v->precompute_illumination(post, renderer, master);
    if (render_stopped(post)) return false;
  }
  return true;
}

void render_preview_volumes(const BaseTime& preview_start, const BaseTime& start, const BaseTime& current,
                            vlx::Renderer& renderer, const vlx::PixelImage& image, const std::atomic<bool>* stop,
                            float fps) {
  // The null post also means no status texts and no precomputed illumination, since
  // precompute_illumination() returns at once without one.
  setup_shaded_volumes(renderer, nullptr, preview_start, start, current, nullptr, fps);
  if (renderer.has_content) {
    renderer.begin_frame();
    renderer.rayCasting(image, vlx::PixelRect{0, 0, image.width, image.height}, stop);
  } else if (image.pixels && image.stride > 0 && image.height > 0) {
    // With nothing to draw, the image is zeroed so that no earlier picture remains. The tests for
    // positive stride and height keep a negative value from turning into a huge size_t.
    std::memset(image.pixels, 0, size_t(image.stride) * size_t(image.height));
  }
}
