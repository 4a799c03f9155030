// The fluid container's side of a simulation run: the end of its run when
// it is deleted, the viewport drawing that answers an interactive run, the
// cache-lock check of a start, and the hand-over of an interactive run's
// frames to the preview.
#include <chrono>
#include <thread>

#include "C4D/common/channel_choice.h"
#include "C4D/object/fluid_container.h"
#include "Core/ui/host_main_window.h"

void C4DFluidContainer::Free(GeListNode*) { release_container_run(*this); }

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

void C4DFluidContainer::hand_over_preview_display() {
  const BaseContainer* bc = data();
  if (!bc) return;
  PreviewDisplay shown;
  shown.mode = bc->GetInt32(kFcDisplayMode, 0);
  shown.channel = channel_name_for_id(bc->GetInt32(kFcDisplayChannel, 0));
  BaseDocument* doc = document();
  shown.fps = doc ? doc->GetFps() : 0;
  preview_.set_display(std::move(shown));
}

void C4DFluidContainer::update_preview_field(vlx::SimulationPipelineManager& source, bool notify) {
  const PreviewDisplay shown = preview_.display();
  if (shown.mode != kDisplayNone) {
    const vlx::MField f = source.field(shown.channel);
    preview_.with_frame([&](PreviewFrame& p) {
      p.preview_channel = shown.channel;
      if (f.has_data()) {
        p.preview_field.clear();
        p.preview_field.set_memory_type(vlx::FIELD_MEMORY_CPU);
        p.preview_field.copy_from(f);
      } else {
        p.preview_field.zero();
      }
      p.preview_voxel_size = source.voxel_size();
      p.preview_time = source.time();
      p.preview_bounds = source.voxel_bounds();
    });
    // At most one hand-over per frame of the document.
    if (shown.fps > 0) {
      const std::chrono::duration<double> frame(1.0 / double(shown.fps));
      const auto rest = frame - (std::chrono::steady_clock::now() - preview_.handover_time());
      if (rest > std::chrono::duration<double>::zero())
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(rest));
    }
  }
  if (notify && redraw_slot_) (*redraw_slot_)();
  preview_.set_handover_time(std::chrono::steady_clock::now());
}
