#pragma once
// A run without a pipeline manager: the container, grid and time settings
// the simulation objects ask for, held as plain values. Tests and tools set
// the fields directly; the pipeline manager takes this role in a real run.
#include <map>
#include <string>

#include "Core/simulation/simulation_module.h"
#include "Core/math/aabbox.h"
#include "Core/math/affine.h"
#include "Core/math/mfield.h"
#include "Core/math/rational.h"
#include "Core/simulation/simulation_object.h"

namespace vlx::headless {

class HeadlessRun : public FieldSet, public SimulationObjectContext {
 public:
  // Container to world (world units), voxel edge length, active grid box.
  Affine3d container_to_world = Affine3d::identity();
  double cell_size = 1.0;
  AABBoxT<int, 3> grid_bounds;
  double substep_seconds = 1.0 / 24.0;
  double frame_seconds = 1.0 / 24.0;
  bool closed_side_snap = true;
  Rational frame_rate{24, 1};
  // Fields answered by name, and the union of the source boxes received.
  std::map<std::string, MField> channels;
  AABBoxT<int, 3> source_bounds;

  FieldSet& field_set() override { return *this; }
  MField field(const std::string& name) override {
    auto it = channels.find(name);
    return it == channels.end() ? MField() : it->second;
  }
  double voxel_size() override { return cell_size; }
  AABBoxT<int, 3> voxel_bounds() override { return grid_bounds; }
  double time() override { return 0.0; }
  double frame_duration() override { return frame_seconds; }
  FrameTime frame_time() override { return FrameTime{0, {0, 1}, frame_rate}; }
  // The inverse of p -> (s L) p + t for the container's L, t and voxel size s.
  Affine3d get_world2vox_transform() override {
    Affine3d scaled = container_to_world;
    for (int c = 0; c < 3; ++c) scaled.col[c] *= cell_size;
    return inverse(scaled);
  }
  Affine3d get_world2grid_transform() override {
    Affine3d t = get_world2vox_transform();
    if (!grid_bounds.empty())
      for (int a = 0; a < 3; ++a) t.col[3][a] -= double(grid_bounds.min[a]);
    return t;
  }
  Affine3d container_transform() override { return container_to_world; }
  void add_source_bounds(const AABBoxT<int, 3>& box) override { source_bounds.expand(box); }
  double step_duration() override { return substep_seconds; }
  bool snap_closed_sides() override { return closed_side_snap; }
  Rational start_frame_rate() override { return frame_rate; }
};

}  // namespace vlx::headless
