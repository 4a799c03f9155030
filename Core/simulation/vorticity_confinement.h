#pragma once
// Vorticity confinement: strengthens the swirls the grid already carries by
// pushing the flow around their centres, in proportion to the run's
// vorticity strength, optionally masked by a channel through a curve.
#include "Core/simulation/simulation_module.h"

namespace vlx {

class VorticityConfinement : public SimulationModule, public VelocityEmitter {
 public:
  explicit VorticityConfinement(ModuleContext* owner);
  ~VorticityConfinement() override;

  // Adds the confinement force of one substep to the face velocities.
  void apply(VelocityField& velocity) override;
  // No divergence source: false, the field is untouched.
  bool add_divergence(MField& divergence) override;
};

}  // namespace vlx
