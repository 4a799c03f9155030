#pragma once
// The fluid's velocity: three staggered face grids on the manager's voxel
// box, their container boundaries, the wind, the advection of channels and
// of the velocity itself, damping, the projection hand-off and the motion
// box of the adaptive container.
#include <array>
#include <vector>

#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/math/vector.h"
#include "Core/math/wavelet_noise.h"
#include "Core/simulation/cpu_advection.h"
#include "Core/simulation/simulation_module.h"

namespace vlx {

class VelocityProjection;
struct SimulationParameters;

// The turbulent detail of an up-resolution run: coordinate scale, amplitude,
// octave count (used truncated) and falloff per octave.
struct UpresNoiseSettings {
  float scale = 2.0f;
  float amplitude = 0.0f;
  float octaves = 1.0f;
  float falloff = 0.5612310241546865f;
};

class VelocityField : public SimulationModule, public PersistentModule, public FieldSet {
 public:
  explicit VelocityField(ModuleContext* owner);
  ~VelocityField() override;

  void container_changed(const VectorT<int, 3>& offset) override;
  void begin_frame() override;
  void end_frame() override;
  void begin_update() override;
  void begin_advection() override;
  void end_advection() override;
  void content_bounds(AABBoxT<int, 3>& box) override;
  void clear() override;

  void save(SimulationCacheFrame* frame, const SimulationParameters& params) override;
  void load(CacheFrameGuard& frame) override;

  MField field(const std::string& name) override;
  double voxel_size() override;
  AABBoxT<int, 3> voxel_bounds() override;
  double time() override;
  double frame_duration() override;
  FrameTime frame_time() override;

  // The largest absolute face component (recomputed only after a change).
  double max_velocity();

  // Advects a channel's field in place through the substep's shared context.
  void advect_channel(MField& field);
  // Advects several channels' fields in place, each exactly as
  // advect_channel alone in that order, sharing one pass where they can.
  void advect_channels(MField* const* fields, int count);
  // Queues a channel's field for advect_queued_channels(), which advects the
  // queued fields together (end_advection does at the latest). A field
  // queued twice is advected once.
  void queue_channel(MField& field);
  void advect_queued_channels();
  // Self-advection of u, v, w through the velocity as it was.
  void advect();
  // Multiplies the velocity by (1 - damping)^(step x frame rate).
  void damp(VelocityProjection& projection, SimulationPipelineManager& manager);
  // Forces, speed clamp, divergence sources and the pressure projection.
  void project(VelocityProjection& projection, SimulationPipelineManager& manager);
  // Grows box (world voxels) by where the velocity carries its content
  // within `seconds`.
  void extend_box_by_motion(AABBoxT<int, 3>& box, double seconds);

  // The wind already contained in the grids.
  VectorT<double, 3> last_wind_direction{{1.0, 0.0, 0.0}};
  double last_wind_speed = 0.0;
  bool velocity_is_zero = true;
  bool max_velocity_dirty = false;
  double cached_max_velocity = 0.0;
  // 0-2 forward and 3-5 backward departure caches of the channels' advection;
  // 6-8 texture coordinates of an up-resolution run.
  std::array<MField, 9> scratch;
  VectorT<int, 3> upres_source_min{{0, 0, 0}};
  // The noise of the up-resolution detail (its tile is made on first use).
  WaveletNoise noise;
  UpresNoiseSettings noise_settings;
  AdvectionBufferSet advection;
  // Wall time of the current frame's projection ("prj") and of its forces,
  // speed clamp and damping ("vna").
  double projection_seconds = 0.0;
  double forces_seconds = 0.0;
  MField u, v, w;

 private:
  const SimulationParameters& params() const;
  // Applies the container boundaries to all three components.
  void apply_boundaries();
  // The speed clamp: no component faster than the box's extent per frame.
  void clamp_speed();
  // An up-resolution run's velocity for the frame: the source cache's
  // velocity refined to the fine grid, with turbulent detail.
  void begin_upres_update();

  std::vector<MField*> queued_channels;
};

// Per axis the one-sided or central difference of smallest magnitude at a
// cell (missing neighbours, within one cell of the border, never win), times
// scale.
VectorT<float, 3> limited_gradient(const FieldT<float>& grid, int i, int j, int k, float scale);

}  // namespace vlx
