#include "Core/rendering/shaded_volume.h"

#include <algorithm>
#include <cmath>

#include "Core/io/simulation_cache.h"
#include "Core/math/field_border.h"
#include "Core/math/field_ops.h"
#include "Core/math/vcvdt.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/fluid_system.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/speed_measures.h"
#include "Core/simulation/vorticity_operators.h"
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

// Whether a shader shows anything at voxel (x, y, z): the colour of its
// primary value or its density (from the secondary channel when that holds
// data) above the threshold, by the raw curves and ramp. A voxel outside
// the shader's grid shows nothing; the secondary channel reads 0 outside
// its own.
bool shows_matter_at(const ShaderBase& s, int x, int y, int z, float threshold) {
  const FieldT<float>* g = s.primary_channel.grid;
  if (!g || x >= g->nx() || y >= g->ny() || z >= g->nz()) return false;
  const float p = (*g)(x, y, z);
  const float tone = s.curve.evaluate(p);
  const Vec3f colour = s.color_ramp.value_at(tone);
  float density = tone;
  if (s.has_secondary()) {
    const FieldT<float>& g2 = *s.secondary_channel.grid;
    const bool inside = x < g2.nx() && y < g2.ny() && z < g2.nz();
    density = s.secondary_curve.evaluate(inside ? g2(x, y, z) : 0.0f);
  }
  return std::max({colour[0], colour[1], colour[2], density * s.density_scale}) > threshold;
}

// The channels of a simulation's current state that a render reads.
const std::string* const kRenderChannels[] = {
    &kDensityChannel,   &kTemperatureChannel, &kFuelChannel,     &kBurnChannel,
    &kVelocityUChannel, &kVelocityVChannel,   &kVelocityWChannel, &kTextureUChannel,
    &kTextureVChannel,  &kTextureWChannel,    &kTextureDistortionChannel};

// Adds the render channels that hold data to a frame (sharing or copying
// them as the frame says), placed at the simulation's voxel bounds with its
// voxel size, and takes the simulation's time.
void add_render_channels(FieldSet& simulation, SimulationCacheFrame& frame) {
  const double s = simulation.voxel_size();
  const double voxel_to_world[12] = {s, 0, 0, 0, s, 0, 0, 0, s, 0, 0, 0};
  const Vec3i offset = simulation.voxel_bounds().min;
  for (const std::string* name : kRenderChannels) {
    const MField field = simulation.field(*name);
    if (field.has_data()) frame.add_channel(field, *name, offset, voxel_to_world);
  }
  frame.sim_time = frame.scene_frame = simulation.frame_time();
}

}  // namespace

ShadedVolume::ShadedVolume() : frame_queue(std::make_shared<FrameQueue>(1)) {}

ShadedVolume::~ShadedVolume() = default;

void ShadedVolume::prepare(bool keep_distance_field, double extinction_factor, double length_unit, double fps,
                           double shutter) {
  // Grid of the frame.
  const Vec3i dims = box_dims(frame_set->voxel_bounds());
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
  voxel_to_world = inverse(world_to_voxel);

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

  // Distance and curl grids; a kept distance grid is only widened further.
  if (!keep_distance_field) {
    curl_field.reset();
    build_distance_field();
    applied_motion_offset = 0.0;
  }
  widen_distance_field(shutter);
  if (!keep_distance_field) build_curl_field(s, fps);

  voxel_origin = frame_set->voxel_bounds().min;

  if (std::max(smoke_noise.amplitude, fire_noise.amplitude) > 0.0f)
    texture_fields.assign(frame_set->field("texture.u"), frame_set->field("texture.v"), frame_set->field("texture.w"),
                          frame_set->field("texture.max_eigen_value"));
}

void ShadedVolume::build_distance_field() {
  if (!frame_set || !(has_smoke || has_fire) || !skip_empty_space) return;
  const FieldT<float>* grid = has_smoke ? smoke_shader.primary_channel.grid : fire_shader.primary_channel.grid;
  if (!grid) return;
  const int nx = grid->nx(), ny = grid->ny(), nz = grid->nz();
  // The transform seeds interior voxels only: a grid thinner than three
  // voxels on some axis has none, and would be skipped whole.
  if (nx < 3 || ny < 3 || nz < 3) {
    distance_field.reset();
    return;
  }
  const bool smoke = has_smoke, fire = has_fire;
  const float threshold = visibility_threshold > 0.0f ? visibility_threshold : 0.0f;
  VCVDT<float> transform;
  const bool found = transform.initFromBinary(nx, ny, nz, [&](int x, int y, int z) {
    return (smoke && shows_matter_at(smoke_shader, x, y, z, threshold)) ||
           (fire && shows_matter_at(fire_shader, x, y, z, threshold));
  });
  if (!distance_field) distance_field.acquire_nodim();
  FieldT<float>& d = *distance_field;
  d.resize(nx, ny, nz);
  if (found) {
    transform.clearNonInterfacial();
    transform.reset_border();
    transform.sweep_distances_simple(false);
    apply_inside_sign_sqrt(d, *transform.distance_squared, transform.labels);
  } else {
    set(d, 1.75f * float(std::max({nx, ny, nz})));
  }
  // Everything within 3.5 voxels of visible matter counts as occupied.
  add(d, d, -3.5f);
}

void ShadedVolume::widen_distance_field(double shutter) {
  if (!distance_field || !velocity_u || !velocity_v || !velocity_w) return;
  const bool smoke_moves = has_smoke && smoke_time_offset != 0.0;
  const bool fire_moves = has_fire && fire_time_offset != 0.0;
  if (!smoke_moves && !fire_moves && !(shutter > 0.0)) return;
  const double speed = max_centered_velocity(*velocity_u, *velocity_v, *velocity_w);
  FieldT<float>& d = *distance_field;
  if (smoke_moves || fire_moves) {
    const double smoke = has_smoke ? smoke_time_offset : 0.0;
    const double fire = has_fire ? fire_time_offset : 0.0;
    const double o = std::abs(fire) > std::abs(smoke) ? fire : smoke;
    add(d, d, float(-(std::abs(o - applied_motion_offset) * speed)));
    applied_motion_offset = o;
  }
  if (shutter > 0.0) add(d, d, float(-(std::abs(shutter * frame_duration) * speed * velocity_to_voxels)));
}

void ShadedVolume::build_curl_field(double s, double fps) {
  if (!velocity_u || !velocity_v || !velocity_w) return;
  if (!((has_smoke && smoke_noise.amplitude > 0.0f) || (has_fire && fire_noise.amplitude > 0.0f))) return;
  curl_field.acquire(box_dims(frame_set->voxel_bounds()));
  FieldT<float>& c = *curl_field;
  // The magnitude is written last of the four outputs, so one grid holds it.
  VelocityCurl(c, c, c, c, *velocity_u, *velocity_v, *velocity_w, s);
  set_border(c, 0.0f, 0);
  const float limit = float(fps);
  float* e = c.data();
  parallel_for(0, long(c.padded_size()), kCellGrain, [&](long b, long end) {
    for (long i = b; i < end; ++i) e[i] = std::isnan(e[i]) ? limit : std::min(e[i], limit);
  });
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

void ShadedVolume::capture_frame(FieldSet& simulation, int compute_device, const std::string& frame_path,
                                 uint32_t codec, std::function<bool()> abort) {
  FrameCaptureSource source;
  source.compute_device = compute_device;
  source.frame_path = frame_path;
  source.codec = codec;
  source.store = [&simulation](const std::shared_ptr<SimulationCacheFrame>& frame) {
    add_render_channels(simulation, *frame);
  };
  source.abort = std::move(abort);
  capture_frame(source);
}

void ShadedVolume::capture_frame(SimulationPipelineManager& manager) {
  const SimulationCache* cache = manager.parameters().cache.get();
  const int frame = int(manager.parameters().current_frame.frame);
  capture_frame(manager, thread_compute_device(manager.get_simulation_thread()),
                cache ? cache->frame_path(frame) : std::string(),
                uint32_t(cache ? cache->get_codec() : manager.parameters().cache_codec),
                [&manager] { return manager.abort_asked(); });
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
