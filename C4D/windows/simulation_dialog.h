#pragma once
// The simulation window: the one asynchronous host dialog of the process
// that starts, follows and stops the simulation of the active document's
// fluid container. The object lives for the process (its window opens and
// closes many times) and holds the running simulation thread with the
// main-thread slots through which that thread reports.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "C4D/run/run_services.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "c4d.h"

class C4DFluidContainer;
class C4DSimulationThread;

// The run kind of a start.
enum GUISimMode : Int32 { kSimulate = 0, kInteractive = 1, kUpresolution = 2 };

// Ids of the window (its plug-in id, under which the host lays it out) and
// of the plug-in storage that outlives it.
enum : Int32 {
  kSimulationDialogId = 1023906,
  kLastRunKindStorage = 1023851,  // int32: the kind last started
  kDeviceChoiceStorage = 1023994,  // int32: the device choice plus one (0 the CPU)
};

// Gadgets of the window.
enum : Int32 {
  kSdWindowGroup = 100010,
  kSdProgressGroup = 100107,
  kSdFrameText = 100104,
  kSdElapsedText = 100105,
  kSdEstimateText = 100106,
  kSdProgressBar = 100100,
  kSdStatisticsGroup = 100108,
  kSdGridText = 100110,
  kSdMemoryText = 100109,
  kSdCacheText = 100111,
  kSdOptionsGroup = 100117,
  kSdDeviceList = 100101,
  kSdRenderWhenFinished = 100114,
  kSdFollowFrame = 100115,
  kSdRunGroup = 100118,
  kSdRunKind = 100120,
  kSdStartButton = 100102,
  kSdContinueButton = 100103,
};

// The peak frame of a window that has seen no frame yet.
inline constexpr Int32 kNoPeakFrame = -1073741824;

// The texts of a progress report. The completed frame is the report's
// completed-frame index within the run's range; the frame text counts it
// from 1 ("<frame> k/N (<substeps>sub <time>)", no "/N" in an interactive
// run, "<frame> <stopping> <current + 1>F" while a gentle stop is under
// way); the estimate is the elapsed time plus the mean time of the frames
// left (empty in an interactive run).
int32_t completed_frame(const vlx::ProgressTimer& m);
std::string progress_frame_text(const vlx::ProgressTimer& m, bool interactive, bool gently_stopping);
// A resource text with every "\n" (a backslash and an n) as a line break.
std::string with_line_breaks(std::string s);
// "Grid: <x>x<y>x<z>=<voxels>V".
std::string progress_grid_text(const vlx::VectorT<int, 3>& dims);
std::string progress_estimate_text(const vlx::ProgressTimer& m, bool interactive, double elapsed);

class SimulationDialog : public GeDialog {
 public:
  using ProgressSlot = std::shared_ptr<std::function<void(const std::shared_ptr<vlx::SimProgressMonitor>&)>>;
  using Slot = std::shared_ptr<std::function<void()>>;
  using TextSlot = std::shared_ptr<std::function<void(const std::string&)>>;

  // The window object, made on first use.
  static SimulationDialog& instance();
  // The window object when it has been made, else null.
  static SimulationDialog* existing();
  // Ends the held run (waiting for it) and destroys the window object;
  // the next instance() makes a fresh one. For a host that is going away
  // and for tests.
  static void free_instance();

  SimulationDialog();
  ~SimulationDialog() override;

  // Opens the window at its stored place; false (logged) when the host
  // cannot open it.
  bool open_window();

  // Starts a run of the document's fluid container on the main thread;
  // true when the simulation thread was started.
  bool start(BaseDocument* doc, bool continue_run, GUISimMode kind);
  // Stops the running simulation: the first request after the current
  // frame, a second one (or `abort`) at once.
  void stop(bool abort);

  // The device choice (-1 the CPU, k CUDA device k) taken by the
  // simulation thread; `changed`, when given, tells whether the choice
  // changed since it was last taken. Any thread.
  int32_t device_index(bool* changed = nullptr);
  // The question before a run whose workspace exceeds the physical memory;
  // true for Yes. Main thread.
  bool ask_large_workspace();
  // What a run asks of the window: the device choice and the memory
  // question of the window object (taken when the run asks), the failure
  // box and the message slot of the window's current run. A run that the
  // window starts gets that run's failure slot instead of the box.
  RunServices run_services() const;

  // True while the window holds a thread whose host thread runs and whose
  // pipeline is running.
  bool simulation_running() const;
  // The held thread (null between batch runs).
  const std::shared_ptr<C4DSimulationThread>& thread() const { return thread_; }

  // Back to the idle look after a run: both run options enabled, the memory
  // text at 0 bytes, the grid text empty and the idle status.
  void update_gadgets();

  // --- Host dialog ------------------------------------------------------------
  Bool CreateLayout() override;
  Bool CoreMessage(Int32 id, const BaseContainer& msg) override;
  Bool Command(Int32 id, const BaseContainer& msg) override;
  Bool AskClose() override;
  Int32 Message(const BaseContainer& msg, BaseContainer& result) override;

  // The window's stored state.
  bool follow_frame() const { return follow_frame_; }
  int32_t peak_frame() const { return peak_frame_; }
  int64_t peak_gpu_memory() const { return peak_gpu_memory_; }
  Int32 stored_width() const { return width_; }
  Int32 stored_height() const { return height_; }
  Int32 stored_x() const { return x_; }
  Int32 stored_y() const { return y_; }

  // The main-thread slots of the current run (a run's slots ignore calls
  // that arrive after another run began).
  Slot failure_slot;
  ProgressSlot progress_slot;
  Slot finished_slot;
  Slot stopped_slot;
  TextSlot message_slot;
  // The failure box for runs that the window did not start.
  Slot failure_box_slot;

 private:
  void make_slots(uint64_t run);
  void idle_look();
  void running_look();
  void fill_device_list();
  Int32 shown_kind() const;
  void set_status(Int32 resource);
  void show_stopping(int64_t frame);

  void on_progress(const std::shared_ptr<vlx::SimProgressMonitor>& m);
  void on_finished();
  void on_stopped();
  void on_message(const std::string& name);
  void on_failure();

  // Start checks, in the order of start.
  bool confirm_running_simulation_end();
  bool cache_checks(class C4DFluidContainer* container, bool continue_run, GUISimMode kind);
  void check_frame_rates(BaseDocument* doc);
  bool check_particle_sources(BaseDocument* doc);

  String title_text_;
  BaseContainer progress_message_{BFM_SETSTATUSBAR};
  bool follow_frame_ = true;
  Int32 x_ = -1, y_ = -1;
  Int32 width_ = 400, height_ = 120;
  std::atomic<int32_t> device_{-1};
  int64_t peak_gpu_memory_ = 0;
  int32_t peak_frame_ = kNoPeakFrame;
  std::atomic<bool> device_taken_{true};
  std::shared_ptr<C4DSimulationThread> thread_;
  // The run whose slots are live; 0 before the first.
  uint64_t run_ = 0;
  // The queued slots hold the window through it.
  std::shared_ptr<SimulationDialog*> liveness_;
};
