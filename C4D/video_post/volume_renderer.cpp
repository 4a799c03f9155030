// The volume-render video post.
#include "C4D/video_post/volume_renderer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/fluid_container_view.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/video_post/lighting.h"
#include "C4D/video_post/shaded_volume.h"
#include "Core/math/field_pool.h"
#include "Core/util/logger.h"

namespace {

// Render setting: the render engine, and the engine that renders without
// the video post.
constexpr Int32 kRenderEngine = 5300;
constexpr Int32 kEngineWithoutVolumes = 1025072;
// String resources: the name, the bubble help, the time-samples parameter.
constexpr Int32 kNameResource = 10002;
constexpr Int32 kHelpResource = 10003;
constexpr Int32 kTimeSamplesResource = 10128;

constexpr const char* kExecuteException = "Exception during VolumeRenderer::Execute(): ";
constexpr const char* kExecuteUnknown = "Unknown exception during VolumeRenderer::Execute()";
constexpr const char* kRayException = "Exception during VolumeRenderer ray: ";
constexpr const char* kRayUnknown = "Unknown exception during VolumeRenderer ray";

// A null render call or a missing thread counts as not stopped, so failure paths can call this
// unconditionally to choose between USERBREAK and FAILED.
bool render_stopped(const VideoPostStruct* vps) { return vps && vps->thread && vps->thread->TestBreak(); }

// Visible in renders: the first render mode that is not undefined, from
// the object up through its parents, decides; all undefined is visible.
bool render_visible(BaseObject* op) {
  for (BaseObject* o = op; o; o = o->GetUp()) {
    const Int32 mode = o->GetRenderMode();
    if (mode == MODE_OFF) return false;
    if (mode == MODE_ON) return true;
  }
  return true;
}

// Both callers test vd.ray before calling, since it is dereferenced unchecked here. The seed is
// computed from ctx.ray, so the origin, direction and limits must all be written first.
void set_ray(vlx::RayContext& ctx, const VolumeData& vd) {
  ctx.ray.origin = vlx::Vec3d{{vd.ray->p.x, vd.ray->p.y, vd.ray->p.z}};
  ctx.ray.direction = vlx::Vec3d{{vd.ray->v.x, vd.ray->v.y, vd.ray->v.z}};
  ctx.ray.start = 0.0;
  ctx.ray.end = vd.dist;
  // The ray's own stream: the host's picture does not depend on which
  // render thread traced which ray.
  ctx.random.seed(vlx::seed_of(ctx.ray));
}

Vector to_vector(const vlx::Vec3f& v) { return Vector(v[0], v[1], v[2]); }

}  // namespace

// What a render thread keeps across its rays: a context for camera and
// secondary rays, one for shadow rays (traced from inside the first one's
// light evaluations), and its copy of the frame's lighting.
struct VolumeRenderer::ThreadRays {
  // Both contexts are sized for the number of volumes, so these objects must be rebuilt whenever
  // the renderer's volume list changes.
  ThreadRays(int volumes, int thread, VolumeData* vd, const C4DLighting* master)
      : volumetric(volumes), shadow(volumes), light(thread, vd, master) {}
  vlx::RayContext volumetric;
  vlx::RayContext shadow;
  C4DLighting light;
  // While a flag is set, thread_rays() hands out nothing for that kind of ray, so a nested ray of
  // the same kind cannot overwrite the context of the ray that is still being traced.
  bool volumetric_busy = false;
  bool shadow_busy = false;
};

namespace {

// Marks a thread's kept context as in use for the scope of one ray.
class BusyScope {
 public:
  // A null flag means that the ray works on a local context and there is nothing to mark. The
  // destructor clears the flag on exceptions too; otherwise the kept context would stay locked
  // until the next frame.
  explicit BusyScope(bool* flag) : flag_(flag) {
    if (flag_) *flag_ = true;
  }
  ~BusyScope() {
    if (flag_) *flag_ = false;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool* flag_;
};

}  // namespace

NodeData* VolumeRenderer::Alloc() { return new VolumeRenderer; }

VolumeRenderer::~VolumeRenderer() = default;

// Returns null for an index out of range, an empty slot or a context already in use; the caller
// then builds a temporary context. The two kinds are tested separately, so a shadow ray fired
// during a camera ray still gets the kept shadow context.
VolumeRenderer::ThreadRays* VolumeRenderer::thread_rays(int thread, bool shadow) {
  if (thread < 0 || size_t(thread) >= thread_rays_.size()) return nullptr;
  ThreadRays* t = thread_rays_[size_t(thread)].get();
  if (!t || (shadow ? t->shadow_busy : t->volumetric_busy)) return nullptr;
  return t;
}

Bool VolumeRenderer::Init(GeListNode* node) {
  BaseContainer& bc = *static_cast<BaseList2D*>(node)->GetDataInstance();
  bc.SetBool(kVpStored1001, true);
  bc.SetBool(kVpAdaptiveStep, true);
  // The value is the float nearest to 0.0001 widened to double, so it differs slightly from the
  // double literal.
  bc.SetFloat(kVpStepTolerance, double(1e-4f));
  bc.SetBool(kVpMotionBlur, false);
  bc.SetBool(kVpStored1008, true);
  bc.SetFloat(kVpStored1005, 0.5);
  bc.SetInt32(kVpTimeSamples, 4);
  return true;
}

Bool VolumeRenderer::Message(GeListNode*, Int32, void*) { return true; }

void VolumeRenderer::GetBubbleHelp(GeListNode*, maxon::String& str) { str = GeLoadString(kHelpResource); }

// The time-samples parameter is added in code below kVpGroup, labelled from the string resource,
// before the base class handles the description.
Bool VolumeRenderer::GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags) {
  if (!description) return false;
  BaseContainer settings;
  settings.SetString(DESC_NAME, GeLoadString(kTimeSamplesResource));
  settings.SetString(DESC_SHORT_NAME, GeLoadString(kTimeSamplesResource));
  settings.SetInt32(DESC_UNIT, DESC_UNIT_LONG);
  if (!description->SetParameter(DescID(kVpTimeSamples), DTYPE_LONG, settings, DescID(kVpGroup))) return false;
  flags = flags | DESCFLAGS_DESC::LOADED;
  return VideoPostData::GetDDescription(node, description, flags);
}

Bool VolumeRenderer::GetDEnabling(GeListNode* node, const DescID& id, const GeData& t_data, DESCFLAGS_ENABLE flags,
                                  const BaseContainer* itemdesc) {
  // These two parameters can be edited only while motion blur is on; other ids are left to the
  // base class.
  if (id.GetId() == kVpStored1005 || id.GetId() == kVpTimeSamples)
    return static_cast<BaseList2D*>(node)->GetDataInstance()->GetBool(kVpMotionBlur, false);
  return VideoPostData::GetDEnabling(node, id, t_data, flags, itemdesc);
}

Int32 VolumeRenderer::GetRenderInfo(BaseVideoPost*) {
  return VIDEOPOSTINFO_EXECUTELINE | VIDEOPOSTINFO_CALCVOLUMETRIC | VIDEOPOSTINFO_CALCSHADOW;
}

// Opening a sequence collects the volumes, opening the inner pass prepares them for one frame,
// closing it releases that frame, and closing the sequence drops them. Exceptions are turned into
// result codes here so that none leaves through the host's call.
RENDERRESULT VolumeRenderer::Execute(BaseVideoPost* node, VideoPostStruct* vps) {
  if (!vps || !vps->render) return RENDERRESULT::OK;
  if (vps->render->GetRenderData().GetInt32(kRenderEngine, 0) == kEngineWithoutVolumes) return RENDERRESULT::OK;
  try {
    switch (vps->vp) {
      case VIDEOPOSTCALL::FRAMESEQUENCE:
        if (vps->open) {
          // A sequence opened again starts from this document's containers.
          renderer.volumes.clear();
          if (vps->doc) collect_shaded_volumes(renderer, vps->doc->GetFirstObject());
        } else {
          // The per-thread contexts go first because they were sized for these volumes. The pools
          // are purged last, after the renderer has let go of its volumes.
          thread_rays_.clear();
          renderer.volumes.clear();
          vlx::purge_field_pools();
        }
        break;
      case VIDEOPOSTCALL::INNER:
        if (vps->open) return prepare_frame(node, vps);
        // Only the frames are released, in reverse order of the list. The volume objects, and with
        // them a running render-time simulation, stay for the next frame of the sequence.
        for (auto it = renderer.volumes.rbegin(); it != renderer.volumes.rend(); ++it)
          if (*it) (*it)->release_frame();
        break;
      default: break;
    }
  } catch (const std::exception& e) {
    status_data = nullptr;
    vlx::log_message(std::string(kExecuteException) + e.what(), vlx::LogLevel::Error);
    // An exception raised while the user is stopping the render is reported as a break, not as a
    // failure.
    return render_stopped(vps) ? RENDERRESULT::USERBREAK : RENDERRESULT::FAILED;
  } catch (...) {
    status_data = nullptr;
    vlx::log_message(kExecuteUnknown, vlx::LogLevel::Error);
    return render_stopped(vps) ? RENDERRESULT::USERBREAK : RENDERRESULT::FAILED;
  }
  return RENDERRESULT::OK;
}

// The order matters: the status target comes first because progress() writes to it, then the
// lighting, which the setup receives as master, then the volumes, and last the per-thread copies
// made from that lighting.
RENDERRESULT VolumeRenderer::prepare_frame(BaseVideoPost* node, VideoPostStruct* vps) {
  // The status belongs to this preparation only, however it ends.
  struct StatusScope {
    VolumeRenderer& r;
    ~StatusScope() { r.status_data = nullptr; }
  } scope{*this};
  status_data = vps->vd;
  if (vps->vd) vps->vd->StatusSetSpinMode(true);
  lighting = std::make_shared<C4DLighting>(vps, renderer.volumes);
  BaseDocument* doc = vps->doc;
  const BaseTime preview_start = doc ? doc->GetLoopMinTime() : BaseTime();
  const BaseTime start = doc ? doc->GetMinTime() : BaseTime();
  const BaseTime current = doc ? doc->GetTime() : BaseTime();
  const float fps = float(doc ? doc->GetFps() : vps->fps);
  // Contexts of the previous frame hold copies of its lighting. They are dropped before the setup
  // and rebuilt only once it succeeds, so after a failure thread_rays() finds no slot.
  thread_rays_.clear();
  if (!setup_shaded_volumes(renderer, vps, preview_start, start, current, node, fps, lighting.get()))
    return render_stopped(vps) ? RENDERRESULT::USERBREAK : RENDERRESULT::FAILED;
  encode_srgb = !vps->linear_workflow;
  // Without volume data the count is 0, no contexts are kept, and each ray builds its own.
  const Int32 threads = vps->vd ? std::max<Int32>(vps->vd->GetCPUCount(), 0) : 0;
  const int volumes = int(renderer.volumes.size());
  for (Int32 i = 0; i < threads; ++i) {
    VolumeData* vd = vps->render ? vps->render->GetInitialVolumeData(i) : nullptr;
    thread_rays_.push_back(std::make_unique<ThreadRays>(volumes, int(i), vd ? vd : vps->vd, lighting.get()));
  }
  return RENDERRESULT::OK;
}

// Traces one ray through the volumes and writes its colour and transmittance to vd. With no volume
// data, lighting or volumes it returns and leaves vd untouched.
void VolumeRenderer::CalcVolumetric(BaseVideoPost*, VolumeData* vd) {
  if (!vd || !lighting || renderer.volumes.empty()) return;
  try {
    const int thread = vd->GetCurrentCPU();
    ThreadRays* kept = thread_rays(thread, false);
    std::optional<vlx::RayContext> own;
    std::optional<C4DLighting> own_light;
    vlx::RayContext& ctx = kept ? kept->volumetric : own.emplace(int(renderer.volumes.size()));
    const BusyScope busy(kept ? &kept->volumetric_busy : nullptr);
    // A kept context still holds the previous ray's results, so it is restarted before anything
    // else. When there is no content to trace, the values written to vd are the ones this call
    // leaves.
    ctx.begin_ray();
    if (renderer.has_content && vd->ray) {
      ctx.thread = thread;
      ctx.kind = ray_type_flags(vd->raybits, false);
      if (lighting->inside_sample(thread)) ctx.kind |= vlx::kRayLightSample;
      set_ray(ctx, *vd);
      C4DLighting& light = kept ? kept->light : own_light.emplace(thread, vd, lighting.get());
      // The kept lighting outlives single rays, so it must be pointed at the current ray's volume
      // data before tracing.
      light.set_volume_data(vd);
      ctx.lighting = &light;
      renderer.trace_ray(ctx);
      // Only the colour is encoded; the transmittance is a factor and stays linear.
      if (encode_srgb)
        for (int c = 0; c < 3; ++c) ctx.colour[c] = linear_to_srgb(ctx.colour[c]);
    } else {
      ctx.kind = 0;
    }
    vd->col = to_vector(ctx.colour);
    // Camera rays report the cutoff transmittance and other rays the plain one. The kind was set
    // to 0 when nothing was traced, which selects the plain one.
    vd->trans = to_vector((ctx.kind & vlx::kRayCamera) ? ctx.cutoff_transmittance : ctx.transmittance);
  } catch (const std::exception& e) {
    vlx::log_message(std::string(kRayException) + e.what(), vlx::LogLevel::Error);
  } catch (...) {
    vlx::log_message(kRayUnknown, vlx::LogLevel::Error);
  }
}

// Works like CalcVolumetric but with the shadow context and for transmittance only, so no lighting
// is attached to the context and no colour is written.
void VolumeRenderer::CalcShadow(BaseVideoPost*, VolumeData* vd) {
  if (!vd || !lighting || renderer.volumes.empty()) return;
  try {
    const int thread = vd->GetCurrentCPU();
    ThreadRays* kept = thread_rays(thread, true);
    std::optional<vlx::RayContext> own;
    vlx::RayContext& ctx = kept ? kept->shadow : own.emplace(int(renderer.volumes.size()));
    const BusyScope busy(kept ? &kept->shadow_busy : nullptr);
    ctx.begin_ray();
    if (renderer.has_content && vd->ray) {
      // A mask of -1 lets a volume take part and 0 leaves it out. It is refilled for every traced
      // shadow ray because the kept context serves lights with different exclusion lists.
      std::fill(ctx.volume_mask.begin(), ctx.volume_mask.end(), -1);
      // Containers that the light's list keeps from shadowing it.
      if (const C4DLighting::ContainerSet* out = vd->light ? lighting->shadow_exclusions(vd->light) : nullptr;
          out && !out->empty())
        for (size_t k = 0; k < renderer.volumes.size(); ++k)
          if (const auto* v = dynamic_cast<const C4DShadedVolume*>(renderer.volumes[k].get());
              v && out->count(v->container))
            ctx.volume_mask[k] = 0;
      ctx.thread = thread;
      ctx.kind = ray_type_flags(vd->raybits, true);
      if (lighting->inside_sample(thread)) ctx.kind |= vlx::kRayLightSample;
      set_ray(ctx, *vd);
      renderer.trace_transmittance(ctx);
    }
    vd->trans = to_vector(ctx.transmittance);
  } catch (const std::exception& e) {
    vlx::log_message(std::string(kRayException) + e.what(), vlx::LogLevel::Error);
  } catch (...) {
    vlx::log_message(kRayUnknown, vlx::LogLevel::Error);
  }
}

// Returns true when the work should stop. The bar moves only while prepare_frame has set
// status_data; 30 of 120 gives 0.25, and a total of 0 gives 0 instead of a division by zero.
bool VolumeRenderer::progress(uint32_t done, uint32_t total) {
  if (VolumeData* vd = status_data) vd->StatusSetBar(total != 0 ? double(float(done) / float(total)) : 0.0);
  const BaseThread* bt = GeGetCurrentThread();
  return bt && bt->TestBreak();
}

Bool register_volume_renderer() {
  const String name = GeLoadString(kNameResource);
  // An empty name means that the string resource could not be read, and the plugin is then not
  // registered.
  if (name.IsEmpty()) return false;
  return RegisterVideoPostPlugin(kVolumeRendererId, name, 0, VolumeRenderer::Alloc, String("VPvolume"), 0, 0);
}

// Walks the siblings from `first` and descends into each one's children, so a parent's volume
// precedes those of its children. A container needs its generator switch on, an empty primary
// proxy path and render visibility to be added.
void collect_shaded_volumes(vlx::Renderer& renderer, BaseObject* first) {
  for (BaseObject* op = first; op; op = op->GetNext()) {
    if (op->GetType() == kFluidContainerId) {
      C4DFluidContainer* container = fluid_container_of(op);
      if (container && op->GetDeformMode() && op->GetDataInstance()->GetString(kFcProxyPrimary).IsEmpty() &&
          render_visible(op))
        renderer.volumes.push_back(std::make_shared<C4DShadedVolume>(container));
    }
    // Children are searched even when their parent was rejected: a container set to MODE_ON below
    // one set to MODE_OFF is still collected.
    collect_shaded_volumes(renderer, op->GetDown());
  }
}

// Flags accumulate, so a ray with both the reflection and GI bits gets both kinds.
int32_t ray_type_flags(RAYBIT bits, bool shadow) {
  const Int32 b = Int32(bits);
  auto has = [b](RAYBIT r) { return (b & Int32(r)) != 0; };
  int32_t f = 0;
  if (has(RAYBIT::REFLECTION) || has(RAYBIT::CURR_REFLECTION)) f |= vlx::kRayReflection;
  if (has(RAYBIT::REFRACTION) || has(RAYBIT::CURR_REFRACTION)) f |= vlx::kRayRefraction;
  if (has(RAYBIT::TRANSPARENCY) || has(RAYBIT::CURR_TRANSPARENCY)) f |= vlx::kRayTransparency;
  if (has(RAYBIT::GI)) f |= vlx::kRayGI;
  if (has(RAYBIT::AO)) f |= vlx::kRayAO;
  // Camera or shadow is only the fallback for a ray without another kind. Bits of 0 with `shadow`
  // set give kRayShadow, while a shadow ray carrying the reflection bit gives kRayReflection
  // alone. A ray with only one of the four bits tested here gets 0.
  if (f == 0 && !has(RAYBIT::CURR_CUSTOM) && !has(RAYBIT::VOLUMETRICLIGHT) && !has(RAYBIT::BLURRY) &&
      !has(RAYBIT::SSS))
    f = shadow ? vlx::kRayShadow : vlx::kRayCamera;
  return f;
}

float linear_to_srgb(float c) {
  const double x = double(c);
  // For example, 0.5 becomes about 0.735 and 0.002 becomes 0.02584. Negative input takes the
  // linear branch, so pow never gets a negative base; values above 1 are not clamped.
  return float(x > 0.0031308 ? 1.055 * std::pow(x, 1.0 / 2.4) - 0.055 : 12.92 * x);
}
