#pragma once
// The render record of a fluid container object for one viewport draw.
#include <functional>

#include "Core/rendering/preview_render.h"
#include "c4d.h"

class C4DFluidContainer;

// The simulation control's answer for a container: true when an
// interactive run of this very container is running, after it has answered
// the run's pending request on the calling (main) thread. The record then
// takes the container's live preview field instead of a cached frame.
// Installed by the simulation control; without one, records take cached
// frames only.
using InteractiveRunProbe = std::function<bool(C4DFluidContainer&)>;
void set_interactive_run_probe(InteractiveRunProbe probe);

// The record of a fluid container object at its document's current time:
// the frame from the cache (or the live preview field of an interactive
// run), the boxes in the core's units, the display switches, colour table,
// opacity curve and value mapping. Never throws: problems are logged and
// leave the record partly filled.
class C4DContainerRenderInfo : public vlx::ContainerRenderInfo {
 public:
  explicit C4DContainerRenderInfo(BaseObject* object);

  // The object's node data; null for another object type or without it.
  C4DFluidContainer* container = nullptr;

 private:
  void read_frame(BaseObject* object);
  void read_display(BaseObject* object);
  void read_transfer(BaseObject* object);
};
