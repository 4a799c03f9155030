// The simulation window: its layout, looks, device list, the answers to the
// host's messages and the user's gadgets, and the slots through which a run
// reports (progress, end, title and failure).
#include "C4D/windows/simulation_dialog.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "C4D/common/fluid_container_view.h"
#include "C4D/data_types/cache_list_widget.h"
#include "C4D/drawport/container_render_info.h"
#include "C4D/run/simulation_thread.h"
#include "Core/simulation/fluid_system.h"
#include "Core/ui/host_main_window.h"
#include "Core/util/cuda_api.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/signal.h"
#include "Core/util/string_util.h"

namespace {

// The unit named in the dialog's CUDA errors.
constexpr const char* kUnit = "C4D/simulation_dialog";
// Answers of the count query of a machine without a driver or a device:
// no devices rather than a failure.
constexpr int kNoDriver = 35;
constexpr int kNoDevice = 100;
// format_duration flags of the substep time and of the elapsed and total
// times.
constexpr unsigned kFrameTimeFlags = 28;
constexpr unsigned kRunTimeFlags = 55;
// The host command that renders the active document.
constexpr Int32 kRenderCommand = 12099;

// The window object; a simulation thread may be the first to ask for it.
std::mutex g_dialog_mutex;
SimulationDialog* g_dialog = nullptr;

std::string res(Int32 id) { return GeLoadString(id).GetUtf8(); }
String text(const std::string& s) { return String::FromUtf8(s); }
std::string bytes(uint64_t n, const char* unit = "B") { return vlx::format_byte_size(n, unit, 2); }

// Takes the line of the call, so that an error names the place that failed and not this helper.
// The calls in this file stand inside a try block for CUDAException.
void check(int rc, int line) {
  if (rc != 0) vlx::check_cuda_error(rc, kUnit, line, false);
}

}  // namespace

std::string with_line_breaks(std::string s) {
  // Two characters become one, so the search goes on at at + 1, just behind the new line break.
  for (size_t at = s.find("\\n"); at != std::string::npos; at = s.find("\\n", at + 1)) s.replace(at, 2, "\n");
  return s;
}

// --- Progress texts ------------------------------------------------------------

int32_t completed_frame(const vlx::ProgressTimer& m) {
  // The upper bound is never below the first frame, because std::clamp is undefined for crossed
  // bounds. For a range of 10 to 20, a next frame of 25 gives 20; for an end of 5 the result is
  // 10.
  return std::clamp(m.next_frame(), m.first_frame(), std::max(m.first_frame(), m.end_frame()));
}

std::string progress_frame_text(const vlx::ProgressTimer& m, bool interactive, bool gently_stopping) {
  if (gently_stopping) return res(10024) + " " + res(10083) + " " + std::to_string(m.current_frame() + 1) + "F";
  const int32_t first = m.first_frame();
  // With first frame 10, end frame 19 and completed frame 12 this gives 3, and the total below
  // gives 10, so the text reads "3/10".
  std::string s = res(10024) + " " + std::to_string(std::max(0, completed_frame(m) - first + 1));
  if (!interactive) s += "/" + std::to_string(m.end_frame() - first + 1);
  return s + " (" + std::to_string(m.timed_frame()) + "sub " + vlx::format_duration(kFrameTimeFlags, m.frame_seconds()) +
         ")";
}

std::string progress_grid_text(const vlx::VectorT<int, 3>& g) {
  // Each factor is widened before the product, which would overflow 32 bits for a large grid: 2048
  // cubed is 8589934592. A negative size counts as 0 here, though the text shows it as it is.
  const uint64_t voxels = uint64_t(std::max(0, g[0])) * uint64_t(std::max(0, g[1])) * uint64_t(std::max(0, g[2]));
  return "Grid: " + std::to_string(g[0]) + "x" + std::to_string(g[1]) + "x" + std::to_string(g[2]) + "=" +
         bytes(voxels, "V");
}

std::string progress_estimate_text(const vlx::ProgressTimer& m, bool interactive, double elapsed) {
  if (interactive) return std::string();
  // The result is the length of the whole run, not the time still to wait. With end frame 100,
  // completed frame 40, 2 seconds a frame and 90 seconds elapsed it is 60 * 2 + 90 = 210 seconds.
  const double left = double(m.end_frame() - completed_frame(m)) * m.seconds_per_frame();
  return res(10026) + " " + vlx::format_duration(kRunTimeFlags, left + elapsed);
}

// --- The window object ---------------------------------------------------------

SimulationDialog& SimulationDialog::instance() {
  // The lock is held while the window is built, so that two first callers get the same object. The
  // constructor must therefore not call instance() or existing(): the mutex is not recursive.
  std::lock_guard<std::mutex> lock(g_dialog_mutex);
  if (!g_dialog) g_dialog = new SimulationDialog;
  return *g_dialog;
}

SimulationDialog* SimulationDialog::existing() {
  std::lock_guard<std::mutex> lock(g_dialog_mutex);
  return g_dialog;
}

void SimulationDialog::free_instance() {
  SimulationDialog* d = existing();
  if (!d) return;
  // The wait happens without g_dialog_mutex. A run may ask for its device through instance(),
  // which takes that mutex, and would otherwise block the very thread that waits for it.
  if (d->thread_) d->thread_->stop_and_wait();
  d->Close();
  {
    std::lock_guard<std::mutex> lock(g_dialog_mutex);
    // Cleared before the delete, so that existing() cannot hand out an object that is being
    // destroyed.
    g_dialog = nullptr;
  }
  delete d;
}

SimulationDialog::SimulationDialog() : liveness_(std::make_shared<SimulationDialog*>(this)) {
  Int32 stored = 0;
  // The stored number is the device plus one: 0 becomes -1, the CPU, and 2 becomes CUDA device 1.
  // When nothing can be read the CPU is taken.
  device_ = ReadPluginInfo(kDeviceChoiceStorage, &stored, sizeof stored) ? stored - 1 : -1;
  // Matches the initial run_ of 0, so these slots are live until a run with another number begins.
  make_slots(0);
  // The viewport's render record takes an interactive run's live field.
  set_interactive_run_probe(answer_interactive_run);
  std::weak_ptr<SimulationDialog*> token = liveness_;
  // Unlike the slots of make_slots(), this one compares no run number, so it still shows the box
  // after the window has gone on to another run.
  failure_box_slot = vlx::make_queued_slot<>([token] {
    if (auto self = token.lock()) (*self)->on_failure();
  });
}

SimulationDialog::~SimulationDialog() {
  // Goes first, so that reports still in the queue find the token expired and do not touch a
  // window that is being destroyed.
  liveness_.reset();
  thread_.reset();
}

void SimulationDialog::make_slots(uint64_t run) {
  // A slot runs later on the main thread: it holds the window weakly and
  // acts only while its run is the window's run.
  std::weak_ptr<SimulationDialog*> token = liveness_;
  // The run number is captured by value: a report made for run 3 that arrives when run_ is 4 gets
  // null here and is dropped. The same happens once the window object has gone.
  auto live = [token, run]() -> SimulationDialog* {
    auto self = token.lock();
    return self && (*self)->run_ == run ? *self : nullptr;
  };
  failure_slot = vlx::make_queued_slot<>([live] {
    if (SimulationDialog* d = live()) d->on_failure();
  });
  progress_slot = vlx::make_queued_slot<const std::shared_ptr<vlx::SimProgressMonitor>&>(
      [live](const std::shared_ptr<vlx::SimProgressMonitor>& m) {
        if (SimulationDialog* d = live()) d->on_progress(m);
      });
  finished_slot = vlx::make_queued_slot<>([live] {
    if (SimulationDialog* d = live()) d->on_finished();
  });
  stopped_slot = vlx::make_queued_slot<>([live] {
    if (SimulationDialog* d = live()) d->on_stopped();
  });
  message_slot = vlx::make_queued_slot<const std::string&>([live](const std::string& name) {
    if (SimulationDialog* d = live()) d->on_message(name);
  });
}

bool SimulationDialog::open_window() {
  if (!Open(DLG_TYPE::ASYNC, kSimulationDialogId, x_, y_, width_, height_, 0)) {
    vlx::log_message("Failed to open simulation window", vlx::LogLevel::Error);
    return false;
  }
  // The peak starts afresh with each opening; kNoPeakFrame makes the next report count as a new
  // frame in on_progress().
  peak_gpu_memory_ = 0;
  peak_frame_ = kNoPeakFrame;
  if (!simulation_running()) idle_look();
  return true;
}

bool SimulationDialog::simulation_running() const { return thread_ && thread_->is_running(); }

int32_t SimulationDialog::device_index(bool* changed) {
  // Reading the choice also marks it as taken, even when the caller passes no `changed`. The flag
  // is swapped before the device is read, while Command() writes the device before it clears the
  // flag, so a choice made in between is still announced by the next call.
  const bool was_taken = device_taken_.exchange(true);
  if (changed) *changed = !was_taken;
  return device_.load();
}

bool SimulationDialog::ask_large_workspace() {
  return vlx::ask_question(res(10098), res(10099), vlx::kAnswerYes | vlx::kAnswerNo | vlx::kQuestionNoDefault) ==
         vlx::kAnswerYes;
}

RunServices simulation_window_run_services() { return SimulationDialog::instance().run_services(); }

// Asks through existing(), so that a mere query does not create the window. `dir` is written only
// when the result is true.
bool running_simulation_cache_dir(std::string& dir) {
  SimulationDialog* window = SimulationDialog::existing();
  if (!window || !window->simulation_running()) return false;
  C4DFluidContainer* container = window->thread()->live_container;
  if (!container) return false;
  dir = container_cache_dir(*container);
  return true;
}

RunServices SimulationDialog::run_services() const {
  RunServices services;
  // Neither lambda captures this window: both look the object up when called, so they do not
  // dangle after free_instance(). The two slots, in contrast, are shared pointers copied now,
  // which ties message_slot to the current run.
  services.device_choice = [](bool* changed) { return instance().device_index(changed); };
  services.confirm_large_workspace = [] { return instance().ask_large_workspace(); };
  services.failure_slot = failure_box_slot;
  services.message_slot = message_slot;
  return services;
}

// --- Layout and looks ---------------------------------------------------------------

Bool SimulationDialog::CreateLayout() {
  // The title is kept in a member because the layout is built again on each opening, and the name
  // given by an earlier run should still show.
  SetTitle(title_text_);
  GroupBegin(kSdWindowGroup, BFH_SCALEFIT | BFV_SCALEFIT, 1, 4, String(), 0);
  GroupSpace(4, 4);
  GroupBorderSpace(4, 4, 4, 4);
  {
    GroupBegin(kSdProgressGroup, BFH_SCALEFIT, 3, 1, String(), 0);
    AddStaticText(kSdFrameText, BFH_SCALE | BFH_LEFT, 0, 0, String("? / ?"));
    AddStaticText(kSdElapsedText, BFH_SCALE, 0, 0, String("00:00:00"));
    AddStaticText(kSdEstimateText, BFH_SCALE | BFH_RIGHT, 0, 0, String());
    GroupEnd();
    // Minimum sizes in the host's size codes: 75 and 3 units.
    AddCustomGui(kSdProgressBar, CUSTOMGUI_PROGRESSBAR, String(), BFH_SCALEFIT | BFV_FIT, 75 << 16, 3 << 16,
                 BaseContainer());
    GroupBegin(kSdStatisticsGroup, BFH_SCALEFIT, 3, 1, String(), 0);
    AddStaticText(kSdGridText, BFH_SCALE | BFH_LEFT, 0, 0, String());
    AddStaticText(kSdMemoryText, BFH_SCALE | BFH_LEFT, 0, 0, GeLoadString(10034));
    AddStaticText(kSdCacheText, BFH_SCALE | BFH_RIGHT, 0, 0, GeLoadString(10036));
    GroupEnd();
    GroupBegin(kSdOptionsGroup, 0, 3, 1, String(), 0);
    AddComboBox(kSdDeviceList, BFH_SCALEFIT);
    AddCheckbox(kSdRenderWhenFinished, BFH_SCALEFIT, 0, 0, GeLoadString(10041));
    AddCheckbox(kSdFollowFrame, BFH_SCALE | BFH_RIGHT, 0, 0, GeLoadString(10060));
    GroupEnd();
    GroupBegin(kSdRunGroup, BFH_SCALEFIT, 3, 1, String(), BFV_GRIDGROUP_EQUALCOLS);
    AddComboBox(kSdRunKind, BFH_SCALEFIT);
    AddButton(kSdStartButton, BFH_SCALEFIT, 0, 0, GeLoadString(10020));
    AddButton(kSdContinueButton, BFH_SCALEFIT, 0, 0, GeLoadString(10021));
    GroupEnd();
  }
  GroupEnd();
  // The combo boxes must exist before they are filled, and their entries before a value is
  // selected.
  fill_device_list();
  SetBool(kSdFollowFrame, follow_frame_);
  AddChild(kSdRunKind, kSimulate, GeLoadString(10136));
  AddChild(kSdRunKind, kInteractive, GeLoadString(10137));
  AddChild(kSdRunKind, kUpresolution, GeLoadString(10138));
  Int32 kind = 0;
  if (!ReadPluginInfo(kLastRunKindStorage, &kind, sizeof kind)) kind = 0;
  // A stored kind outside the list is pulled to its nearest end: 7 selects kUpresolution and -1
  // selects kSimulate.
  SetInt32(kSdRunKind, std::clamp<Int32>(kind, kSimulate, kUpresolution));
  // After the run kind, on which the continue button depends.
  idle_look();
  return true;
}

void SimulationDialog::fill_device_list() {
  // The CPU stands until a stored choice proves usable, so a CUDA error on the way leaves the CPU
  // chosen.
  device_ = -1;
  FreeChildren(kSdDeviceList);
  AddChild(kSdDeviceList, 0, text(res(10115) + " " + vlx::cpu_device_name()));
  try {
    int count = 0;
    const int rc = vlx::cuda::device_count(&count);
    if (rc == kNoDriver || rc == kNoDevice)
      count = 0;
    else
      check(rc, __LINE__);
    if (count < 1) vlx::log_message("No CUDA Devices available", vlx::LogLevel::Info);
    for (int k = 0; k < count; ++k) {
      vlx::CudaDeviceProperties p;
      check(vlx::cuda::device_properties(&p, k), __LINE__);
      // Entry ids are the device plus one, the same form as in the storage, because id 0 belongs
      // to the CPU.
      AddChild(kSdDeviceList, k + 1, text(res(10116) + " " + std::to_string(k) + ": " + p.name));
    }
    Int32 stored = 0;
    // The choice is checked against the devices present now. With two devices a stored 2 selects
    // CUDA device 1, while a stored 3 is passed over and the CPU remains. The storage is not
    // rewritten, so the choice works again when the device is back.
    if (ReadPluginInfo(kDeviceChoiceStorage, &stored, sizeof stored) && stored >= 0 && stored <= count) {
      SetInt32(kSdDeviceList, stored);
      device_ = stored - 1;
      device_taken_ = false;
    }
  } catch (const vlx::CUDAException&) {
    // The list stays as far as it got.
  }
}

Int32 SimulationDialog::shown_kind() const {
  Int32 kind = 0;
  return GetInt32(kSdRunKind, kind) ? kind : 0;
}

void SimulationDialog::idle_look() {
  SetString(kSdStartButton, GeLoadString(10020));
  SetString(kSdContinueButton, GeLoadString(10084));
  // Continuing needs both the plain simulation kind and a saved state to go on from. Other methods
  // call this again whenever either may have changed.
  Enable(kSdContinueButton, shown_kind() == kSimulate && has_last_sim_state());
  Enable(kSdRunKind, true);
}

// The two buttons change their roles while a run is active: in Command() the start button then
// asks for a gentle stop and the continue button aborts. The kind is locked, as it describes the
// run under way.
void SimulationDialog::running_look() {
  SetString(kSdStartButton, GeLoadString(10021));
  SetString(kSdContinueButton, GeLoadString(10019));
  Enable(kSdContinueButton, shown_kind() == kSimulate);
  Enable(kSdRunKind, false);
}

void SimulationDialog::update_gadgets() {
  idle_look();
  Enable(kSdRenderWhenFinished, true);
  Enable(kSdFollowFrame, true);
  SetString(kSdMemoryText, text(res(10034) + " " + bytes(0)));
  SetString(kSdGridText, String());
  // Sets the idle status, so a caller that wants to show another one must call set_status() after
  // this method, as on_stopped() does.
  set_status(10030);
  LayoutChanged(kSdStatisticsGroup);
}

void SimulationDialog::set_status(Int32 resource) { SetString(kSdEstimateText, GeLoadString(resource)); }

void SimulationDialog::show_stopping(int64_t frame) {
  // Builds the same text as progress_frame_text() does for a gentle stop, so that it appears at
  // once and not with the next report. Frame 11 shows as "12F".
  SetString(kSdFrameText, text(res(10024) + " " + res(10083) + " " + std::to_string(frame + 1) + "F"));
  LayoutChanged(kSdProgressGroup);
}

// --- Host messages and the user's gadgets ------------------------------------------

Bool SimulationDialog::CoreMessage(Int32 id, const BaseContainer& msg) {
  // A change in the document can create or remove the state to continue from. During a run the
  // look is left alone, or the buttons would lose their stop and abort labels.
  if (id == EVMSG_CHANGE && !simulation_running()) idle_look();
  return GeDialog::CoreMessage(id, msg);
}

Bool SimulationDialog::Command(Int32 id, const BaseContainer&) {
  switch (id) {
    case kSdDeviceList: {
      Int32 choice = 0;
      if (!GetInt32(kSdDeviceList, choice)) choice = 0;
      WritePluginInfo(kDeviceChoiceStorage, &choice, sizeof choice);
      // The device is written before the flag is cleared, so that whoever sees the cleared flag in
      // device_index() also reads the new device.
      device_ = choice - 1;
      device_taken_ = false;
      break;
    }
    case kSdStartButton:
      if (simulation_running())
        stop(false);
      else
        start(GetActiveDocument(), false, GUISimMode(shown_kind()));
      break;
    case kSdContinueButton:
      if (simulation_running()) {
        // Only asks for the end: the thread stays held here, and on_stopped() or on_finished()
        // lets go of it when its report arrives.
        thread_->request_abort();
        update_gadgets();
        set_status(10031);
      } else if (has_last_sim_state()) {
        start(GetActiveDocument(), true, GUISimMode(shown_kind()));
      }
      break;
    case kSdFollowFrame: {
      Bool on = follow_frame_;
      if (GetBool(kSdFollowFrame, on)) follow_frame_ = on;
      break;
    }
    case kSdRunKind: Enable(kSdContinueButton, shown_kind() == kSimulate); break;
    default: break;
  }
  return true;
}

Bool SimulationDialog::AskClose() {
  if (simulation_running()) {
    // True tells the host to keep the window open, so every answer but Yes leaves both the window
    // and the run as they are.
    if (vlx::ask_question(res(10028), res(10029), vlx::kAnswerYes | vlx::kAnswerNo) != vlx::kAnswerYes) return true;
    stop(false);
  }
  // Remembered for the next open_window(). If the host gives no position, both values fall back to
  // the -1 they had at first.
  if (!GetPosition(x_, y_)) x_ = y_ = -1;
  return false;
}

Int32 SimulationDialog::Message(const BaseContainer& msg, BaseContainer& result) {
  if (msg.GetId() == BFM_ADJUSTSIZE) {
    // Fields 3 and 4 of this message hold the new width and height, which open_window() passes on
    // at the next opening.
    width_ = msg.GetInt32(3);
    height_ = msg.GetInt32(4);
  }
  return GeDialog::Message(msg, result);
}

// --- The run's reports --------------------------------------------------------------

void SimulationDialog::on_progress(const std::shared_ptr<vlx::SimProgressMonitor>& monitor) {
  // Reports are queued, so the thread may have been let go between the sending and the arrival.
  if (!thread_ || !monitor) return;
  C4DSimulationThread& run = *thread_;
  const vlx::ProgressTimer& m = monitor->timer;
  const bool interactive = run.get_preview_only() == 1;

  const int d = vlx::thread_compute_device(run.get_simulation_thread());
  // Shows the device the run really uses, with -1 selecting entry 0, the CPU. While a new choice
  // of the user waits to be taken the list is left alone, or each report would undo it.
  if (device_taken_) SetInt32(kSdDeviceList, d + 1);

  const int32_t completed = completed_frame(m);
  SetString(kSdFrameText, text(progress_frame_text(m, interactive, run.stop_asked() && !run.abort_asked())));

  size_t free_bytes = 0, total_bytes = 0;
  if (d >= 0) {
    try {
      check(vlx::cuda::set_device(d), __LINE__);
      check(vlx::cuda::mem_get_info(&free_bytes, &total_bytes), __LINE__);
    } catch (const vlx::CUDAException&) {
      // Memory figures are not worth failing a report for: a total of 0 makes the text below leave
      // out its GPU part.
      free_bytes = total_bytes = 0;
    }
  }
  // This is the use of the whole device, other programs included, and not just that of the run.
  // The signed type keeps the difference and the comparisons below free of wraparound.
  const int64_t used = int64_t(total_bytes) - int64_t(free_bytes);
  // The peak belongs to one frame. Readings of 3 GB and then 2 GB in frame 7 keep showing 3 GB; a
  // first reading of 2 GB in frame 8 starts again at 2 GB.
  if (m.current_frame() == peak_frame_) {
    peak_gpu_memory_ = std::max(peak_gpu_memory_, used);
  } else {
    peak_gpu_memory_ = used != 0 ? used : 0;
    peak_frame_ = m.current_frame();
  }

  std::string memory = res(10034) + " " + bytes(run.cpu_pool_memory());
  if (total_bytes != 0)
    memory += " (" + bytes(uint64_t(std::max<int64_t>(0, peak_gpu_memory_))) + "/" + bytes(total_bytes) + " GPU)";
  SetString(kSdMemoryText, text(memory));
  SetString(kSdCacheText, text(res(10036) + " " + bytes(run.cache_disk_size())));
  SetString(kSdGridText, text(progress_grid_text(monitor->dims)));
  LayoutChanged(kSdStatisticsGroup);

  // The steady clock does not jump when the system time is changed, so the elapsed time cannot run
  // backwards.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m.start_time()).count();
  SetString(kSdElapsedText, text(res(10025) + " " + vlx::format_duration(kRunTimeFlags, elapsed)));
  SetString(kSdEstimateText, text(progress_estimate_text(m, interactive, elapsed)));
  LayoutChanged(kSdProgressGroup);

  // An interactive run has no end to measure against, so its bar stays empty and the document's
  // time is not moved.
  double p = 0.0;
  if (!interactive) {
    p = m.progress().to_double();
    BaseDocument* doc = follow_frame_ ? GetActiveDocument() : nullptr;
    if (doc) {
      const BaseTime t = doc->GetTime();
      const Int32 fps = doc->GetFps();
      const double den = std::floor(t.GetDenominator());
      // Turns the document's time into a frame number: 50/25 is 2 seconds, which at 25 frames a
      // second is frame 50. A denominator of 0 counts as frame 0 instead of dividing by it.
      const int64_t shown = den != 0.0 ? int64_t(std::floor(t.GetNumerator() * fps) / den) : 0;
      // Many reports can fall into one frame; the comparison keeps them from setting the same time
      // and animating the scene again.
      if (shown != completed) {
        doc->SetTime(BaseTime(double(completed), double(fps)));
        EventAdd(EVENT::ANIMATE);
      }
    }
  }
  progress_message_.SetBool(BFM_STATUSBAR_PROGRESSFULLSIZE, true);
  progress_message_.SetBool(BFM_STATUSBAR_PROGRESSON, true);
  progress_message_.SetFloat(BFM_STATUSBAR_PROGRESS, double(float(p)));
  SendMessage(kSdProgressBar, progress_message_);
}

void SimulationDialog::on_finished() {
  update_gadgets();
  if (!thread_) return;
  const bool interactive = thread_->get_preview_only() == 1;
  if (thread_->failed()) {
    // A failed run is no normal end: its status stays, and nothing is
    // rendered from it.
    set_status(10132);
  } else {
    Bool render = false;
    if (!interactive && GetBool(kSdRenderWhenFinished, render) && render) {
      C4DFluidContainer* live = thread_->live_container;
      BaseList2D* object = live ? container_object(*live) : nullptr;
      BaseDocument* doc = object ? object->GetDocument() : nullptr;
      // The render command works on the active document, and the user may have switched to another
      // one during the run. When the container has no document, the active one is rendered as it
      // is.
      if (doc) SetActiveDocument(doc);
      CallCommand(kRenderCommand, 0);
    }
  }
  // Comes last, because the failure state and the live container above are read from the thread.
  // An interactive run's thread stays held.
  if (!interactive) thread_.reset();
}

void SimulationDialog::on_stopped() {
  update_gadgets();
  set_status(10031);
  if (thread_ && thread_->get_preview_only() != 1) thread_.reset();
}

void SimulationDialog::on_message(const std::string& name) {
  title_text_ = text(res(10018) + " \"" + name + "\"");
  SetTitle(title_text_);
}

void SimulationDialog::on_failure() {
  // Line breaks are replaced before the path goes in: a path such as C:\logs\new.txt contains a
  // backslash and an n itself and would be torn apart.
  std::string message = with_line_breaks(res(10133));
  const std::string path = vlx::log_file_path();
  // The search goes on behind the inserted path, so a "%1" within the path is not replaced again,
  // which would never end.
  for (size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1", at + path.size()))
    message.replace(at, 2, path);
  vlx::show_message(res(10132), message);
}
