#pragma once
// One cached fluid frame made ready for the CPU ray caster: the frame's
// channels bound to a smoke and a fire shader with their tables, the
// transforms between world and voxel space, the grids that motion blur and
// noise displacement read, and the per-volume settings of the ray caster.
//
// The render set-up binds a frame (frame_owner, frame_set, and frame_handle
// when it comes from the sequence cache), writes the settings and calls
// prepare; afterwards any number of render threads sample the volume
// (shaded_volume sampling, volume_sampling.cpp), which only reads it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Core/io/sequence_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/aabbox.h"
#include "Core/math/field_pool.h"
#include "Core/math/rational_spline.h"
#include "Core/math/wavelet_noise.h"
#include "Core/rendering/render_math.h"
#include "Core/rendering/shaders.h"
#include "Core/simulation/simulation_module.h"
#include "Core/util/produce_consumer_queue.h"

namespace vlx {

struct RayContext;

// A displacement noise: the wavelet noise and the parameters of its fractal
// sum. An amplitude of 0 displaces nothing.
struct DisplacementNoise {
  WaveletNoise noise;
  float frequency = 1.0f;
  float time_scale = 1.0f;
  float amplitude = 0.0f;
  float octaves = 1.0f;
  float persistence = 0.5612310171f;  // 2^(-5/6)
  Vec3f offset{{0, 0, 0}};
  float time = 0.0f;  // scene time in seconds that the tile was set for
};

// What capture_frame needs of the simulation whose current channels it
// takes: the device of the simulation thread, where and how the frame would
// be stored in the cache, the store operation that adds the simulation's
// current channels to a target frame (sharing or copying them as the frame
// says), and an abort test for the waits on the render side.
struct FrameCaptureSource {
  int compute_device = -1;
  std::string frame_path;
  uint32_t codec = 0;
  std::function<void(const std::shared_ptr<SimulationCacheFrame>&)> store;
  std::function<bool()> abort;
};

class ShadedVolume {
 public:
  using FrameQueue = ProduceConsumerQueue<SimulationCacheFrame>;

  ShadedVolume();
  // Virtual: the host side keeps its own kind of volume in the lists.
  virtual ~ShadedVolume();
  ShadedVolume(const ShadedVolume&) = delete;
  ShadedVolume& operator=(const ShadedVolume&) = delete;

  // Makes the bound frame renderable (frame_set must be set).
  void prepare(bool keep_distance_field, double extinction_factor, double length_unit, double fps, double shutter);
  // On the simulation thread after each simulated frame: queues a frame
  // with the simulation's current channels in frame_queue. Waits for a free
  // slot first, and when the devices agree (the frame then shares the
  // simulation's grids) until the render has released the frame. The
  // source's abort test ends both waits with AbortException.
  void capture_frame(const FrameCaptureSource& source);
  // The same for the current frame of a simulation (a pipeline manager is
  // one) on a thread of the given compute device: the frame receives the
  // render channels it holds (density, temperature, fuel, burn, velocity
  // and texture coordinates) at its voxel bounds, voxel size and time.
  void capture_frame(FieldSet& simulation, int compute_device, const std::string& frame_path, uint32_t codec,
                     std::function<bool()> abort = {});
  // The same for a simulation run on its own thread: that thread's device,
  // the frame path and codec of the run's cache (none without a cache), and
  // the run's abort request ending the waits.
  void capture_frame(SimulationPipelineManager& manager);
  // Unbinds the frame and everything prepare derived from it.
  void release_frame();
  // The empty-space distance grid of the bound frame (when it has smoke or
  // fire and skip_empty_space): in voxels from every voxel to the
  // nearest interior voxel that shows colour or density (above
  // visibility_threshold), negative inside,
  // lowered by 3.5; 1.75 x the largest dimension - 3.5 everywhere when no
  // voxel shows anything, and no grid for a frame thinner than three voxels
  // on some axis (it has no interior). Otherwise distance_field is left as
  // it is.
  void build_distance_field();
  // Lowers the distance grid by how far samples are displaced along the
  // velocity: the time offsets not yet folded into it and the shutter (in
  // frames). Only with a distance grid, the velocity and some motion.
  void widen_distance_field(double shutter);
  // The magnitude of the velocity's curl at the cell centres with spacing s,
  // 0 on the outermost layer and at most fps, when a noise displaces samples
  // and the velocity is bound.
  void build_curl_field(double s, double fps);
  // Preview quality: default steps, no noise, trilinear lookups, no time
  // shifts.
  void begin_frame();

  // ---- sampling (many threads at once, read only) ----
  // Transforms a world ray into voxel space, clips it to the box and trims
  // empty space at both ends; true with the remaining length when positive.
  bool clip_ray(Ray& ray, double& remaining) const;
  // The trimming of both ends alone, for a voxel-space ray.
  double trim_ray(Ray& ray) const;
  // Moves the ray's start forward over empty space (nothing without a
  // distance grid). The setting skip_empty_space decides whether prepare
  // builds that grid.
  void advance_past_empty_space(Ray& ray) const;
  // p displaced backwards along the velocity by time s (voxels per unit of
  // velocity) and by the noise.
  Vec3d displaced_position(const Vec3d& p, const DisplacementNoise& noise, double s) const;
  Vec3d noise_displacement(const Vec3d& p, const DisplacementNoise& noise) const;
  // The extinction triple at p (shadow and transmittance rays).
  void extinction(RayContext& context, Vec3f& out, const Vec3d& p) const;
  // The extinction at p at ray time 0 from the curves directly (as the
  // extinction of two samples of the same value), without a sample record:
  // for precomputations that tabulate it on a grid.
  float extinction_at(const Vec3d& p) const;
  // Emitted and scattered light and the extinction triple at p (camera rays).
  void shade(RayContext& context, Vec3f& emission, Vec3f& out_extinction, const Vec3d& p) const;
  // The displacement time of a shader for the context's ray time.
  double smoke_time(const RayContext& context) const;
  double fire_time(const RayContext& context) const;

  double velocity_to_voxels = 0.0;
  double smoke_time_offset = 0.0;
  double fire_time_offset = 0.0;
  double applied_motion_offset = 0.0;
  std::shared_ptr<FieldT<float>> velocity_u;
  std::shared_ptr<FieldT<float>> velocity_v;
  std::shared_ptr<FieldT<float>> velocity_w;
  // Empty-space distance in voxels, negative inside visible matter and
  // lowered by 3.5 voxels and the motion reach; absent while not built.
  PooledFieldGuard distance_field;
  // Magnitude of the velocity's curl, which scales the noise displacement;
  // absent while not built.
  PooledFieldGuard curl_field;
  bool renderable = false;
  DisplacementNoise smoke_noise;
  DisplacementNoise fire_noise;
  std::shared_ptr<FrameQueue> frame_queue;
  int32_t device = -1;
  SmokeShader smoke_shader;
  FireShader fire_shader;
  std::shared_ptr<RationalSpline> distance_curve;
  double emission_scale = 1.0;
  double smoke_time_shift = 0.0;
  double fire_time_shift = 0.0;
  uint32_t exclude_mask = 0;
  uint32_t exclude_mask_flagged = 0;
  bool has_smoke = false;
  bool has_fire = false;
  bool matte = false;
  bool skip_empty_space = true;
  // The shaded colour or density above which a voxel counts as visible
  // matter for the distance grid. 0 counts every voxel that holds anything;
  // a renderer that knows how far a picture may move sets the largest
  // value whose matter cannot move it that far (a simulated frame holds
  // traces of smoke far below what shows in most of its box, and skipping
  // only where there are none skips next to nothing).
  float visibility_threshold = 0.0f;
  Vec3f matte_color{{0, 0, 0}};
  bool cutoff_exempt = false;
  seqcache::EntryHandle frame_handle;
  std::shared_ptr<void> frame_owner;
  FieldSet* frame_set = nullptr;
  AABBoxT<double, 3> voxel_box;
  TextureCoordinateSampler texture_fields;
  Affine3d world_to_voxel = Affine3d::identity();
  Affine3d voxel_to_world = Affine3d::identity();
  Vec3i voxel_origin{{0, 0, 0}};
  double distance_curve_scale = 1.0;
  double voxel_size = 0.015625;
  double extinction_scale = 1.0;
  double frame_duration = 0.0;
  double camera_step = 0.5;
  double shadow_step = 0.5;
};

// Slab intersection of a ray with a box, narrowing its range; false when
// they do not meet (or the box is empty).
bool clip_ray_to_box(const AABBoxT<double, 3>& box, Ray& ray);

// The fractal sum of noise gradients at point c (octaves as in the noise).
Vec3f fractal_noise_gradient(const DisplacementNoise& noise, const Vec3f& c);

}  // namespace vlx
