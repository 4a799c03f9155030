// The fluid container's side of a simulation run: the end of its run when
// it is deleted, the viewport drawing that answers an interactive run, the
// cache-lock check of a start, and the hand-over of an interactive run's
// frames to the preview members.
#include <sys/time.h>

#include <chrono>
#include <thread>

#include "C4D/c4d_fluid_container.h"
#include "C4D/c4d_util.h"
#include "C4D/simulation_dialog.h"
#include "C4D/simulation_thread.h"
#include "Core/ui/host_main_window.h"

namespace {

// Parameters of the viewport display: its mode (kNoVolumeDisplay shows no
// volume) and the displayed channel.
constexpr Int32 kFcDisplayMode = 1335;
constexpr Int32 kNoVolumeDisplay = 1336;
constexpr Int32 kFcDisplayChannel = 1089;

}  // namespace

void C4DFluidContainer::Free(GeListNode*) {
  SimulationDialog* window = SimulationDialog::existing();
  const std::shared_ptr<C4DSimulationThread> run = window ? window->thread() : nullptr;
  if (!run || run->live_container != this) return;
  run->stop_and_wait();
  // The run stays with the window until its end is reported: it must not
  // reach this container any more.
  run->live_container = nullptr;
  if (run->mode != 0) run->sim_container = nullptr;
}

bool answer_interactive_run(C4DFluidContainer& container) {
  SimulationDialog* window = SimulationDialog::existing();
  const std::shared_ptr<C4DSimulationThread> run = window ? window->thread() : nullptr;
  if (!run || run->preview_only != 1 || run->live_container != &container || !run->is_running()) return false;
  run->sync_sim_objects();
  return true;
}

DRAWRESULT C4DFluidContainer::Draw(BaseObject*, DRAWPASS, BaseDraw*, BaseDrawHelp*) {
  answer_interactive_run(*this);
  return DRAWRESULT::SKIP;
}

bool C4DFluidContainer::report_cache_locked() {
  const std::shared_ptr<vlx::SimulationCache> c = get_cache(false);
  if (!c || !c->is_cache_locked()) return false;
  vlx::show_message(GeLoadString(10093).GetUtf8(), GeLoadString(10094).GetUtf8());
  return true;
}

void C4DFluidContainer::update_preview_field(vlx::SimulationPipelineManager& source, bool notify) {
  const BaseContainer* bc = data();
  if (bc && bc->GetInt32(kFcDisplayMode, 0) != kNoVolumeDisplay) {
    const std::string channel = channel_name_for_id(bc->GetInt32(kFcDisplayChannel, 0));
    const vlx::MField f = source.field(channel);
    {
      std::lock_guard<std::mutex> lock(mutex);
      preview_channel = channel;
      if (f.has_data()) {
        preview_field.clear();
        preview_field.set_memory_type(vlx::FIELD_MEMORY_CPU);
        preview_field.copy_from(f);
      } else {
        preview_field.zero();
      }
      preview_voxel_size = source.voxel_size();
      preview_time = source.time();
      preview_bounds = source.voxel_bounds();
    }
    // At most one hand-over per frame of the document.
    BaseDocument* doc = document();
    const Int32 fps = doc ? doc->GetFps() : 30;
    timeval now;
    gettimeofday(&now, nullptr);
    const double since = double(now.tv_usec - preview_handover_time.tv_usec) / 1e6 +
                         double(now.tv_sec - preview_handover_time.tv_sec);
    const double rest = (fps > 0 ? 1.0 / fps : 0.0) - since;
    if (rest > 0.0) std::this_thread::sleep_for(std::chrono::milliseconds(int(rest * 1000.0)));
  }
  if (notify && redraw_slot) (*redraw_slot)();
  gettimeofday(&preview_handover_time, nullptr);
}
