#pragma once
// The fluid container object (object type kFluidContainerId): the box a user
// places in a scene, whose parameters hold every setting of a simulation.
// It is the host's object plug-in and the core's view of the container
// (vlx::FluidContainer): geometry, the run's parameter record, the channel
// lists and its frame cache.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "C4D/c4d_fluid_container_ids.h"
#include "Core/io/simulation_cache.h"
#include "Core/math/aabbox.h"
#include "Core/math/mfield.h"
#include "Core/simulation/fluid_container.h"
#include "Core/simulation/simulation_parameters.h"
#include "c4d.h"


class C4DFluidContainer : public XPModifierObject2, public vlx::FluidContainer {
 public:
  static NodeData* Alloc() { return new C4DFluidContainer; }

  C4DFluidContainer();
  ~C4DFluidContainer() override;
  C4DFluidContainer(const C4DFluidContainer&) = delete;
  C4DFluidContainer& operator=(const C4DFluidContainer&) = delete;

  // --- Host object ---------------------------------------------------------
  Bool Init(GeListNode* node) override;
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
  // Parameters 1028 (the cache folder as text) and 1376 (locked) from the
  // cache-list value and the bound cache.
  void update_cache_state();
  // Refreshes the cached copies of the two proxy strings.
  void refresh_proxy_strings();

  // The binding of get_cache, read under its lock.
  std::shared_ptr<vlx::SimulationCache> bound_cache();

  std::shared_ptr<vlx::SimulationCache> cache;
  std::chrono::steady_clock::time_point preview_handover_time;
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
  // Cached copies of the proxy strings (kFcProxyName, kFcProxyData).
  std::string proxy_name_text;
  std::string proxy_data_text;
  bool adapter_valid = false;

 private:
  BaseContainer* data();
  BaseDocument* document();

  std::mutex cache_mutex_;
  // Lives as long as the container; the queued slots hold it weakly.
  std::shared_ptr<C4DFluidContainer*> liveness_;
};
