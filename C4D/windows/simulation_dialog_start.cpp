// Starting and stopping a simulation from the simulation window: the checks
// with the user, the run's thread and the connection of its signals; and
// the window's answers to a container: its drawing during an interactive
// run, its deletion during a run.
#include <boost/filesystem.hpp>
#include <utility>

#include "C4D/common/fluid_container_view.h"
#include "C4D/common/scene_walk.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/fluid_container.h"
#include "C4D/run/particle_readers.h"
#include "C4D/run/simulation_thread.h"
#include "C4D/tag/volume_tag.h"
#include "C4D/windows/pref_dialog.h"
#include "C4D/windows/simulation_dialog.h"
#include "Core/io/simulation_cache.h"
#include "Core/ui/host_main_window.h"

namespace fs = boost::filesystem;

namespace {

std::string res(Int32 id) { return GeLoadString(id).GetUtf8(); }

// What a run kind gives the thread.
struct RunSetup {
  int mode;
  int run_mode;
  int interactive;
  bool upres;
};

RunSetup setup_of(GUISimMode kind) {
  switch (kind) {
    case kInteractive: return {2, 2, 1, false};
    case kUpresolution: return {0, 0, 0, true};
    default: return {0, 0, 0, false};
  }
}

// Render setting of the frame rate.
constexpr Int32 kRenderFrameRate = 5020;

}  // namespace

bool SimulationDialog::start(BaseDocument* doc, bool continue_run, GUISimMode kind) {
  if (!open_window()) return false;
  update_gadgets();
  if (simulation_running() && !confirm_running_simulation_end()) return false;

  const RunSetup setup = setup_of(kind);
  const Int32 stored_kind = kind;
  WritePluginInfo(kLastRunKindStorage, &stored_kind, sizeof stored_kind);

  C4DFluidContainer* container = get_fluid_container(doc);
  if (!container) {
    vlx::show_message(res(10043), res(10044));
    return false;
  }
  if (!cache_checks(container, continue_run, kind)) return false;
  check_frame_rates(doc);
  if (!check_particle_sources(doc)) return false;

  if (shown_kind() != kind) SetInt32(kSdRunKind, kind);
  running_look();

  // The run that is replaced has ended before it goes, and hears nothing
  // more from its signals; the slots of its run ignore what is still queued.
  if (thread_) {
    thread_->stop_and_wait();
    thread_->on_progress().clear();
    thread_->on_finished().clear();
    thread_->on_cancelled().clear();
  }
  make_slots(++run_);
  // What an interactive run shows is read here, on the main thread.
  container->hand_over_preview_display();
  RunServices services = run_services();
  services.failure_slot = failure_slot;
  thread_ = std::make_shared<C4DSimulationThread>(container, setup.mode, setup.run_mode, setup.interactive,
                                                  continue_run, setup.upres, std::move(services));
  thread_->on_progress().connect(progress_slot);
  thread_->on_finished().connect(finished_slot);
  thread_->on_cancelled().connect(stopped_slot);
  return vlx::SimulationPipelineManager::start_simulation_guarded(*thread_);
}

bool SimulationDialog::confirm_running_simulation_end() {
  if (vlx::ask_question(res(10028), res(10029), vlx::kAnswerYes | vlx::kAnswerNo) != vlx::kAnswerYes) return false;
  if (thread_->is_running()) {
    thread_->request_abort();
    update_gadgets();
    set_status(10031);
    thread_->stop_and_wait();
  }
  return true;
}

bool SimulationDialog::cache_checks(C4DFluidContainer* container, bool continue_run, GUISimMode kind) {
  if (kind != kUpresolution && container->report_cache_locked()) return false;
  const std::shared_ptr<vlx::SimulationCache> cache = container->get_cache(false);
  if (kind == kUpresolution) {
    if (cache && !cache->has_velocity()) {
      vlx::show_message(res(10088), res(10089));
      return false;
    }
    return true;
  }
  if (kind != kSimulate || continue_run || !cache) return true;
  boost::system::error_code ec;
  if (!fs::exists(fs::path(cache->get_directory()) / "Autosave.c4d", ec) || ec) return true;
  const BaseContainer* prefs = GetWorldContainerInstance()->GetContainerInstance(kPrefsId);
  if (prefs && !prefs->GetBool(kPrefAskAutosave, false)) return true;
  return vlx::ask_question(res(10085), res(10086), vlx::kAnswerYes | vlx::kAnswerNo) == vlx::kAnswerYes;
}

void SimulationDialog::check_frame_rates(BaseDocument* doc) {
  RenderData* rd = doc ? doc->GetActiveRenderData() : nullptr;
  if (!rd) return;
  const float render_rate = float(rd->GetDataInstance()->GetFloat(kRenderFrameRate, double(doc->GetFps())));
  if (render_rate != float(doc->GetFps())) vlx::show_message(res(10119), res(10118));
}

bool SimulationDialog::check_particle_sources(BaseDocument* doc) {
  if (xparticles_library_ready()) return true;
  // Without the library its emitters cannot be read: asked once per start.
  bool asked = false, go_on = true;
  for_each_volume_tag(doc, [&](BaseTag* tag) {
    BaseObject* op = tag ? tag->GetObject() : nullptr;
    if (asked || !op || op->GetType() != xp::kEmitterType) return;
    asked = true;
    go_on = vlx::ask_question(res(10145), with_line_breaks(res(10144)), vlx::kAnswerOk | vlx::kAnswerCancel) ==
            vlx::kAnswerOk;
  });
  return go_on;
}

void SimulationDialog::stop(bool abort) {
  if (simulation_running()) {
    if (!abort && !thread_->stop_asked()) {
      show_stopping(thread_->current_frame_number());
      thread_->request_stop_after_frame();
      return;
    }
    thread_->request_abort();
  }
  update_gadgets();
  set_status(10031);
}

void release_container_run(C4DFluidContainer& container) {
  SimulationDialog* window = SimulationDialog::existing();
  const std::shared_ptr<C4DSimulationThread> run = window ? window->thread() : nullptr;
  if (!run || run->live_container != &container) return;
  run->stop_and_wait();
  // The run stays with the window until its end is reported: it must not
  // reach this container any more.
  run->live_container = nullptr;
  if (run->mode != 0) run->sim_container = nullptr;
}

bool answer_interactive_run(C4DFluidContainer& container) {
  SimulationDialog* window = SimulationDialog::existing();
  const std::shared_ptr<C4DSimulationThread> run = window ? window->thread() : nullptr;
  if (!run || run->get_preview_only() != 1 || run->live_container != &container || !run->is_running()) return false;
  // What the run shows follows the panel, read here on the main thread.
  container.hand_over_preview_display();
  run->sync_sim_objects();
  return true;
}
