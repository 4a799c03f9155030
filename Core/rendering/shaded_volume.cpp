#include "Core/rendering/shaded_volume.h"

#include <algorithm>
#include <cmath>

#include "Core/util/cuda_api.h"
#include "Core/util/exception.h"

namespace vlx {
namespace {

constexpr const char* kSource = "Core/rendering/shaded_volume";

// Switches the calling thread to another CUDA device and back: explicitly
// (raising on failure) on the normal path, and from the destructor (only
// logging) when the scope is left by an exception, so that the thread's
// later kernels never run on the wrong device.
class DeviceSwitch {
 public:
  DeviceSwitch(int target, int restore_to) : restore_to_(restore_to) {
    const int rc = cuda::set_device(target);
    if (rc != 0) check_cuda_error(rc, kSource, 138, false);
    active_ = restore_to_ >= 0;
  }
  ~DeviceSwitch() {
    if (!active_) return;
    const int rc = cuda::set_device(restore_to_);
    if (rc != 0) check_cuda_error(rc, kSource, 145, true);
  }
  void restore() {
    if (!active_) return;
    active_ = false;
    const int rc = cuda::set_device(restore_to_);
    if (rc != 0) check_cuda_error(rc, kSource, 145, false);
  }
  DeviceSwitch(const DeviceSwitch&) = delete;
  DeviceSwitch& operator=(const DeviceSwitch&) = delete;

 private:
  int restore_to_;
  bool active_ = false;
};

}  // namespace

ShadedVolume::ShadedVolume() : frame_queue(std::make_shared<FrameQueue>(1)) {}

ShadedVolume::~ShadedVolume() = default;

void ShadedVolume::prepare(bool keep_distance_field, double extinction_factor, double length_unit, double fps,
                           double shutter) {
  // Grid of the frame.
  const AABBoxT<int, 3> bounds = frame_set->voxel_bounds();
  Vec3i dims{{0, 0, 0}};
  if (!bounds.empty())
    for (int a = 0; a < 3; ++a) dims[a] = bounds.max[a] - bounds.min[a] + 1;
  for (int a = 0; a < 3; ++a) {
    voxel_box.min[a] = 0.0;
    voxel_box.max[a] = double(dims[a] - 1);
  }

  voxel_size = voxel_size_of(world_to_voxel);
  extinction_scale = extinction_factor * length_unit;
  frame_duration = frame_set->frame_duration();
  const double s = length_unit * voxel_size;
  velocity_to_voxels = 1.0 / s;
  smoke_time_offset = (smoke_time_shift / fps) / s;
  fire_time_offset = (fire_time_shift / fps) / s;
  voxel_to_world = world_to_voxel.inverse();

  // Shaders: prepare only withdraws what the host flagged.
  has_smoke = has_smoke && smoke_shader.primary_channel.field.has_data();
  has_fire = has_fire && fire_shader.primary_channel.field.has_data();
  if (has_fire) {
    fire_shader.tabulate();
    if (fire_shader.density_scale > 0.0f) fire_shader.smoke_consumption /= fire_shader.density_scale;
  }
  if (has_smoke) smoke_shader.tabulate();

  // Velocity, only when something moves samples.
  const bool needs_velocity = (has_smoke && (smoke_time_offset != 0.0 || smoke_noise.amplitude > 0.0f)) ||
                              (has_fire && (fire_time_offset != 0.0 || fire_noise.amplitude > 0.0f)) || shutter > 0.0;
  if (needs_velocity) {
    velocity_u = frame_set->field("velocity.u").cpu_ptr();
    velocity_v = frame_set->field("velocity.v").cpu_ptr();
    velocity_w = frame_set->field("velocity.w").cpu_ptr();
  } else {
    velocity_u.reset();
    velocity_v.reset();
    velocity_w.reset();
  }

  // Distance and curl grids. The empty-space distance transform and the
  // curl of the velocity are not available to the render side yet: both
  // grids stay absent, which switches empty-space skipping and the curl
  // scaling of the noise off. A grid of an earlier frame is not kept unless
  // asked for.
  if (!keep_distance_field) {
    curl_field.reset();
    distance_field.reset();
    applied_motion_offset = 0.0;
  }

  voxel_origin = frame_set->voxel_bounds().min;

  if (std::max(smoke_noise.amplitude, fire_noise.amplitude) > 0.0f)
    texture_fields.assign(frame_set->field("texture.u"), frame_set->field("texture.v"), frame_set->field("texture.w"),
                          frame_set->field("texture.max_eigen_value"));
}

void ShadedVolume::capture_frame(const FrameCaptureSource& source) {
  const int c = source.compute_device;
  auto frame = std::make_unique<SimulationCacheFrame>(source.frame_path, source.codec);
  frame->reset();
  std::shared_ptr<SimulationCacheFrame> product = frame_queue->put(std::move(frame), source.abort);
  if (device >= 0) product->memory_type = FIELD_MEMORY_CUDA;
  std::unique_ptr<DeviceSwitch> switched;
  if (device == c)
    product->copy_on_add = false;
  else if (device >= 0)
    switched = std::make_unique<DeviceSwitch>(device, c);
  try {
    source.store(product);
  } catch (...) {
    // A partly filled frame is discarded, not written or shown.
    product->reset();
    throw;
  }
  if (switched) switched->restore();
  FrameQueue::mark_filled(product);
  product.reset();
  if (device == c) frame_queue->await_release(source.abort);
}

void ShadedVolume::release_frame() {
  velocity_u.reset();
  velocity_v.reset();
  velocity_w.reset();
  distance_field.reset();
  curl_field.reset();
  texture_fields.valid = false;
  frame_handle.release_cache_read_handle();
  frame_owner.reset();
  frame_set = nullptr;
  renderable = false;
}

void ShadedVolume::begin_frame() {
  camera_step = shadow_step = 0.5;
  smoke_noise.amplitude = fire_noise.amplitude = 0.0f;
  for (ShaderBase* s : {static_cast<ShaderBase*>(&smoke_shader), static_cast<ShaderBase*>(&fire_shader)}) {
    s->primary_channel.interpolation = 0;
    s->secondary_channel.interpolation = 0;
  }
  smoke_time_shift = fire_time_shift = 0.0;
}

}  // namespace vlx
