/*
 * Plays the renderer towards a list of video posts. Execute calls run under the control thread,
 * while rays run on render threads that each have their own volume data. A post answering a
 * volumetric ray may light a point through IlluminateSurfacePoint, which can trace a shadow ray
 * back through the posts. Lights and posts are read without a lock, so add them before the render
 * threads start; only the status display is guarded by a mutex.
 */
#include "c4d_render.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "c4d_basedocument.h"

namespace {

thread_local BaseThread* t_current_thread = nullptr;

// Makes `thread` the calling thread's host thread for the scope.
class CurrentThread {
 public:
  // Remembers the previous thread before replacing it, so nested scopes unwind in order, also on
  // an early return.
  explicit CurrentThread(BaseThread* thread) : previous_(t_current_thread) { t_current_thread = thread; }
  ~CurrentThread() { t_current_thread = previous_; }
  CurrentThread(const CurrentThread&) = delete;
  CurrentThread& operator=(const CurrentThread&) = delete;

 private:
  BaseThread* previous_;
};

VideoPostData* post_data(BaseVideoPost* node) { return node ? node->GetNodeData<VideoPostData>() : nullptr; }

}  // namespace

BaseThread* GeGetCurrentThread() { return t_current_thread; }

// --- VolumeData -------------------------------------------------------------------

Int32 VolumeData::GetCPUCount() const { return render_->cpu_count(); }

Int32 VolumeData::GetLightCount() const { return Int32(render_->lights_.size()); }

RayLight* VolumeData::GetLight(Int32 i) const {
  return i >= 0 && i < GetLightCount() ? render_->lights_[size_t(i)].get() : nullptr;
}

const RayCamera* VolumeData::GetRayCamera() const { return render_->camera(); }

Bool VolumeData::IlluminateSurfacePoint(RayLight* rl, Vector* col, Vector* light_vector, const Vector& p,
                                        const Vector& bumpn, const Vector& phongn, const Vector& orign,
                                        const Vector& ray_vector, ILLUMINATEFLAGS calc_shadow, Int64 hitid,
                                        RAYBIT raybits, Bool cosine_cutoff, Vector* xshadow) {
  // Recorded before the arguments are checked, so refused calls are counted too.
  last_illuminate = IlluminateCall{p, bumpn, phongn, orign, ray_vector, calc_shadow, hitid, raybits, cosine_cutoff,
                                   xshadow != nullptr};
  ++illuminate_count;
  if (!rl || !col || !light_vector || !rl->illuminate) return false;
  // Works on locals, so the caller's outputs stay untouched when the light does not reach the
  // point.
  Vector c, lv;
  if (!rl->illuminate(p, c, lv)) return false;
  if (Int32(calc_shadow) & Int32(ILLUMINATEFLAGS::SHADOW)) {
    const Vector d = rl->pos - p;
    const Float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A light exactly at the point has no direction; skipping the shadow ray avoids a division by
    // zero.
    if (len > 0.0) {
      // The offset is scaled to unit length and the distance passed separately: a light 4 units
      // away along x gives direction (1, 0, 0) and distance 4.
      const Ray shadow_ray{p, d * (1.0 / len)};
      // Uses the shadow data of this volume data's thread index. The render's main volume data has
      // index 0 and so shares it with render thread 0; the two must not trace shadows at once.
      const Vector t = render_->trace_shadow(cpu_, shadow_ray, len, raybits, rl);
      c = Vector(c.x * t.x, c.y * t.y, c.z * t.z);
    }
  }
  *col = c;
  *light_vector = lv;
  return true;
}

void VolumeData::StatusSetText(const String& text) {
  // Render threads report to one display, so each append is serialized.
  std::lock_guard<std::mutex> lock(render_->status_mutex_);
  render_->status_texts_.push_back(text.GetUtf8());
}

void VolumeData::StatusSetBar(Float fraction) {
  std::lock_guard<std::mutex> lock(render_->status_mutex_);
  render_->status_bars_.push_back(fraction);
}

void VolumeData::StatusSetSpinMode(Bool on) {
  std::lock_guard<std::mutex> lock(render_->status_mutex_);
  render_->spinning_ = on;
}

// Reads the control thread's flag, so one set_break there reaches every volume data of the render.
Bool VolumeData::TestBreak() const { return render_->control_.TestBreak(); }

// --- Render ------------------------------------------------------------------------

Render::Render(Int32 cpus) : main_(new VolumeData(this, 0)) {
  // Zero or negative counts still give one render thread.
  for (Int32 i = 0; i < std::max<Int32>(cpus, 1); ++i) {
    auto t = std::make_unique<PerThread>();
    t->initial.reset(new VolumeData(this, i));
    t->shadow.reset(new VolumeData(this, i));
    threads_.push_back(std::move(t));
  }
}

Render::~Render() = default;

VolumeData* Render::GetInitialVolumeData(Int32 cpu) const {
  return cpu >= 0 && cpu < cpu_count() ? threads_[size_t(cpu)]->initial.get() : nullptr;
}

RayLight& Render::add_light(BaseObject* link, const Vector& pos,
                            std::function<Bool(const Vector&, Vector&, Vector&)> illuminate) {
  auto light = std::make_unique<RayLight>();
  light->link = link;
  light->pos = pos;
  light->illuminate = std::move(illuminate);
  lights_.push_back(std::move(light));
  // Lights are held by pointer, so this reference stays valid when more are added.
  return *lights_.back();
}

// Stores the pointer without owning it; the node must outlive the calls made through this render.
void Render::add_video_post(BaseVideoPost* node) { posts_.push_back(node); }

RENDERRESULT Render::execute(VIDEOPOSTCALL call, Bool open, VideoPostStruct& vps) {
  CurrentThread current(&control_);
  // Only the call type and opening flag are set here; the caller fills the other fields, such as
  // the render and document.
  vps.vp = call;
  vps.open = open;
  for (BaseVideoPost* node : posts_) {
    VideoPostData* data = post_data(node);
    if (!data) continue;
    const RENDERRESULT r = data->Execute(node, &vps);
    // Posts after the one that stopped are not called for this round.
    if (r != RENDERRESULT::OK) return r;
  }
  return RENDERRESULT::OK;
}

void Render::run_render_threads(const std::function<void(Int32 cpu)>& work) {
  std::vector<std::thread> team;
  for (Int32 i = 0; i < cpu_count(); ++i)
    team.emplace_back([this, i, &work] {
      // Sets the thread-local inside the new thread, since the value set by the caller would not
      // be seen there.
      CurrentThread current(&threads_[size_t(i)]->thread);
      work(i);
    });
  // Joining before return keeps work, which the threads hold by reference, alive while they run.
  for (std::thread& t : team) t.join();
}

void Render::trace_volumetric(Int32 cpu, const Ray& ray, Float dist, RAYBIT bits, Vector& col, Vector& trans) {
  // Set before the index check, so an invalid thread index reads as empty space: no colour, full
  // transparency.
  col = Vector(0.0);
  trans = Vector(1.0);
  VolumeData* vd = GetInitialVolumeData(cpu);
  if (!vd) return;
  for (BaseVideoPost* node : posts_) {
    VideoPostData* data = post_data(node);
    if (!data || !(data->GetRenderInfo(node) & VIDEOPOSTINFO_CALCVOLUMETRIC)) continue;
    // The fields are set again for each post, so a post that writes nothing counts as clear
    // instead of repeating its predecessor's answer. The ray is borrowed and valid only during
    // this trace.
    vd->ray = &ray;
    vd->dist = dist;
    vd->raybits = bits;
    vd->light = nullptr;
    vd->col = Vector(0.0);
    vd->trans = Vector(1.0);
    data->CalcVolumetric(node, vd);
    // Posts further along see what lies behind this one.
    col = col + Vector(trans.x * vd->col.x, trans.y * vd->col.y, trans.z * vd->col.z);
    // Updated after the colour, which needs the transparency in front of this post. Two posts with
    // colour 0.4 and transparency 0.5 give colour 0.4 + 0.5 * 0.4 = 0.6 and transparency 0.25.
    trans = Vector(trans.x * vd->trans.x, trans.y * vd->trans.y, trans.z * vd->trans.z);
  }
}

Vector Render::trace_shadow(Int32 cpu, const Ray& ray, Float dist, RAYBIT bits, const RayLight* light) {
  Vector trans(1.0);
  if (cpu < 0 || cpu >= cpu_count()) return trans;
  // Separate from the thread's initial volume data, because a post may still be using that one's
  // ray and answer while it lights a point.
  VolumeData* vd = threads_[size_t(cpu)]->shadow.get();
  for (BaseVideoPost* node : posts_) {
    VideoPostData* data = post_data(node);
    if (!data || !(data->GetRenderInfo(node) & VIDEOPOSTINFO_CALCSHADOW)) continue;
    vd->ray = &ray;
    vd->dist = dist;
    vd->raybits = bits;
    vd->light = light;
    vd->col = Vector(0.0);
    vd->trans = Vector(1.0);
    data->CalcShadow(node, vd);
    // Only transparency counts for a shadow ray; two posts at 0.5 leave 0.25, in any order.
    trans = Vector(trans.x * vd->trans.x, trans.y * vd->trans.y, trans.z * vd->trans.z);
  }
  return trans;
}

std::vector<std::string> Render::status_texts() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  // Returns a copy made under the lock, so the caller can read it while threads go on reporting.
  return status_texts_;
}

std::vector<Float> Render::status_bars() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_bars_;
}

Bool Render::spinning() const {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return spinning_;
}
