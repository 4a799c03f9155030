#pragma once
// Carries light through a voxel grid along one of the six axis directions
// at a time, slice by slice, with m x m parallel sub-rays per voxel column
// and n x n directions in a cone of 45 degrees around the axis. Each voxel
// says (through a medium) how much it emits and attenuates; each sub-ray's
// radiance crosses the voxel with an exact exponential step, and what the
// voxel takes out of the passing rays is added to an output grid. A ray
// that leaves through a side re-enters on the opposite side as a new, dark
// ray.
//
// The pieces of a sub-ray within one slice (at most three voxels) depend
// only on the slice, the direction and the sub-ray's place in its column,
// so they are computed once per slice for all columns. The columns' rays
// are independent of each other: they are carried in parallel through a run
// of slices, and only their deposits meet in the output.
#include <cstdint>
#include <vector>

#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

class PropagationMedium {
 public:
  virtual ~PropagationMedium() = default;
  // For voxel (x, y, z): the extinction, the loss coefficient of each
  // colour channel and the source radiance. Called from many threads.
  virtual void sample(int x, int y, int z, float& extinction, Vec3f& loss, Vec3f& source) const = 0;
};

class LightPropagationMap {
 public:
  struct Segment {
    Vec3i offset{{0, 0, 0}};  // voxel of the piece relative to the sub-ray's start column
    double length = 0.0;      // path length in the voxel times the step; 0: no piece
  };
  struct RayState {
    Vec3f radiance{{0, 0, 0}};
    int32_t generation = 0;  // side crossings of the column's ray so far
  };
  struct Cell {
    Vec3d direction{{0, 0, 0}};
    std::vector<Segment> segments;  // 3 per sub-ray, in ray order
    std::vector<RayState> rays;     // m^2 per column, column-major by sub-ray
  };
  struct SubRay {
    Vec3d origin;
    Vec3d direction;
    double t;
  };

  LightPropagationMap(int sub_samples, int directions_per_side);

  // Prepares direction 0..5 (+x, +y, +z, -x, -y, -z) over a grid of dims;
  // zeroes every ray.
  void setup(const Vec3i& grid_dims, int direction);
  // Computes every cell's pieces for slice 0 .. dims[w] - 1 (from the entry
  // face), step being the length of one voxel edge.
  void prepare_slice(int slice, double step);
  // Propagates through the prepared slice and adds each voxel's deposit to
  // out (which has the grid dims).
  void update(const PropagationMedium& medium, FieldT<Vec3f>& out);
  // The same for the slices first .. end - 1 in turn (each prepared here).
  void propagate(const PropagationMedium& medium, FieldT<Vec3f>& out, int first, int end, double step);
  // Frees all storage.
  void clear();
  void resize_cells(size_t count);

  // The unit vector of texel i of a direction.
  Vec3d texel_direction(int texel, int direction) const;
  // Sub-ray (sub-column k, sub-row j) of a cell at the current slice.
  SubRay make_sub_ray(int k, int j, int slice_index, const Cell& cell) const;
  // The three pieces of a sub-ray from the slice's entry plane to its exit.
  static void trace_segments(const SubRay& ray, Segment* entries, double step, int w_axis);

  std::vector<Cell> cells;
  int width = 0;
  int height = 0;
  int u_axis = 1;
  int v_axis = 2;
  int w_axis = 0;
  Vec3i dims{{0, 0, 0}};
  int directions_per_side;
  int sub_samples;
  int direction = 0;
  int slice = 0;

 private:
  // Carries every column's sub-rays through `count` slices from `first`,
  // whose pieces are in table_ (slice, cell, sub-ray, piece).
  void run_slices(const PropagationMedium& medium, FieldT<Vec3f>& out, int first, int count);

  struct MediumValue {
    float extinction;
    Vec3f loss;
    Vec3f source;  // source radiance over extinction (0 where it is 0)
  };
  std::vector<Segment> table_;
  std::vector<MediumValue> medium_;
};

}  // namespace vlx
