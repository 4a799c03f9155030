/*
 * Adds a turbulent force to the velocity once per apply call: copies the run's settings, moves the
 * noise tile to the current time, fills three cell-centred force grids and spreads them onto the
 * faces. The noise and settings members persist between calls, while the force grids live for one
 * call only.
 */
#include "Core/simulation/curl_noise.h"

#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/simulation/velocity_field.h"

namespace vlx {

CurlNoise::CurlNoise(ModuleContext* owner) : SimulationModule(owner) {
  noise.size = 64;
  noise.init_tile(true, false);
}

CurlNoise::~CurlNoise() = default;

void CurlNoise::apply(VelocityField& velocity) {
  SimulationParameters& p = context->parameters();
  if (!(p.curl_noise_strength > 0.0f)) return;
  if (!velocity.u.has_data() || !velocity.v.has_data() || !velocity.w.has_data()) return;
  settings.base_frequency = p.curl_noise_base_frequency;
  settings.frequency = p.curl_noise_frequency;
  settings.strength = p.curl_noise_strength;
  settings.octaves = p.curl_noise_octaves;
  settings.falloff = p.curl_noise_falloff;

  time = float(p.time + p.frame_elapsed);
  Rational rate = p.start_frame.rate;
  rate.normalize();
  // Start time in seconds is frames times den over num: frame 36 at 24/1 gives 1.5. The noise
  // offset below is counted from it, so it is 0 at the start frame.
  const float start = float((double(p.start_frame.frame) + p.start_frame.fraction.to_double()) * double(rate.den) /
                            double(rate.num));
  noise.set_time(start, (time - start) * settings.frequency);

  MField mask = context->field_set().field(p.curl_noise_mask_channel);
  // Each extent comes from a component that has no extra face along that axis, so nothing is
  // subtracted.
  const VectorT<int, 3> cells{{velocity.v.nx(), velocity.u.ny(), velocity.u.nz()}};
  auto side = [](const MField& f) { return f.memory_type() == FIELD_MEMORY_CUDA ? 1 : 0; };
  // Released on return, also when an operator raises.
  MField fx, fy, fz;
  make_mfield(fx, side(velocity.u), cells[0], cells[1], cells[2]);
  make_mfield(fy, side(velocity.v), cells[0], cells[1], cells[2]);
  make_mfield(fz, side(velocity.w), cells[0], cells[1], cells[2]);
  curl_noise(fx, fy, fz, mask.has_data() ? &mask : nullptr, p.curl_noise_mask_curve, noise, settings);
  // Each face receives scale times the sum of its two cells, so the 0.5 makes that their mean:
  // forces 2 and 4 over a 0.1 s step add 0.3.
  add_center_force_to_mac(velocity.u, velocity.v, velocity.w, fx, fy, fz, 0.5 * p.step_duration);
}

bool CurlNoise::add_divergence(MField& divergence) {
  (void)divergence;
  return false;
}

}  // namespace vlx
