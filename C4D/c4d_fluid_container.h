#pragma once
// The fluid container object (object type kFluidContainerId): the box a user
// places in a scene, whose parameters hold every setting of a simulation.
// It is the host's object plug-in and the core's view of the container
// (vlx::FluidContainer): geometry, the run's parameter record, the channel
// lists and its frame cache.
#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Core/io/simulation_cache.h"
#include "Core/math/aabbox.h"
#include "Core/math/mfield.h"
#include "Core/simulation/fluid_container.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/simulation_parameters.h"
#include "c4d.h"

// Container parameters that the code reads by name; the full table with
// types and defaults is set_parameter_defaults.
enum : Int32 {
  kFcSize = 1033,           // vector: full edge lengths of the box
  kFcOffset = 1429,         // vector: box centre in object coordinates
  kFcVoxelSize = 1219,      // real: voxel edge length
  kFcStatusText = 1218,     // text: grid and memory summary
  kFcCacheList = 1161,      // cache-list value: the cache folder
  kFcCachePathText = 1028,  // text: the cache folder as shown
  kFcCacheLocked = 1376,    // bool: the cache folder is locked
  kFcUncachedAdvection = 1364,
  kFcUpresFactor = 1363,
  kFcProxyName = 1054712,  // text: the proxy strings of the plug-in interface
  kFcProxyData = 1054713,
};

class C4DFluidContainer : public XPModifierObject2, public vlx::FluidContainer {
 public:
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
  Bool CopyTo(NodeData* dest, const GeListNode* snode, GeListNode* dnode, COPYFLAGS flags,
              AliasTrans* trn) const override;
  void GetBubbleHelp(GeListNode* node, maxon::String& str) override;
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
  // Parameters 1028 (the cache folder as text) and 1376 (locked) from the
  // cache-list value and the bound cache.
  void update_cache_state();
  // Refreshes the cached copies of the two proxy strings.
  void refresh_proxy_strings();

  // --- Simulation --------------------------------------------------------------
  // True, after telling the user, when the cache folder is locked.
  bool report_cache_locked();
  // The interactive run's hand-over: a CPU copy of the displayed channel
  // of `source` with its voxel size, box and time (under `mutex`), paced to
  // one hand-over per frame of the document, then a queued redraw when
  // `notify`. Simulation thread.
  void update_preview_field(vlx::SimulationPipelineManager& source, bool notify);

  // The binding of get_cache, read under its lock.
  std::shared_ptr<vlx::SimulationCache> bound_cache();

  std::shared_ptr<vlx::SimulationCache> cache;
  timeval preview_handover_time{};
  // Guards the preview members.
  std::mutex mutex;
  vlx::MField preview_field;
  vlx::AABBoxT<int, 3> preview_bounds;
  double preview_voxel_size = 0.0;
  double preview_time = 0.0;
  std::string preview_channel;
  std::unique_ptr<BaseBitmap> icon;
  // 0 except while the document is cloned for a simulation.
  uint64_t clone_stamp = 0;
  // Main-thread slots: a redraw of the host's views, and update_cache_state
  // of this container (a call that arrives after the container is gone does
  // nothing).
  std::shared_ptr<std::function<void()>> redraw_slot;
  std::shared_ptr<std::function<void()>> cache_state_slot;
  std::string proxy_string_1054712;
  std::string proxy_string_1054713;
  bool adapter_valid = false;

 private:
  BaseContainer* data();
  BaseDocument* document();

  std::mutex cache_mutex_;
  // Lives as long as the container; the queued slots hold it weakly.
  std::shared_ptr<C4DFluidContainer*> liveness_;
};
