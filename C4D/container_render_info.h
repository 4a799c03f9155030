#pragma once
// The cache frame that belongs to a document time, and the render record
// of a fluid container object for one viewport draw.
#include <functional>

#include "Core/rendering/preview_render.h"
#include "c4d.h"

class C4DFluidContainer;

// The cache frame that belongs to a document time, by a fluid container's
// time-mapping parameters: 1250 the start mode (1251 the preview start, 1252
// the document start, 1253 the time 1117, other values time zero), 1359
// the cached frames per document frame and 1279 a frame offset.
int cache_frame_for_time(const BaseTime& preview_start, const BaseTime& document_start, const BaseTime& current,
                         const BaseContainer& container_data, float fps);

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

// The colour table of the temperature colouring: 256 black-body colours
// from parameter 1234 (low, read default 1000) to 1127 (high, default 2000,
// at least the low value), tinted by 1300 to 1302 and scaled by 1 / 1299
// (2^52 for 0), with the physical mix exp(-1403).
void build_temperature_color_table(vlx::DiscreteFunction1D<vlx::Vec3f>& table, const BaseContainer& data);

// The smoke colours of a container's parameters: 256 samples over [0, 1] of
// the gradient 1202 with the position factor, scaled by 1018 (read default
// 1) times max(0, 1204) (read default 1).
void build_gradient_color_table(const BaseContainer& data, BaseDocument* doc, vlx::DiscreteFunction1D<vlx::Vec3f>& table);
// The fire colours: with 1178 at 1179 (its read default) 256 samples of the
// gradient 1037 without the position factor, scaled by 1042 (read default
// 1); otherwise the temperature colouring.
void build_shading_color_table(const BaseContainer& data, BaseDocument* doc, vlx::DiscreteFunction1D<vlx::Vec3f>& table);
