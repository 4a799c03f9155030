#pragma once
// Planar polygons of a mesh: projection onto the polygon's own plane and
// ear-clipping triangulation; and the gathering of the fields a source group
// emits into.
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/vector.h"
#include "Core/simulation/simulation_object.h"

namespace vlx {

// Maps the polygon's vertices (indices into `points`) into its plane: the
// first vertex to (0, 0), the x axis towards the last vertex, the y axis in
// the plane of the first, second and last vertices. Polygons of fewer than
// three vertices leave `out` alone.
void project_polygon(std::vector<VectorT<float, 2>>& out, const std::vector<VectorT<float, 3>>& points,
                     const std::vector<uint64_t>& polygon);

// Appends the ear-clipping triangulation of a projected polygon to `out`, as
// point indices (the low 32 bits of the polygon's). When no further ear is
// found, the last three remaining vertices form one final triangle.
void triangulate_polygon(std::vector<VectorT<int32_t, 3>>& out, const std::vector<VectorT<float, 2>>& projected,
                         const std::vector<uint64_t>& polygon);

// The CPU fields of the channels a group emits into, with the group's
// amount and additive flag for each, in channel-name order; `box` is the
// first field's whole grid (empty when none was gathered).
class ChannelGatherer {
 public:
  ChannelGatherer(const SimulationObjectGroup& group, void* user);

  std::vector<std::shared_ptr<FieldT<float>>> fields;
  std::vector<double> amounts;
  std::vector<uint8_t> additive;
  void* user = nullptr;
  AABBoxT<int, 3> box;
};

}  // namespace vlx
