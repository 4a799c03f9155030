#pragma once
// The fluid container object (object type kFluidContainerId): the box a user
// places in a scene, whose parameters hold every setting of a simulation.
// It is the host's object plug-in and the core's view of the container
// (vlx::FluidContainer): geometry, the run's parameter record, the channel
// lists and its frame cache; and the proxy interface through which another
// product makes it stand in for a volume of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/fluid_container_preview.h"
#include "C4D/common/fluid_container_view.h"
#include "C4D/interfaces/proxy_interface.h"
#include "Core/io/cache_frame_guard.h"
#include "Core/io/simulation_cache.h"
#include "Core/math/aabbox.h"
#include "Core/math/function1d.h"
#include "Core/math/mfield.h"
#include "Core/math/vector.h"
#include "Core/simulation/fluid_container.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "c4d.h"


class C4DFluidContainer : public XPModifierObject2,
                          public vlx::FluidContainer,
                          public kvl::CastDelete<C4DFluidContainer, kvl::c4d::SlvProxyObjectI> {
 public:
  static constexpr char kTypeName[kvl::kTypeNameBytes] = "S3slv17C4DFluidContainer";

  static NodeData* Alloc() { return new C4DFluidContainer; }

  C4DFluidContainer();
  ~C4DFluidContainer() override;
  C4DFluidContainer(const C4DFluidContainer&) = delete;
  C4DFluidContainer& operator=(const C4DFluidContainer&) = delete;

  // --- Host object ---------------------------------------------------------
  Bool Init(GeListNode* node) override;
  // Ends this container's simulation (waiting for its thread) before the
  // container goes.
  void Free(GeListNode* node) override;
  // Draws nothing; answers a pending request of this container's
  // interactive simulation first.
  DRAWRESULT Draw(BaseObject* op, DRAWPASS pass, BaseDraw* bd, BaseDrawHelp* bh) override;
  // Carries clone_stamp over to a copy of this container; false (logged)
  // for a destination of another type.
  Bool CopyTo(NodeData* dest, const GeListNode* snode, GeListNode* dnode, COPYFLAGS flags,
              AliasTrans* trn) const override;
  // The host's messages: panel buttons, parameter changes and what depends
  // on them, document load (the upgrade of older scenes) and save, the icon,
  // the proxy interface and the render object's name. Exceptions are logged;
  // every message but the interface query ends in the host's default
  // handling, whose answer is returned.
  Bool Message(GeListNode* node, Int32 type, void* data) override;
  void GetBubbleHelp(GeListNode* node, maxon::String& str) override;
  // The panel: parameters of the other choice of a mode hidden (nothing of
  // its own for a proxy), the information parameters from the frame at the
  // current time, the time range in step with the document, and the
  // parameters whose switch is off greyed out (all for a proxy).
  Bool GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags) override;
  Bool GetDParameter(GeListNode* node, const DescID& id, GeData& t_data, DESCFLAGS_GET& flags) override;
  Bool GetDEnabling(GeListNode* node, const DescID& id, const GeData& t_data, DESCFLAGS_ENABLE flags,
                    const BaseContainer* itemdesc) override;
  // Executed with the scene at priority 4000, where it marks itself
  // changed.
  Bool AddToExecution(BaseObject* op, PriorityList* list) override;
  EXECUTIONRESULT Execute(BaseObject* op, BaseDocument* doc, BaseThread* bt, Int32 priority,
                          EXECUTIONFLAGS flags) override;
  // The flow of the frame at the document's time pushes the host's
  // particles inside the container (adds to their velocity and count) and
  // those of the particle emitters' library.
  void ModifyParticles(BaseObject* op, Particle* pp, BaseParticle* ss, Int32 pcnt, Float diff) override;
  Bool XPModifierFlags() override { return true; }
  void XPModifierInit() override {}
  Bool ModifyXP(BaseDocument* doc, BaseObject* op, void* unused, BaseObject* source) override;
  // The box's centre and half size.
  void GetDimension(BaseObject* op, Vector* mp, Vector* rad) override;
  // Three handles on the positive half axes at half the box size (none for
  // a proxy). A bad handle index is logged and leaves the origin.
  Int32 GetHandleCount(BaseObject* op) override;
  void GetHandle(BaseObject* op, Int32 i, HandleInfo& info) override;
  void SetHandle(BaseObject* op, Int32 i, Vector p, const HandleInfo& info) override;

  // --- Core view -----------------------------------------------------------
  void prepare_upres(vlx::SimulationParameters& record) override;
  void fill_sim_parameters(const vlx::SimulationParameters& current, vlx::SimulationParameters& record) override;
  // Metres.
  double voxel_size() override;
  vlx::Transform3x4d update_transform() override;
  void container_bounds(vlx::AABBoxT<int, 3>& out, double voxel_size) override;
  vlx::Transform3x4f axis_scales() override;
  void cached_channels(std::set<std::string>& simulated, std::set<std::string>& cached, bool upres) override;
  // The cache of the container's cache folder (made when `create` allows),
  // else the binding so far. Any thread.
  std::shared_ptr<vlx::SimulationCache> get_cache(bool create) override;
  void set_cache_dir(const std::string& folder, const std::string& name) override;
  void autosave_project() override;
  // A message box over the host's main window.
  void show_error(const std::string& caption, const std::string& message) override;

  // The cache folder that the cache-list parameter resolves to; empty when
  // there is none (or no cache-list value, which is logged).
  std::string cache_dir(bool create, bool use_alternate_base);
  // The value's base folder joined with its cache name, unresolved.
  std::string cache_dir_from_value();

  // --- Parameters ----------------------------------------------------------
  // Every parameter's default for a new object.
  void set_parameter_defaults();
  // Parameter 1218: "<x>x<y>x<z>, <n>MV - CPU ... GPU ... UpRes ... -
  // Cache/F: ... UpRes ...".
  void update_status_text();
  // The cache-list value stored again, and from it parameters 1028 (the
  // cache folder as text) and 1376 (the cache folder is locked).
  void update_cache_state();
  // The frame of the container's cache at the document's current time (by
  // its time parameters); see ContainerFrame.
  using CurrentFrame = ContainerFrame;
  CurrentFrame frame_at_time(BaseDocument* doc);
  // The display value range (1140, 1141) from the displayed channel's
  // values in the frame; nothing for a frame that is not loaded.
  void set_value_range_from_frame(vlx::CacheFrameGuard& frame);

  // --- Proxy interface ---------------------------------------------------------
  // The texts are the parameters kFcProxyPrimary and kFcProxySecondary;
  // the adapter is built from them lazily, on the first question after a
  // change. Any thread: one lock per container covers the texts, the
  // adapter's update and every use of the adapter through
  // with_proxy_adapter.
  void set_proxy_primary(const char* text) override;
  const char* get_proxy_primary() override;
  void set_proxy_secondary(const char* text) override;
  const char* get_proxy_secondary() override;
  // The adapter, up to date, or null; the container's. Its use outside
  // with_proxy_adapter is not guarded against a concurrent change.
  kvl::c4d::LibSlvAdapterI* proxy_adapter() override;
  // Calls fn(adapter) (adapter up to date, possibly null) under the proxy
  // lock, so that no change releases the adapter meanwhile.
  template <class F>
  decltype(auto) with_proxy_adapter(F&& fn) {
    std::lock_guard<std::recursive_mutex> lock(proxy_mutex_);
    update_adapter();
    return fn(adapter_.get());
  }
  // The container stands in for another plug-in's volume (its primary text
  // is set): no drawing, description, enabled parameters, handles or
  // particle output of its own. Any thread.
  bool serves_as_proxy() { return get_proxy_primary() != nullptr; }
  // Stores the text under the id when it differs from the stored one, and
  // then drops the adapter.
  void set_proxy_string(Int32 id, const std::string& utf8);
  // The parameter's text as UTF-8; empty when it is missing or no text.
  std::string get_proxy_string(Int32 id);
  // Brings the cached texts and the adapter up to date with the parameters:
  // with both texts set, the adapter is made anew through the sibling
  // library's factory (null without one); when one was made, the channel
  // choice kFcSmokeChannel becomes 1098 (temperature), written on the main
  // thread (posted there from other threads). Proxy lock held.
  void update_adapter();

  // --- Simulation --------------------------------------------------------------
  // True, after telling the user, when the cache folder is locked.
  bool report_cache_locked();
  // The interactive run's hand-over: a CPU copy of the displayed channel
  // of `source` with its voxel size, box and time into the preview, paced
  // to one hand-over per frame of the document, then a queued redraw when
  // `notify`. What is displayed is the preview's display.
  // Simulation thread.
  void update_preview_field(vlx::SimulationPipelineManager& source, bool notify);
  // Hands the display mode, the displayed channel and the document's frame
  // rate to the preview's display. Main thread: the simulation
  // thread never reads the live parameters.
  void hand_over_preview_display();

  // The binding of get_cache, read under its lock.
  std::shared_ptr<vlx::SimulationCache> bound_cache();

  // The interactive preview: what the run shows and its last hand-over.
  ContainerPreview& preview() { return preview_; }
  // The container's icon (the object's custom icon).
  BaseBitmap* icon() const { return icon_.get(); }
  // 0 except while the document is cloned for a simulation.
  uint64_t clone_stamp() const { return clone_stamp_; }
  void set_clone_stamp(uint64_t stamp) { clone_stamp_ = stamp; }
  // Main-thread slots: a redraw of the host's views, and update_cache_state
  // of this container (a call that arrives after the container is gone does
  // nothing).
  const std::shared_ptr<std::function<void()>>& redraw_slot() const { return redraw_slot_; }
  const std::shared_ptr<std::function<void()>>& cache_state_slot() const { return cache_state_slot_; }
  // Binds a frame cache under the binding's lock; get_cache keeps it while
  // the cache-list parameter names no folder.
  void bind_cache(std::shared_ptr<vlx::SimulationCache> c);

 private:
  struct AdapterRelease {
    void operator()(kvl::c4d::LibSlvAdapterI* a) const { kvl::release(a); }
  };

  BaseContainer* data();
  BaseDocument* document();

  std::shared_ptr<vlx::SimulationCache> cache_;
  std::mutex cache_mutex_;
  ContainerPreview preview_;
  std::unique_ptr<BaseBitmap> icon_;
  uint64_t clone_stamp_ = 0;
  std::shared_ptr<std::function<void()>> redraw_slot_;
  std::shared_ptr<std::function<void()>> cache_state_slot_;
  // The proxy state: the adapter, the cached texts and whether they match
  // the parameters.
  std::recursive_mutex proxy_mutex_;
  std::unique_ptr<kvl::c4d::LibSlvAdapterI, AdapterRelease> adapter_;
  std::string proxy_primary_text_;
  std::string proxy_secondary_text_;
  bool proxy_up_to_date_ = false;
  // Lives as long as the container; the queued slots hold it weakly.
  std::shared_ptr<C4DFluidContainer*> liveness_;
};

// The button of the container's panel with that id: 1293 turns the
// temperature colours into gradient 1037, 1139 takes the display value
// range from the frame at the current time; any other id is logged.
void handleButton(C4DFluidContainer& container, Int32 id);

// The half-life (a time parameter) of a loss rate per frame of dt seconds:
// dt ln 2 / -ln(1 - r), to the microsecond; 0 for a rate that is not
// positive. A rate of 1 or more counts as the largest float below 1.
void rate_to_half_life(BaseContainer& data, Int32 rate_id, Int32 half_life_id, double dt);
// The loss rate per frame of a half-life: 1 - exp(-ln 2 dt / t); 1 for a
// half-life that is not positive.
void half_life_to_rate(BaseContainer& data, Int32 rate_id, Int32 half_life_id, double dt);
