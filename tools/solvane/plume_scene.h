#pragma once
// The built-in scene of the main job: a fire plume in a closed box with an
// open top. A sphere near the floor emits density, temperature and fuel; the
// fuel burns into "burn", "temperature", "density" and "divergence";
// temperature and density are buoyant along +y.
#include <memory>

#include "Core/simulation/object_group_update.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Headless/headless_simulation.h"

namespace solvane {

struct PlumeSettings {
  // Voxels along the longest side of the container.
  int size = 96;
  // Frames to simulate at 24 frames per second.
  int frames = 48;
};

// Edge length of the container in world units.
inline constexpr double kPlumeWorldSize = 4.0;

// The plume's turbulence in a container's terms: its intensity and both
// bounds of its scale (hundredths of a world unit).
inline constexpr double kPlumeTurbulenceIntensity = 20.0;
inline constexpr double kPlumeTurbulenceScale = 16.0;

// The container's settings and channel switches for the plume.
void configure_plume(vlx::headless::HeadlessContainer& container, const PlumeSettings& settings);

// The plume's channel modules, added at every start of a run.
void install_plume_channels(vlx::SimulationPipelineManager& manager);

// The plume's object groups (the sphere source), made at every start.
vlx::headless::HeadlessSimulation::ObjectGroups make_plume_groups(vlx::SimulationPipelineManager& manager);

}  // namespace solvane
