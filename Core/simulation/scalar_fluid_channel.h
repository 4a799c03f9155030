#pragma once
// One cell-centred scalar of the gas (temperature, density, fuel, burn):
// its grid on the manager's voxel box, its advection, its share of the
// sources' emission, dissipation with the amounts it hands to other channels,
// diffusion, buoyancy and the expansion source of the projection.
//
// A channel whose name is not among the record's simulated channels is
// inactive: its hooks leave it unchanged (clear, load and set_solid act all
// the same). Its settings are the record's channel parameters under its name;
// without them the operations that need them do nothing.
#include <memory>
#include <string>

#include "Core/math/convolution.h"
#include "Core/math/mfield.h"
#include "Core/simulation/simulation_module.h"

namespace vlx {

struct ChannelParameters;

class ScalarFluidChannel : public FluidChannel, public VelocityEmitter {
 public:
  ScalarFluidChannel(ModuleContext* owner, const std::string& name);
  ~ScalarFluidChannel() override;

  // --- Module hooks ----------------------------------------------------------
  void container_changed(const VectorT<int, 3>& offset) override;
  void end_frame() override;
  // Sets the substep's share of a frame; allocates the grid (zeroed) on the
  // first substep of an active channel with a non-empty box.
  void begin_update() override;
  // end_update and after_sources release the coupled amount unless a later
  // hook of this or the next substep still reads it.
  void end_update() override;
  void after_sources() override;
  // The cells above the threshold in world voxels, grown by one voxel.
  void content_bounds(AABBoxT<int, 3>& box) override;
  // Zeroes the solid cells and keeps the field for the frame's save.
  void set_solid(MField* solid_field) override;
  void clear() override;

  // --- Channel ----------------------------------------------------------------
  const std::string& name() const override;
  // The removal of the step (the pending coupled amount, or dissipation),
  // then the advection through the velocity.
  void advect(VelocityField& velocity) override;
  // value += amount x emission (additive) or max(amount x emission, value).
  void apply_coupling(const std::shared_ptr<SimulationObjectGroup>& group, MField& emission) override;
  // Gathers every channel's share, clamps at 0, zeroes the outer faces and
  // computes what this channel hands on in this substep.
  void dissipate() override;
  // Gaussian diffusion over the step.
  void diffuse() override;
  void add_coupled_to(MField& target, const std::string& target_name) override;
  bool is_coupled_to(const std::string& channel) const override;

  // --- Persistence and lookup -------------------------------------------------
  void save(SimulationCacheFrame* frame, const SimulationParameters& params) override;
  void load(CacheFrameGuard& frame) override;
  MField field(const std::string& name) override;

  // --- Velocity emitter -------------------------------------------------------
  // Buoyancy along the channel's direction, by the clamped cell values.
  void apply(VelocityField& velocity) override;
  // divergence += amount / step x coupled amount for a "divergence" coupling.
  bool add_divergence(MField& divergence) override;

  MField value;
  // What the current step removes and hands to other channels.
  MField coupled_amount;
  double step_fraction = 0.0;
  GaussianKernelCache kernel_cache;
  const std::string channel_name;
  // The solid field of the current substep (not owned).
  MField* solid = nullptr;

 private:
  // The record's entry under the channel's name, or null. (The curve of an
  // entry is brought up to date when it is evaluated.)
  ChannelParameters* settings() const;
  bool active() const;
  // The field the dissipation curve reads: the curve channel, blurred when
  // its radius is positive; empty without one.
  MField curve_input(const ChannelParameters& cp);
  void dissipate_linear(ChannelParameters& cp, MField& curve);
  void dissipate_exponential(ChannelParameters& cp, MField& curve);
  void compute_coupled_linear(ChannelParameters& cp, MField& curve);
  void compute_coupled_exponential(ChannelParameters& cp, MField& curve);
  // Storage for the coupled amount with the dimensions of value.
  void allocate_coupled();
};

}  // namespace vlx
