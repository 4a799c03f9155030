#pragma once
// The pipeline manager's state that tests and benchmarks set although no
// caller does: the lists a module is entered in without being a channel, the
// frame plan, the run flag and thread of a run driven without its loop, the
// timing records and the source box.
#include <pthread.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/simulation/simulation_pipeline_manager.h"

namespace vlx {

struct PipelineStateAccess {
  static std::vector<std::shared_ptr<SimulationModule>>& modules(SimulationPipelineManager& m) { return m.modules; }
  static std::vector<std::shared_ptr<FieldSet>>& field_sets(SimulationPipelineManager& m) { return m.field_sets; }
  static std::vector<std::shared_ptr<FluidChannel>>& channels(SimulationPipelineManager& m) { return m.channels; }
  static std::vector<std::shared_ptr<VelocityEmitter>>& emitters(SimulationPipelineManager& m) { return m.emitters; }
  static std::vector<std::shared_ptr<FrameTiming>>& frame_timings(SimulationPipelineManager& m) {
    return m.frame_timings;
  }
  static AABBoxT<int, 3>& source_bounds(SimulationPipelineManager& m) { return m.source_bounds; }
  // The rest of the frame: `fraction` of it in `substeps` substeps.
  static void set_remaining(SimulationPipelineManager& m, Rational fraction, int32_t substeps) {
    m.remaining_fraction = fraction;
    m.remaining_substeps = substeps;
  }
  static void set_running(SimulationPipelineManager& m, bool on) { m.running = on; }
  static void set_simulation_thread(SimulationPipelineManager& m, pthread_t thread) { m.simulation_thread = thread; }
};

}  // namespace vlx
