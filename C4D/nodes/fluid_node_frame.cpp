/*
 * Prepares a node calculation by following the object port to a fluid container, taking the cache
 * frame for the document's time and deriving the world-to-voxel map. set_up must succeed before
 * positions are converted or velocities are read, since these use the map and time span it stores.
 * Grids are then fetched on demand and remembered by channel name until release.
 */
#include "C4D/nodes/fluid_node_frame.h"

#include <cmath>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/fluid_container_view.h"
#include "C4D/common/parameter_readers.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/scene_walk.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/fluid_container.h"
#include "Core/util/logger.h"

namespace {

// Frees an input's calculation handler on every way out.
class HandlerGuard {
 public:
  HandlerGuard(GvNode* node, GvValue* value) : node_(node), value_(value) {}
  ~HandlerGuard() {
    if (value_) node_->FreeCalculationHandler(value_);
  }
  // A copy would free the same handler a second time.
  HandlerGuard(const HandlerGuard&) = delete;
  HandlerGuard& operator=(const HandlerGuard&) = delete;

 private:
  GvNode* node_;
  GvValue* value_;
};

}  // namespace

bool FluidNodeFrame::set_up(GvNode* node, Int32 object_port, GvRun* run, GvCalc* calc, bool log_missing_container) {
  // Drops the previous calculation's frame and grids first; the grids are keyed by channel name
  // alone, so old ones would otherwise answer for the new frame.
  release();
  BaseDocument* doc = calc ? calc->GetDocument() : nullptr;
  if (!node || !doc) return false;

  BaseList2D* object = nullptr;
  {
    GvValue* value = node->AllocCalculationHandler(object_port, calc, run, -1);
    if (!value) {
      vlx::log_message("AllocCalculationHandler == null", vlx::LogLevel::Error);
      return false;
    }
    // Created only once the handler exists, and confined to this block, so the handler is freed
    // before the cache frame is taken.
    const HandlerGuard guard(node, value);
    if (!value->Calculate(node, GV_PORT_INPUT, run, calc, 0, nullptr)) {
      vlx::log_message("Volume Object Port calculation failed", vlx::LogLevel::Error);
      return false;
    }
    GvPort* port = value->GetPort(0);
    if (!port || !port->GetObject(object, run) || !object) {
      vlx::log_message("Failed to get Volume Object Port value", vlx::LogLevel::Error);
      return false;
    }
  }

  if (BaseVideoPost* vp = find_volume_renderer(doc))
    if (vp->GetBit(BIT_VPDISABLED)) return false;

  // Only a fluid container's node data is a container.
  C4DFluidContainer* c = fluid_container_of(object);
  if (!c) {
    if (log_missing_container) vlx::log_message("GetNodeData() == null", vlx::LogLevel::Error);
    return false;
  }
  const BaseContainer& bc = *object->GetDataInstance();
  volume_object = object;
  container = c;
  time_span = seconds(calc->delta) * double(float(bc.GetFloat(kFcTimeScale, 1.0)));

  ContainerFrame current = container_frame_at_time(*c, doc);
  if (!current.cache) return false;
  // From here on a read handle is held, so the failure paths below call release.
  frame_handle = std::move(current.handle);
  frame = std::move(current.guard);
  if (!frame || !frame->is_loaded()) {
    release();
    if (run) run->SetError(kNodeFrameError);
    return false;
  }
  if (!frame_grid(core_view(*c), *frame, grid_map)) {
    vlx::log_message("The container's transform cannot be inverted", vlx::LogLevel::Error);
    release();
    return false;
  }
  return true;
}

// The frame and its grids go before the read handle that covers them. The map and time span keep
// their last values.
void FluidNodeFrame::release() {
  frame.reset();
  grids_.clear();
  frame_handle.release_cache_read_handle();
  volume_object = nullptr;
  container = nullptr;
}

vlx::VectorT<double, 3> FluidNodeFrame::to_voxel(const Vector& w) const {
  return grid_map.world_to_voxel.apply(vlx::VectorT<double, 3>{{w.x, w.y, w.z}});
}

std::shared_ptr<vlx::FieldT<float>> FluidNodeFrame::grid(const std::string& channel) {
  const auto it = grids_.find(channel);
  if (it != grids_.end()) return it->second;
  std::shared_ptr<vlx::FieldT<float>> g;
  if (frame) {
    vlx::MField f = frame->field(channel);
    if (f.has_data()) g = f.cpu_ptr();
  }
  // A null result is stored too, so a missing channel is looked up once per calculation. If
  // reading raises an exception, nothing is stored and the next call tries again.
  grids_[channel] = g;
  return g;
}

vlx::particle_sampler FluidNodeFrame::velocity() {
  vlx::particle_sampler f;
  f.u = grid(vlx::kVelocityUChannel);
  f.v = grid(vlx::kVelocityVChannel);
  f.w = grid(vlx::kVelocityWChannel);
  const float vl = float(grid_map.voxel_length), ts = float(time_span);
  // Without a time step or a voxel length nothing moves.
  if (vl != 0.0f && ts != 0.0f && std::isfinite(vl / ts) && std::isfinite(ts / vl)) {
    f.scale = vl / ts;
    f.span = ts / vl;
  } else {
    f.scale = 0.0f;
    f.span = 0.0f;
  }
  return f;
}
