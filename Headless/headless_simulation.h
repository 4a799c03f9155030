#pragma once
// A simulation run without the host: a fluid container whose settings code
// fills in, and a pipeline manager that runs its frames on a std::thread of
// its own, with a scripted scene time and preset answers to the questions a
// host would ask the user.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/math/mfield.h"
#include "Core/simulation/fluid_container.h"
#include "Core/simulation/object_group_update.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Headless/headless_scene.h"

namespace vlx::headless {

// A container whose settings are a parameter record: fill_sim_parameters
// copies its settings (not the run state) into the run's record.
class HeadlessContainer : public FluidContainer {
 public:
  // The container's settings. Run state fields (time, frames in progress,
  // boxes, caches) are not taken from here, except the frame range and the
  // start-up choices that prepare_upres copies.
  SimulationParameters settings;
  // Channel switches: the names to simulate and to cache.
  std::set<std::string> simulated;
  std::set<std::string> cached;
  // The cache folder: parent / name.
  std::string cache_parent = ".";
  std::string cache_name = "cache";
  Transform3x4d transform{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  // The channel shown by a preview-only run, and its last frame.
  std::string preview_channel = "density";
  MField preview;
  int autosaves = 0;

  void prepare_upres(SimulationParameters& record) override;
  void fill_sim_parameters(const SimulationParameters& current, SimulationParameters& record) override;
  double voxel_size() override { return settings.voxel_size; }
  Transform3x4d update_transform() override { return transform; }
  void container_bounds(AABBoxT<int, 3>& out, double voxel_size) override;
  Transform3x4f axis_scales() override { return Transform3x4f{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}; }
  void cached_channels(std::set<std::string>& simulated_out, std::set<std::string>& cached_out, bool upres) override;
  // The registry's cache of the folder; with `create`, a missing folder is
  // made first. Null when the folder cannot be made.
  std::shared_ptr<SimulationCache> get_cache(bool create) override;
  void set_cache_dir(const std::string& folder, const std::string& name) override;
  // No project file without the host: only counted.
  void autosave_project() override { ++autosaves; }
  // Keeps the message and, with echo_errors, prints "<caption>: <message>"
  // on standard error as one line (no window without the host), its line
  // breaks as spaces and its control characters escaped.
  void show_error(const std::string& caption, const std::string& message) override;
  std::vector<std::string> errors_shown;
  // Off for a program that reports the messages kept itself.
  bool echo_errors = true;

  std::string cache_dir() const;
};

// The pipeline manager of a headless run. start_simulation_guarded (on the
// calling thread) prepares the run and starts the simulation thread, which
// steps the frames and cleans up; join() waits for it.
class HeadlessSimulation : public SimulationPipelineManager {
 public:
  using ChannelInstaller = std::function<void(SimulationPipelineManager&)>;
  // The manager's object-group set, whatever its type.
  using ObjectGroups = std::shared_ptr<SimObjGroupSet>;
  using GroupFactory = std::function<ObjectGroups(SimulationPipelineManager&)>;

  explicit HeadlessSimulation(std::shared_ptr<HeadlessContainer> container,
                              std::shared_ptr<HeadlessScene> scene = std::make_shared<HeadlessScene>());
  // Stops a running run and waits for its thread.
  ~HeadlessSimulation() override;

  // Adds the run's channel modules (through add_module) at every start.
  ChannelInstaller install_channels;
  // Makes the run's object-group set at every start (none when empty).
  GroupFactory make_groups;
  // The answer to the memory warning (true: go on).
  bool memory_warning_answer = false;
  // The compute device of the run (-1 the CPU); an up-resolution run always
  // computes on the CPU.
  int device = -1;
  // Threads of the run's parallel loops (0: the process default).
  int threads = 0;

  void start_thread() override;
  void evaluate_scene_at(FrameTime& out, const FrameTime& at) override;
  void advance_scene(FrameTime& t, Rational step) override;
  bool confirm_memory_warning() override { return memory_warning_answer; }
  // Counts the failure and keeps its cause: the error being handled when
  // the run loop reports it.
  void report_failure() override;
  FluidContainer& container() override { return *container_; }
  bool start_simulation() override;
  void cleanup() override;
  void store_frame() override;
  void sync_point() override;
  void test_break() override;
  // Records the frame just stepped (frames_done).
  void between_frames() override;

  // The stop of a simulation window: the run ends at its next stage
  // boundary (any thread).
  void request_stop();
  // True from the start of the simulation thread until it has cleaned up
  // and is about to end (whatever the clean-up threw).
  bool thread_running() const { return thread_running_.load(); }
  // The causes of the failures so far, in order (any thread).
  std::vector<std::string> failure_causes() const;

  // A simulated frame, handed to the cache: its number (as stored), its
  // substeps and seconds, and its CFL demand, the substeps its last
  // velocity asks for without a limit (frame duration over the CFL step; a
  // fraction below 1 while the flow is slow, so it grows before the
  // substep count does).
  struct FrameDone {
    int frame = 0;
    int substeps = 0;
    double seconds = 0.0;
    double cfl_demand = 0.0;
  };
  // The frames simulated since the start (any thread).
  std::vector<FrameDone> frames_done() const;
  // Waits until the simulation thread has ended (no effect without one).
  void join();

  HeadlessContainer& headless_container() { return *container_; }
  const std::shared_ptr<HeadlessScene>& scene() const { return scene_; }

  // Failures reported by the start, the run loop or the clean-up.
  std::atomic<int> failures{0};

 private:
  void add_failure(const std::string& cause);

  std::shared_ptr<HeadlessContainer> container_;
  std::shared_ptr<HeadlessScene> scene_;
  std::mutex thread_mutex_;
  std::thread thread_;
  std::atomic<bool> thread_running_{false};
  mutable std::mutex record_mutex_;
  std::vector<std::string> failure_causes_;
  std::vector<FrameDone> frames_done_;
  size_t timings_seen_ = 0;
};

}  // namespace vlx::headless
