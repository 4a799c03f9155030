#pragma once
// The interfaces through which the pipeline manager drives the solver: the
// per-step hooks of every module, persistence into cache frames, field
// lookup by channel name, velocity emitters and advected channels.
//
// Every hook has a default that does nothing, so a module overrides only the
// hooks that concern it. The manager calls them in list order on the one
// thread that runs its step.
#include <memory>
#include <string>

#include "Core/io/field_set.h"
#include "Core/io/frame_time.h"
#include "Core/math/aabbox.h"
#include "Core/math/mfield.h"
#include "Core/math/vector.h"

namespace vlx {

class SimulationPipelineManager;
class VelocityField;
class SimulationCacheFrame;
class CacheFrameGuard;
class SimulationObjectGroup;
struct SimulationParameters;

class SimulationModule {
 public:
  explicit SimulationModule(SimulationPipelineManager* owner) : manager(owner) {}
  virtual ~SimulationModule() = default;

  // The container took a new voxel box; offset = new min corner - old one,
  // (0, 0, 0) when either box is empty.
  virtual void container_changed(const VectorT<int, 3>& offset) { (void)offset; }
  virtual void begin_frame() {}
  virtual void end_frame() {}
  virtual void begin_update() {}
  virtual void end_update() {}
  virtual void begin_advection() {}
  virtual void end_advection() {}
  virtual void after_velocity_advection() {}
  virtual void after_sources() {}
  // Joins the module's content box (world voxels) into `box`, which the
  // manager presets to the empty box; the default leaves it empty.
  virtual void content_bounds(AABBoxT<int, 3>& box) { (void)box; }
  // The substep's solid field; valid until the end of the substep.
  virtual void set_solid(MField* solid) { (void)solid; }
  virtual void clear() {}

  // The manager that made the module (not owned; it outlives its modules).
  SimulationPipelineManager* const manager;
};

class PersistentModule {
 public:
  virtual ~PersistentModule() = default;
  // Adds the module's grids whose names are cached to the frame.
  virtual void save(SimulationCacheFrame* frame, const SimulationParameters& params) = 0;
  // Takes the frame's channels of the module's names, or clears the module.
  virtual void load(CacheFrameGuard& frame) = 0;
};

class VelocityEmitter {
 public:
  virtual ~VelocityEmitter() = default;
  // Adds the velocity change of the emitter's forces over the current step.
  virtual void apply(VelocityField& velocity) = 0;
  // Adds the emitter's divergence source; true when it added anything.
  virtual bool add_divergence(MField& divergence) = 0;
};

class FluidChannel : public SimulationModule, public PersistentModule, public FieldSet {
 public:
  using SimulationModule::SimulationModule;

  virtual const std::string& name() const = 0;
  virtual void advect(VelocityField& velocity) = 0;
  // The channel's share of a source group's emission.
  virtual void apply_coupling(const std::shared_ptr<SimulationObjectGroup>& group, MField& emission) {
    (void)group;
    (void)emission;
  }
  virtual void dissipate() {}
  virtual void diffuse() {}
  // Adds this channel's share for the channel `target_name` into target.
  virtual void add_coupled_to(MField& target, const std::string& target_name) {
    (void)target;
    (void)target_name;
  }
  // True when this channel feeds the named channel.
  virtual bool is_coupled_to(const std::string& channel) const {
    (void)channel;
    return false;
  }
  // Order of the manager's channel list: a channel that feeds another which
  // does not feed it back comes first; otherwise by name.
  virtual bool order_before(const FluidChannel& other) const;

  // Geometry and time are the manager's.
  double voxel_size() override;
  AABBoxT<int, 3> voxel_bounds() override;
  double time() override;
  double frame_duration() override;
  FrameTime frame_time() override;
};

}  // namespace vlx
