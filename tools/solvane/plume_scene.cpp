#include "tools/solvane/plume_scene.h"

#include <algorithm>

#include "Core/simulation/channel_names.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/simulation/simulation_parameters.h"
#include "Headless/headless_scene.h"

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
  // Turbulence as a container set to intensity 20 with both scale bounds at
  // 16 gives it (its period of 1 s and persistence 0.56 as a new container
  // has them): a new container has turbulence and vorticity confinement off,
  // and these are the least that curl the plume at 96^3 (the noise's scale of
  // 0.16 world units is four voxels there; at intensity 10 the cap stays a
  // smooth mushroom). The confinement stays off: it adds no curls of its own
  // to the noise's.
  p.vorticity_strength = 0.0;
  vlx::set_turbulence(p, kPlumeTurbulenceIntensity * 0.01, kPlumeTurbulenceScale * 0.01,
                      kPlumeTurbulenceScale * 0.01, 1.0);
  p.curl_noise_falloff = 0.56f;
  p.skip_initial_state = true;
  p.resume_at_state_frame = true;

  // Buoyancy along +y, the host's up axis.
  vlx::ChannelParameters temperature;
  temperature.buoyancy = 4.8;  // the container's default: 20 x 24 fps x 0.01
  temperature.dissipation = 0.1;
  temperature.buoyancy_direction = {{0.0, 1.0, 0.0}};
  vlx::ChannelParameters density;
  density.buoyancy = 0.2;
  density.dissipation = 0.02;
  density.buoyancy_direction = {{0.0, 1.0, 0.0}};
  // Fuel burns into these four, as a container burns it: linear loss,
  // "burn" and "temperature" raised to a level, "density" and
  // "divergence" added to.
  vlx::ChannelParameters fuel;
  fuel.dissipation_mode = 0;
  fuel.dissipation = 0.3;
  fuel.couplings[vlx::kBurnChannel] = vlx::ChannelCoupling{1.0, false};
  fuel.couplings[vlx::kTemperatureChannel] = vlx::ChannelCoupling{2.0, false};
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
  for (const std::string& name : {vlx::kTemperatureChannel, vlx::kDensityChannel, vlx::kFuelChannel, vlx::kBurnChannel})
    manager.add_module(std::make_shared<vlx::ScalarFluidChannel>(&manager, name));
}

vlx::headless::HeadlessSimulation::ObjectGroups make_plume_groups(vlx::SimulationPipelineManager& manager) {
  auto* run = dynamic_cast<vlx::headless::HeadlessSimulation*>(&manager);
  if (run == nullptr) return nullptr;
  // A fill-inside sphere near the floor at the middle of the box, raising
  // density, temperature and fuel inside it to 1.
  auto scene = run->scene();
  auto sphere = std::make_shared<vlx::headless::TriangleList>(vlx::headless::make_sphere(0.35f, 48, 24));
  const double middle = 0.5 * kPlumeWorldSize;
  auto set = std::make_shared<vlx::headless::HeadlessGroupSet>(
      [scene, sphere, middle](vlx::headless::HeadlessGroupSet& groups) {
        auto g = std::make_shared<vlx::headless::HeadlessGroup>(&groups);
        g->emission_radius = 1.0;
        g->fill_inside = true;
        for (const std::string& name : {vlx::kDensityChannel, vlx::kTemperatureChannel, vlx::kFuelChannel})
          g->channel_emission[name] = vlx::ChannelCoupling{1.0, false};
        g->add_object(std::make_shared<vlx::headless::HeadlessMeshObject>(
            sphere, vlx::headless::fixed_pose({{middle, 0.6, middle}}), scene));
        return std::vector<std::shared_ptr<vlx::SimulationObjectGroup>>{g};
      });
  set->manager = &manager;
  return set;
}

}  // namespace solvane
