#pragma once
// One simulation run of one fluid container: a host thread that is also
// the core's pipeline manager. The pipeline owns the modules and the frame
// and substep loops; this class does what touches the host: the thread,
// the compute device, the document's time, the object groups of the scene,
// where finished frames go; the device choice, the question to the user and
// the failure and start reports come from the services it is handed.
//
// A batch run simulates the container's copy in a clone of its document
// (the thread owns the clone). An interactive run simulates the live
// container: the live scene belongs to the main thread, so between
// substeps the simulation thread posts a request that the container's
// viewport drawing answers through sync_sim_objects, and waits for the
// answer at its next object update. The drawing answers from the scene only
// while the thread waits, so that it reads the run's record and state at
// rest.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "C4D/run/run_services.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/semaphore.h"
#include "c4d.h"

class C4DFluidContainer;

class C4DSimulationThread : public C4DThread, public vlx::SimulationPipelineManager {
 public:
  // `mode` 0 runs on a clone of the container's document, 2 on the live
  // container; `run_mode` 2 follows the document's live time and ignores
  // the end frame; `interactive` 1 hands frames to the container's preview
  // instead of the cache; `services` are what it asks of the window that
  // follows it. Main thread.
  C4DSimulationThread(C4DFluidContainer* container, int mode, int run_mode, int interactive, bool continue_run,
                      bool upres, RunServices services);
  // Stops the run and waits for the host thread; frees a batch run's clone.
  ~C4DSimulationThread() override;

  // --- Host thread ------------------------------------------------------------
  void Main() override;
  const char* GetThreadName() override { return "Solvane Simulation"; }

  // --- Pipeline operations ------------------------------------------------------
  void test_break() override;
  bool confirm_memory_warning() override;
  void report_failure() override;
  void evaluate_scene_at(vlx::FrameTime& now, const vlx::FrameTime& target) override;
  void advance_scene(vlx::FrameTime& now, vlx::Rational offset) override;
  void store_frame() override;
  void update_objects() override;
  void sync_point() override;
  void start_thread() override;
  vlx::FluidContainer& container() override;
  bool start_simulation() override;
  void cleanup() override;

  // The main thread's half of the interactive hand-over, from the
  // container's drawing: answers a pending request, updating the objects
  // from the live scene when it can take the object lock and the run goes
  // on. Never waits.
  void sync_sim_objects();

  // The host thread runs and the pipeline is running.
  bool is_running() const { return IsRunning() && is_pipeline_running(); }
  // Sets abort and stop and waits until the host thread has ended,
  // answering the requests of an interactive run meanwhile (through the
  // skip path, without touching the scene). Not on the thread itself.
  void stop_and_wait();

  // Makes the run write into a folder of its own, made at its start and
  // removed with the run, instead of the container's cache folder: it then
  // saves no project copy there, writes its resume state there, and leaves
  // the live container's cache binding alone. Before the start.
  void use_private_folder() { private_folder_ = true; }
  // The run's own folder once it started with one; empty otherwise.
  const std::string& private_folder() const { return private_dir_; }

  // The frame the run's scene was last moved to.
  int64_t current_frame_number() const { return scene_frame_.load(); }
  // A failure was reported during this run.
  bool failed() const { return failed_.load(); }

  // The live container the run was made for; cleared when it goes first.
  C4DFluidContainer* live_container;
  C4DFluidContainer* sim_container = nullptr;
  const int mode;
  vlx::SimulationParameters staged_parameters;
  vlx::Semaphore update_request;
  vlx::Semaphore update_done;
  std::function<void(vlx::SimulationPipelineManager*)> frame_callback;

 private:
  // The document of the simulated container (null without one).
  BaseDocument* document() const;
  // Sets the document to a frame time and evaluates it.
  void move_document_to(const vlx::FrameTime& t);
  vlx::FrameTime live_time() const;

  // Points the simulated container at a new private folder; false (after a
  // log line) when none can be made.
  bool make_private_folder();
  // The device choice of the services; the CPU without one.
  int32_t device_choice(bool* changed = nullptr) const;
  // Binds the run's cache to the folder its directory names at the start,
  // so that the run writes its frames and resume state into that folder
  // alone (an up-resolution keeps the binding of the start to the folder it
  // made, and never holds its derived folder through a link);
  // unbind_run_folder ends the binding at the run's end.
  void bind_run_folder();
  void unbind_run_folder();

  const RunServices services_;
  // The cache bound to the run's folder while the run lasts.
  std::shared_ptr<vlx::SimulationCache> bound_cache_;
  bool private_folder_ = false;
  std::string private_dir_;
  std::atomic<int64_t> scene_frame_{0};
  std::atomic<bool> failed_{false};
  std::atomic<std::thread::id> host_thread_id_{};
  // The simulation thread waits for the answer to its request; the answer
  // brought an update (written before update_done is posted, read after it
  // is taken).
  std::atomic<bool> awaiting_answer_{false};
  std::atomic<bool> answer_updated_{false};
};
