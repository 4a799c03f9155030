#pragma once
// A pipeline manager and container without a host, for the solver tests and
// benchmarks: the scene advances by the requested step and the calls of
// interest are recorded.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/simulation/fluid_container.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/velocity_field.h"
#include "Core/simulation/velocity_projection.h"
#include "support/frame_advance.h"
#include "tests/support/pipeline_state_access.h"

namespace solvertest {

// A container with a settable transform; fill_sim_parameters counts calls.
class HeadlessContainer : public vlx::FluidContainer {
 public:
  void prepare_upres(vlx::SimulationParameters&) override {}
  void fill_sim_parameters(const vlx::SimulationParameters&, vlx::SimulationParameters&) override { ++fills; }
  double voxel_size() override { return 1.0; }
  vlx::Transform3x4d update_transform() override { return transform; }
  void container_bounds(vlx::AABBoxT<int, 3>& out, double) override { out = vlx::AABBoxT<int, 3>(); }
  vlx::Transform3x4f axis_scales() override { return vlx::Transform3x4f{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}; }
  void cached_channels(std::set<std::string>&, std::set<std::string>&, bool) override {}
  std::shared_ptr<vlx::SimulationCache> get_cache(bool) override { return nullptr; }
  void set_cache_dir(const std::string&, const std::string&) override {}
  void autosave_project() override {}
  void show_error(const std::string&, const std::string&) override {}

  vlx::Transform3x4d transform{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  int fills = 0;
};

// A manager without a host; every call of interest is recorded in `calls`.
class HeadlessManager : public vlx::SimulationPipelineManager {
 public:
  HeadlessManager() { parameters().current_frame.rate = vlx::Rational(24, 1); }
  void start_thread() override {}
  void evaluate_scene_at(vlx::FrameTime& out, const vlx::FrameTime& at) override { out = at; }
  void advance_scene(vlx::FrameTime& t, vlx::Rational step) override {
    calls.push_back("advance " + std::to_string(step.num) + "/" + std::to_string(step.den));
    advanced += step.to_double();
    test_support::advance_frame_time(t, step);
  }
  bool confirm_memory_warning() override { return true; }
  void report_failure() override {}
  void store_frame() override {
    calls.push_back("store");
    ++stores;
  }
  vlx::FluidContainer& container() override { return box_container; }

  // Starts a run at frame 0 of 24 fps that ends at `end`.
  void start_run(int end) {
    parameters().end_frame.frame = end;
    vlx::PipelineStateAccess::set_running(*this, true);
  }

  HeadlessContainer box_container;
  std::vector<std::string> calls;
  double advanced = 0.0;
  int stores = 0;
};

// A manager whose velocity field covers a non-adaptive container of
// nx x ny x nz voxels at the origin.
struct ContainerRun {
  HeadlessManager m;
  ContainerRun(int nx, int ny, int nz) {
    m.parameters().container_bounds = vlx::AABBoxT<int, 3>({{0, 0, 0}}, {{nx - 1, ny - 1, nz - 1}});
    m.parameters().adaptive_container = false;
    m.parameters().pressure_cycles = 30;
    m.create_default_modules();
    m.adapt_container(vlx::AABBoxT<int, 3>());
  }
  explicit ContainerRun(int n) : ContainerRun(n, n, n) {}
};

}  // namespace solvertest
