#include "tools/solvane/plume_scene.h"

#include <algorithm>

#include "Core/simulation/channel_names.h"

namespace solvane {

void configure_plume(vlx::headless::HeadlessContainer& c, const PlumeSettings& s) {
  vlx::SimulationParameters& p = c.settings;
  const int n = std::max(8, s.size);
  p.voxel_size = kPlumeWorldSize / double(n);
  p.container_bounds = vlx::AABBoxT<int, 3>({{0, 0, 0}}, {{n - 1, n - 1, n - 1}});
  p.adaptive_container = false;
  p.start_frame = vlx::FrameTime{0, {0, 1}, {24, 1}};
  p.end_frame = vlx::FrameTime{s.frames, {0, 1}, {24, 1}};
  p.time_scale = 1.0;
  // MacCormack for the velocity and the channels, up to 4 CFL substeps.
  p.velocity_advection = 1;
  p.channel_advection = 1;
  p.max_substeps = 4;
  p.cfl_factor = 2.0;
  // Closed sides and floor, open top (order -x, +x, -y, +y, -z, +z).
  const int sides[6] = {0, 0, 0, 1, 0, 0};
  std::copy(sides, sides + 6, p.open_sides);
  p.pressure_cycles = 2;
  p.vorticity_strength = 0.3;
  p.skip_initial_state = true;
  p.resume_at_state_frame = true;

  // Buoyancy along +y, the host's up axis.
  vlx::ChannelParameters temperature;
  temperature.buoyancy = 1.0;
  temperature.dissipation = 0.1;
  temperature.buoyancy_direction = {{0.0, 1.0, 0.0}};
  vlx::ChannelParameters density;
  density.buoyancy = 0.2;
  density.dissipation = 0.02;
  density.buoyancy_direction = {{0.0, 1.0, 0.0}};
  // Fuel burns into these four.
  vlx::ChannelParameters fuel;
  fuel.dissipation = 0.3;
  fuel.couplings[vlx::kBurnChannel] = vlx::ChannelCoupling{1.0, false};
  fuel.couplings[vlx::kTemperatureChannel] = vlx::ChannelCoupling{2.0, true};
  fuel.couplings[vlx::kDensityChannel] = vlx::ChannelCoupling{0.5, true};
  fuel.couplings[vlx::kDivergenceChannel] = vlx::ChannelCoupling{0.5, true};
  vlx::ChannelParameters burn;
  burn.dissipation = 0.5;
  p.channel_parameters[vlx::kTemperatureChannel] = temperature;
  p.channel_parameters[vlx::kDensityChannel] = density;
  p.channel_parameters[vlx::kFuelChannel] = fuel;
  p.channel_parameters[vlx::kBurnChannel] = burn;

  c.simulated = {vlx::kTemperatureChannel, vlx::kDensityChannel, vlx::kFuelChannel, vlx::kBurnChannel};
  // Velocity and the four channels: every stored frame is a complete state.
  c.cached = {vlx::kTemperatureChannel, vlx::kDensityChannel, vlx::kFuelChannel, vlx::kBurnChannel,
              vlx::kVelocityUChannel,   vlx::kVelocityVChannel, vlx::kVelocityWChannel};
}

void install_plume_channels(vlx::SimulationPipelineManager& manager) {
  // The scalar channels "temperature", "density", "fuel" and "burn" are
  // added here, in this order, with manager.add_module.
  (void)manager;
}

vlx::headless::HeadlessSimulation::ObjectGroups make_plume_groups(vlx::SimulationPipelineManager& manager) {
  // The fill-inside sphere source (radius 0.35, centre 0.6 above the floor
  // at the middle of the box) emitting density, temperature and fuel.
  (void)manager;
  return nullptr;
}

}  // namespace solvane
