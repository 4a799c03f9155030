#pragma once
// The CPU advection kernels as they stood at c7ba243, kept beside the
// benchmarks as the reference of their figures: the files of this folder are
// copies of Core/simulation's advection kernels of that version in a
// namespace of their own. advect_velocity runs them as the velocity field's
// self-advection did.
#include "Core/math/mfield.h"
#include "Core/simulation/simulation_parameters.h"

namespace vlx::advection_reference {

// VelocityField::advect of that version on host grids: u, v, w (comp) in
// turn, each advected from the velocity as it was (MacCormack or
// semi-Lagrangian by params.velocity_advection, with the interpolation and
// tracer of params) into result, the forward departure points cached per
// component, the boundary treatment of params applied.
void advect_velocity(const MField comp[3], double dt, double dx, const SimulationParameters& params,
                     MField result[3]);

}  // namespace vlx::advection_reference
