#pragma once
// Stand-in of the host SDK: the host's renderer as a video post meets it.
// A render with its settings, its render threads and their volume data, the
// render's lights and camera, the ray that a render thread hands to a video
// post with the answer the post writes back, the render's status display and
// break test, and the base of video-post plug-ins with the structure of its
// Execute calls.
//
// A test drives it as the host would: Execute on the video posts at the
// opening and closing of a frame sequence and of a frame's inner
// preparation (execute), then rays from the render threads
// (run_render_threads, trace_volumetric). A light evaluated with shadows
// (VolumeData::IlluminateSurfacePoint) traces a shadow ray toward the light
// through the video posts (trace_shadow), as the host's own shadows do.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "c4d_basecontainer.h"
#include "c4d_baseobject.h"
#include "c4d_string.h"
#include "c4d_types.h"

class BaseDocument;
class BaseVideoPost;
class Render;
struct VideoPostStruct;

enum class VIDEOPOSTCALL { FRAMESEQUENCE = 1, FRAME = 2, SUBFRAME = 3, RENDER = 4, INNER = 5 };
// FAILED: the stand-in's result of a render that could not go on for
// another reason than the user's stop.
enum class RENDERRESULT { OK = 0, USERBREAK = 6, FAILED = 20 };

// What a video post asks of the renderer (GetRenderInfo).
enum : Int32 {
  VIDEOPOSTINFO_EXECUTELINE = 0x10,
  VIDEOPOSTINFO_CALCVOLUMETRIC = 0x100,
  VIDEOPOSTINFO_CALCSHADOW = 0x200,
};

// What a ray is and what it was spawned by.
enum class RAYBIT : Int32 {
  NONE = 0,
  REFLECTION = 0x1,
  TRANSPARENCY = 0x2,
  REFRACTION = 0x4,
  CUSTOM = 0x8,
  CURR_REFLECTION = 0x10,
  CURR_TRANSPARENCY = 0x20,
  CURR_REFRACTION = 0x40,
  CURR_CUSTOM = 0x80,
  VOLUMETRICLIGHT = 0x100,
  GI = 0x400,
  BLURRY = 0x800,
  SSS = 0x1000,
  AO = 0x2000,
};
constexpr RAYBIT operator|(RAYBIT a, RAYBIT b) { return RAYBIT(Int32(a) | Int32(b)); }

// How a light is evaluated at a point: SHADOW traces shadows toward it.
enum class ILLUMINATEFLAGS : Int32 { NONE = 0, SHADOW = 1 };

// A ray of the render: origin and unit direction in world space.
struct Ray {
  Vector p;
  Vector v;
};

// A thread of the host (a render's control thread or one of its render
// threads); the render's break test.
class BaseThread {
 public:
  Bool TestBreak() const { return break_.load(std::memory_order_acquire); }
  // Stand-in: the user stops (or lets go on) the render.
  void set_break(Bool on) { break_.store(on, std::memory_order_release); }

 private:
  std::atomic<bool> break_{false};
};
// The host thread the calling thread runs for; null on threads of others.
BaseThread* GeGetCurrentThread();

// A light of the render.
struct RayLight {
  // The light's scene object (its parameters hold its in/exclude list).
  BaseObject* link = nullptr;
  // Position in world space.
  Vector pos;
  // Stand-in: the light arriving at a point, unshadowed: its colour and
  // the light vector (from the point toward the light); false when the
  // light does not reach the point.
  std::function<Bool(const Vector& p, Vector& colour, Vector& light_vector)> illuminate;
};

// The render's camera.
struct RayCamera {
  BaseObject* link = nullptr;
};

// What a render thread (or the render's control thread) holds of the
// render, and the ray it hands to a video post with the post's answer.
class VolumeData {
 public:
  VolumeData(const VolumeData&) = delete;
  VolumeData& operator=(const VolumeData&) = delete;

  // The render thread this volume data belongs to.
  Int32 GetCurrentCPU() const { return cpu_; }
  // The number of render threads of the render.
  Int32 GetCPUCount() const;
  Int32 GetLightCount() const;
  // Null for an index out of range.
  RayLight* GetLight(Int32 i) const;
  // Null when the render has no camera.
  const RayCamera* GetRayCamera() const;

  // The light's colour and light vector at point p; true when the light
  // reaches the point. With SHADOW a shadow ray is traced from p toward the
  // light through the video posts (ray bits `raybits`) and the colour is
  // attenuated by it. The normals, ray vector, hit id, cosine cut-off and
  // the extra shadow output are the host's (recorded here, not used).
  Bool IlluminateSurfacePoint(RayLight* rl, Vector* col, Vector* light_vector, const Vector& p, const Vector& bumpn,
                              const Vector& phongn, const Vector& orign, const Vector& ray_vector,
                              ILLUMINATEFLAGS calc_shadow, Int64 hitid, RAYBIT raybits, Bool cosine_cutoff,
                              Vector* xshadow);

  // The render's status display (shared by all volume data of a render).
  void StatusSetText(const String& text);
  void StatusSetBar(Float fraction);
  void StatusSetSpinMode(Bool on);
  // The render's break test.
  Bool TestBreak() const;

  // --- The current ray (set by the host before it calls a video post) ----------
  const Ray* ray = nullptr;
  // Distance along the ray to what it hits (the end of its segment).
  Float dist = 0.0;
  RAYBIT raybits = RAYBIT::NONE;
  // The light a shadow ray goes toward; null for other rays.
  const RayLight* light = nullptr;
  // The post's answer: colour, and the transparency of what lies behind.
  Vector col;
  Vector trans{1.0, 1.0, 1.0};

  // --- Stand-in ------------------------------------------------------------------
  Render* render() const { return render_; }
  // What the last IlluminateSurfacePoint was given.
  struct IlluminateCall {
    Vector p, bumpn, phongn, orign, ray_vector;
    ILLUMINATEFLAGS flags = ILLUMINATEFLAGS::NONE;
    Int64 hitid = 0;
    RAYBIT raybits = RAYBIT::NONE;
    Bool cosine_cutoff = false;
    Bool xshadow = false;
  };
  IlluminateCall last_illuminate;
  long illuminate_count = 0;

 private:
  friend class Render;
  VolumeData(Render* render, Int32 cpu) : render_(render), cpu_(cpu) {}
  Render* render_;
  Int32 cpu_;
};

// A render in progress, as far as a video post sees it.
class Render {
 public:
  // A render with `cpus` render threads (at least one).
  explicit Render(Int32 cpus = 1);
  ~Render();
  Render(const Render&) = delete;
  Render& operator=(const Render&) = delete;

  // The render settings of the render.
  BaseContainer GetRenderData() const { return settings_; }
  void SetRenderData(const BaseContainer& bc) { settings_ = bc; }
  // The volume data of render thread `cpu`; null out of 0 .. count - 1.
  VolumeData* GetInitialVolumeData(Int32 cpu) const;

  // --- Stand-in: the scene of the render -----------------------------------------
  Int32 cpu_count() const { return Int32(threads_.size()); }
  // The render's own volume data (thread 0), handed to Execute.
  VolumeData* volume_data() const { return main_.get(); }
  // The render's control thread; set_break stops the render.
  BaseThread* control_thread() { return &control_; }
  RayLight& add_light(BaseObject* link, const Vector& pos,
                      std::function<Bool(const Vector&, Vector&, Vector&)> illuminate);
  const std::vector<std::unique_ptr<RayLight>>& lights() const { return lights_; }
  void set_camera(BaseObject* camera) { camera_.link = camera; }
  const RayCamera* camera() const { return camera_.link ? &camera_ : nullptr; }

  // --- Stand-in: the host's calls ------------------------------------------------
  // The video posts of the render, in order; each gets the ray calls that
  // its GetRenderInfo asks for.
  void add_video_post(BaseVideoPost* node);
  // Execute of every video post with the call type and opening flag of
  // `vps`; the first result other than OK ends the round and is returned.
  RENDERRESULT execute(VIDEOPOSTCALL call, Bool open, VideoPostStruct& vps);
  // Runs work(cpu) on every render thread at once, each thread being the
  // host thread of its render thread (GeGetCurrentThread).
  void run_render_threads(const std::function<void(Int32 cpu)>& work);
  // A camera or secondary ray of render thread `cpu` that hits something
  // at `dist`: the video posts' colour and transparency, starting from
  // colour 0 and transparency 1.
  void trace_volumetric(Int32 cpu, const Ray& ray, Float dist, RAYBIT bits, Vector& col, Vector& trans);
  // A shadow ray of render thread `cpu` toward `light` over `dist`: the
  // transparency that the video posts leave (1, 1, 1 = unshadowed).
  Vector trace_shadow(Int32 cpu, const Ray& ray, Float dist, RAYBIT bits, const RayLight* light);

  // --- Stand-in: the status display ------------------------------------------------
  std::vector<std::string> status_texts() const;
  std::vector<Float> status_bars() const;
  Bool spinning() const;

 private:
  friend class VolumeData;
  struct PerThread {
    std::unique_ptr<VolumeData> initial;  // camera and secondary rays
    std::unique_ptr<VolumeData> shadow;   // shadow rays traced while lighting
    BaseThread thread;
  };

  BaseContainer settings_;
  std::unique_ptr<VolumeData> main_;
  BaseThread control_;
  std::vector<std::unique_ptr<PerThread>> threads_;
  std::vector<std::unique_ptr<RayLight>> lights_;
  RayCamera camera_;
  std::vector<BaseVideoPost*> posts_;
  mutable std::mutex status_mutex_;
  std::vector<std::string> status_texts_;
  std::vector<Float> status_bars_;
  Bool spinning_ = false;
};

// What the host hands to a video post's Execute.
struct VideoPostStruct {
  VIDEOPOSTCALL vp = VIDEOPOSTCALL::FRAMESEQUENCE;
  Bool open = false;
  BaseDocument* doc = nullptr;
  Render* render = nullptr;
  VolumeData* vd = nullptr;
  BaseThread* thread = nullptr;
  // The render's frame rate.
  Int32 fps = 30;
  Bool linear_workflow = true;
  // The host's flag of an animation render (more than the current frame).
  Bool animation = false;
};

// The base of video-post plug-ins.
class VideoPostData : public NodeData {
 public:
  virtual Int32 GetRenderInfo(BaseVideoPost* /*node*/) { return 0; }
  virtual RENDERRESULT Execute(BaseVideoPost* /*node*/, VideoPostStruct* /*vps*/) { return RENDERRESULT::OK; }
  virtual void CalcVolumetric(BaseVideoPost* /*node*/, VolumeData* /*vd*/) {}
  virtual void CalcShadow(BaseVideoPost* /*node*/, VolumeData* /*vd*/) {}
};
