#pragma once
// What the plug-in's other parts reach of a fluid container object without
// its class: the container's node data as a handle, and from it the object,
// the core's view of the container, its interactive preview, its cache
// frames and folder; the container of a document and its copy for a run.
// The parameters are read from the object's BaseContainer by the ids of
// fluid_container_ids.h. Defined by the container (C4D/object), but for
// what the container asks of the windows, which the windows define.
#include <memory>
#include <string>

#include "Core/io/cache_frame_guard.h"
#include "Core/io/sequence_cache.h"
#include "Core/math/function1d.h"
#include "Core/math/vector.h"
#include "c4d.h"

class BaseList2D;
class C4DFluidContainer;
class ContainerPreview;
namespace vlx {
class FluidContainer;
class SimulationCache;
}  // namespace vlx

// A frame of a container's cache, read-locked while this lives; every
// member empty without a cache, the guard empty when the frame is not
// cached. The frame may not be loaded.
struct ContainerFrame {
  std::shared_ptr<vlx::SimulationCache> cache;
  vlx::seqcache::EntryHandle handle;
  std::shared_ptr<vlx::CacheFrameGuard> guard;
};

// The node data of a fluid container object; null for another object, for
// none, or for an object without node data.
C4DFluidContainer* fluid_container_of(BaseList2D* object);
// The container's object; null while it has none.
BaseList2D* container_object(C4DFluidContainer& container);
vlx::FluidContainer& core_view(C4DFluidContainer& container);
ContainerPreview& container_preview(C4DFluidContainer& container);
// Writes the container's status text anew (its grid, devices and cache,
// and whether the scene has solids). Main thread.
void update_container_status_text(C4DFluidContainer& container);
// The container stands in for another plug-in's volume (its primary proxy
// text is set). Any thread.
bool serves_as_proxy(C4DFluidContainer& container);
// The frame of the container's cache at the document's current time, by
// the container's time parameters.
ContainerFrame container_frame_at_time(C4DFluidContainer& container, BaseDocument* doc);
// The cache folder that the container's cache-list parameter resolves to,
// without making it; empty when there is none.
std::string container_cache_dir(C4DFluidContainer& container);

// Finding a document's fluid container: the one a command works on, its
// copy in a clone of its document for a batch run, and whether its cache
// holds a resume state.
//
// The container of the document's active object when that is a fluid
// container, else the last one met in the walk of the document's objects
// (a stack: the top-level objects pushed in order, each popped object's
// children pushed in order); null when there is none.
C4DFluidContainer* get_fluid_container(BaseDocument* doc);

// The container's copy in a fresh clone of its document, found by a random
// stamp that the clone carries; the caller owns the clone (the copy's
// document). Null, after a log line, when the clone or the copy is
// missing.
C4DFluidContainer* clone_container_document(C4DFluidContainer* container);

// True when the cache of the active document's container holds the resume
// state "LastSimState.bcf".
bool has_last_sim_state();

// The fire colours of a container's parameters, 256 entries over [0, 1]:
// gradient 1037 times 1042 in colour mode 1179, else the temperature
// colours. The document is the one the gradient is evaluated in.
void build_shading_color_table(const BaseContainer& data, BaseDocument* doc, vlx::DiscreteFunction1D<vlx::Vec3f>& out);
// The smoke colours, 256 entries over [0, 1]: gradient 1202 at x times
// x 1018 max(1204, 0).
void build_gradient_color_table(const BaseContainer& data, BaseDocument* doc, vlx::DiscreteFunction1D<vlx::Vec3f>& out);

// What the container asks of the windows, defined by them.
//
// When the simulation window holds a running interactive run of this very
// container: answers the run's pending request (sync_sim_objects) and
// answers true. The container's drawing and its viewport render record ask
// it on the main thread.
bool answer_interactive_run(C4DFluidContainer& container);
// When the simulation window's run simulates this container (deleted now):
// stops the run, waits for it, and makes it forget the container.
void release_container_run(C4DFluidContainer& container);
// Asks an open preview window to render the current frame again (always
// when `force`), after a change of the colours or the shading.
void restart_preview_dialog(bool force);
