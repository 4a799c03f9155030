#pragma once
// The port ids of the two node operators (a port's id is also the id of
// the operator's parameter behind it): kGfd… the fluid data operator's,
// kPf… the particle fluid operator's.
#include "c4d_types.h"

enum : Int32 {
  // The fluid data operator: the container and a world position in; the
  // fluid's velocity and scalar channels at that position out.
  kGfdVolumeObjectPort = 1002,
  kGfdPositionPort = 1003,  // GVGFD_POSITION
  kGfdVelocityPort = 1004,
  kGfdTemperaturePort = 1005,
  kGfdDensityPort = 1006,
  kGfdFuelPort = 1007,
  kGfdBurnPort = 1008,
};

enum : Int32 {
  // The particle fluid operator: the container, the particles and the
  // switches and factors of their motion.
  kPfVolumeObjectPort = 1003,
  kPfParticlePort = 1004,
  kPfVelocityFactorPort = 1005,
  kPfSpinPort = 1006,
  kPfSpinFactorPort = 1007,
  kPfTurbulencePort = 1008,
};
