#pragma once
// The core's view of a fluid container: its geometry, the run's parameters,
// its channel lists and its frame cache. The host's container object
// implements it; the pipeline reaches it through the manager's container().
#include <array>
#include <memory>
#include <set>
#include <string>

#include "Core/math/aabbox.h"

namespace vlx {

class SimulationCache;
struct SimulationParameters;

// Affine 3x4 transforms, column by column: the three columns of the linear
// part, then the translation; each column is (row 0, row 1, row 2).
using Transform3x4d = std::array<double, 12>;
using Transform3x4f = std::array<float, 12>;

class FluidContainer {
 public:
  virtual ~FluidContainer() = default;

  // Frame range, voxel size and up-resolution settings of a run, then the
  // check of the up-resolution source.
  virtual void prepare_upres(SimulationParameters& record) = 0;
  // The remaining settings at the time of `current`, written into `record`
  // (the pipeline passes the same record twice).
  virtual void fill_sim_parameters(const SimulationParameters& current, SimulationParameters& record) = 0;
  virtual double voxel_size() = 0;
  // Container-local core coordinates to world, in world units.
  virtual Transform3x4d update_transform() = 0;
  virtual void container_bounds(AABBoxT<int, 3>& out, double voxel_size) = 0;
  // Host to core scale.
  virtual Transform3x4f axis_scales() = 0;
  // Names of the channels to simulate and to cache.
  virtual void cached_channels(std::set<std::string>& simulated, std::set<std::string>& cached, bool upres) = 0;
  // The cache of the container's cache directory, or null.
  virtual std::shared_ptr<SimulationCache> get_cache(bool create) = 0;
  virtual void set_cache_dir(const std::string& folder, const std::string& name) = 0;
  virtual void autosave_project() = 0;
  // Tells the user that the run cannot go on (the run has logged the text
  // already): the host's container shows a message box with the caption,
  // a run without a host prints it. Called on the thread that prepares the
  // run.
  virtual void show_error(const std::string& caption, const std::string& message) = 0;
};

}  // namespace vlx
