/*
 * Orders channels by who feeds whom and answers their geometry and time queries from the context's
 * field set.
 */
#include "Core/simulation/simulation_module.h"

#include "Core/simulation/simulation_parameters.h"

namespace vlx {

bool FluidChannel::order_before(const FluidChannel& other) const {
  const bool feeds = is_coupled_to(other.name());
  const bool fed = other.is_coupled_to(name());
  // When both or neither feed the other, the names decide.
  if (feeds != fed) return feeds;
  return name() < other.name();
}

// Nothing is cached, so a new box or time shows at once.
double FluidChannel::voxel_size() { return context->field_set().voxel_size(); }
AABBoxT<int, 3> FluidChannel::voxel_bounds() { return context->field_set().voxel_bounds(); }
double FluidChannel::time() { return context->field_set().time(); }
double FluidChannel::frame_duration() { return context->field_set().frame_duration(); }
FrameTime FluidChannel::frame_time() { return context->field_set().frame_time(); }

}  // namespace vlx
