#pragma once
// Curl noise: an animated, divergence-free turbulence from the curl of
// wavelet noise, added to the velocity in every substep with the run's
// curl-noise settings, optionally masked by a channel through a curve.
#include "Core/math/wavelet_noise.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/simulation_module.h"

namespace vlx {

class CurlNoise : public SimulationModule, public VelocityEmitter {
 public:
  explicit CurlNoise(ModuleContext* owner);
  ~CurlNoise() override;

  // Moves the noise to the substep's time and adds its force.
  void apply(VelocityField& velocity) override;
  // No divergence source: false, the field is untouched.
  bool add_divergence(MField& divergence) override;

  // Simulation time of the last apply, in seconds.
  float time = 0.0f;
  // Three-dimensional tiles of 64 cells per side, kept between substeps so
  // that the noise changes continuously.
  WaveletNoise noise;
  // Copied from the run's record at every apply.
  CurlNoiseSettings settings;
};

}  // namespace vlx
