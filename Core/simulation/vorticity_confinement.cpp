/*
 * Turns the current face velocity into a push around its swirls and adds it back to the same
 * faces. Four temporary cell grids on the calling thread's device carry the work: the curl and its
 * length are computed first, then the force replaces the curl in place, so the two operator calls
 * cannot change places. Nothing is kept between substeps.
 */
#include "Core/simulation/vorticity_confinement.h"

#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/fluid_system.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/simulation/velocity_field.h"
#include "Core/simulation/vorticity_operators.h"

namespace vlx {

VorticityConfinement::VorticityConfinement(ModuleContext* owner) : SimulationModule(owner) {}

VorticityConfinement::~VorticityConfinement() = default;

void VorticityConfinement::apply(VelocityField& velocity) {
  SimulationParameters& p = context->parameters();
  if (p.vorticity_strength <= 0.0) return;
  if (!velocity.u.has_data() || !velocity.v.has_data() || !velocity.w.has_data()) return;
  // Each face grid is one longer along its own axis, so every cell count is taken from a component
  // without that extra face.
  const VectorT<int, 3> cells{{velocity.v.nx(), velocity.u.ny(), velocity.u.nz()}};
  const bool gpu = thread_uses_gpu(current_thread_id());
  // Released on return, also when an operator raises.
  MField cx, cy, cz, magnitude;
  for (MField* f : {&cx, &cy, &cz, &magnitude}) allocate_on_device(*f, gpu, cells);
  const float h = float(p.voxel_size);
  VelocityCurl(cx, cy, cz, magnitude, velocity.u, velocity.v, velocity.w, h);
  const float scale = float(p.voxel_size * p.vorticity_strength);
  VorticityConfinementForce(cx, cy, cz, magnitude, scale);
  MField mask = context->field_set().field(p.vorticity_mask_channel);
  // With a step of 0.04 the force is added with a weight of 0.02.
  const double half_step = 0.5 * p.step_duration;
  if (mask.has_data())
    add_scaled_center_force_to_mac(velocity.u, velocity.v, velocity.w, cx, cy, cz, half_step, mask,
                                   p.vorticity_mask_curve);
  else
    add_center_force_to_mac(velocity.u, velocity.v, velocity.w, cx, cy, cz, half_step);
}

bool VorticityConfinement::add_divergence(MField& divergence) {
  (void)divergence;
  return false;
}

}  // namespace vlx
