#pragma once
// The parameter record of a simulation run. Only the settings that the
// advection and the container boundaries read are here so far; the record is
// a plain structure with public fields and grows with the modules that use it.
#include <cstdint>

#include "Core/math/aabbox.h"
#include "Core/math/vector.h"

namespace vlx {

struct SimulationParameters {
  // The whole container box and the active simulation box, in voxels.
  AABBoxT<int, 3> container_bounds;
  AABBoxT<int, 3> voxel_bounds;
  // Edge length of one voxel in world units.
  double voxel_size = 1.0;
  // Schemes (AdvectionScheme: 1 MacCormack, other values semi-Lagrangian).
  int32_t velocity_advection = 0;
  int32_t channel_advection = 0;
  // AdvectionInterpolation: 0 linear, 1 cubic.
  int32_t advection_interpolation = 1;
  // AdvectionTracer: 1 RK2, 2 adaptive.
  int32_t advection_tracer = 1;
  double tracer_parameter = 1.0;
  // Per container side, order -x, +x, -y, +y, -z, +z: 1 open, 0 closed.
  int32_t open_sides[6] = {1, 1, 1, 1, 1, 1};
  // Low-memory mode: departure points are traced on the fly.
  bool low_memory = false;
  // Unit wind direction and wind speed (world units per second).
  VectorT<double, 3> wind_direction{{1.0, 0.0, 0.0}};
  double wind_speed = 0.0;
};

}  // namespace vlx
