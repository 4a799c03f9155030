#pragma once
// Signed distance of solids: the vector distance transform and its output
// record.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/voxelization_triangle.h"
#include "Core/util/parallel.h"

namespace vlx {

// Where the solid distance transform writes its result: per voxel the signed
// (squared) distance to the closest solid surface in `sdf`, and in
// `primitive_ids` the element id of that closest surface sample as a signed
// 32-bit value (-1 where none was recorded), which indexes the solid
// velocity transforms. Both grids have the same dimensions.
struct SolidDistanceTarget {
  FieldT<float>* sdf = nullptr;
  FieldT<unsigned int>* primitive_ids = nullptr;
};

// Runs action(element&) on every element of the slices x = L, nx-1-L,
// y = L, ny-1-L, z = L and nz-1-L of a grid (each slice that lies inside it,
// each in its own parallel loop over rows). A grid without elements is
// skipped.
template <typename U, class Action>
void iterate_border_slices(FieldT<U>& field, const Action& action, int layer) {
  const int nx = field.nx(), ny = field.ny(), nz = field.nz();
  if (field.empty()) return;
  for (int x : {layer, nx - 1 - layer}) {
    if (x < 0 || x >= nx) continue;
    // One element per row: each a cache line of its own, so costly cells.
    parallel_for(0, long(ny) * nz, kCostlyCellGrain, [&](long b, long e) {
      for (long r = b; r < e; ++r) action(field(x, int(r % ny), int(r / ny)));
    });
  }
  for (int y : {layer, ny - 1 - layer}) {
    if (y < 0 || y >= ny) continue;
    parallel_for(0, nz, row_grain(nx), [&](long b, long e) {
      for (long z = b; z < e; ++z) {
        U* row = field.row(y, int(z));
        for (int x = 0; x < nx; ++x) action(row[x]);
      }
    });
  }
  for (int z : {layer, nz - 1 - layer}) {
    if (z < 0 || z >= nz) continue;
    parallel_for(0, ny, row_grain(nx), [&](long b, long e) {
      for (long y = b; y < e; ++y) {
        U* row = field.row(int(y), z);
        for (int x = 0; x < nx; ++x) action(row[x]);
      }
    });
  }
}

// Vector distance transform seeded from surface samples. Per voxel it keeps
// the vector to the closest surface point found so far, its squared length
// (the largest float: none) and a label word:
//   bits 0-27  element id of the closest sample (0x0FFFFFFF: none)
//   bits 28-30 vote count of the inside classification; after the inside
//              step bit 28 alone: inside
//   bit 31     seed: an interface voxel whose distance is exact
// The labels live in a pooled float buffer viewed as 32-bit words, so the
// transform takes five buffers of one pool and shape.
template <typename T>
class VCVDT {
  static_assert(std::is_same_v<T, float>, "the distance transform works on float grids");

 public:
  static constexpr unsigned int kIdBits = 0x0FFFFFFFu;
  static constexpr unsigned int kNoId = 0x0FFFFFFFu;
  static constexpr unsigned int kVoteBits = 0x70000000u;
  static constexpr unsigned int kInside = 0x10000000u;
  static constexpr unsigned int kSeed = 0x80000000u;
  static constexpr T kNoDistance = std::numeric_limits<T>::max();

  VCVDT() = default;
  ~VCVDT();
  VCVDT(const VCVDT&) = delete;
  VCVDT& operator=(const VCVDT&) = delete;

  std::shared_ptr<FieldT<T>> vector_x, vector_y, vector_z;
  std::shared_ptr<FieldT<T>> distance_squared;
  std::shared_ptr<FieldT<T>> label_storage;
  FieldT<unsigned int> labels;  // a view on label_storage
  bool has_data = false;
  // Post-processing runs the accurate sweeps instead of the simple ones.
  bool accurate_sweeps = false;
  int32_t vote_passes = 0;
  AABBoxT<int, 3> region;

  // Sizes the five buffers (negative dimensions count as 0) and points
  // `labels` at the label buffer; contents undefined.
  void resize(int nx, int ny, int nz);
  // Starts a rasterisation: sized to the grid, `region` the whole grid,
  // every label (padding included) without id, votes or flags, every
  // distance and vector component the largest float, `has_data` set.
  void reset(int nx, int ny, int nz);

  // One surface sample at voxel (x, y, z): squared distance q, side of the
  // triangle's plane +-1. Safe from many threads at once: the voxel's
  // distance holds -1 while a sample updates it.
  void add_surface_sample(const VoxelizationTriangle& triangle, int x, int y, int z, float q, float side);

  // After rasterisation and classification: inside flags, interface seeds,
  // border reset, sweeps, and the result into `output` (squared or plain
  // signed distances; union: the minimum with what `output` holds).
  void post_process_voxelized(SolidDistanceTarget& output, bool union_with_output, bool squared, bool inside_only);

  // The signed (squared) distance and the ids into `output`.
  void init_sdf(SolidDistanceTarget& output, bool squared);
  // output = min(output, signed distance), taking the ids of the voxels
  // that change.
  void unionSDF(SolidDistanceTarget& output);

  // Keeps exact distances only at the interface between inside and outside
  // (interior voxels; the vectors scaled to full length, bit 31 set) and
  // clears every other interior voxel's distance and seed bit.
  void clearNonInterfacial();
  // True when one of the 26 neighbours of the (interior) voxel at this
  // element index differs from it in having vote or inside bits.
  bool is_interfacial(size_t index) const;
  // The six faces of the grid: no id, no flags, no distance.
  void reset_border();
  // The four propagation sweeps, in place and in one thread (each voxel
  // depends on the one before it along x, y and z). A voxel takes part when
  // it is not a seed and, with inside_only, is inside.
  void sweep_distances_simple(bool inside_only);
  // The same four sweeps with every row followed by the row once more in
  // the other x direction, offering the same y neighbour: twice the work,
  // and closer to the exact distances where the closest sample lies against
  // a pass's direction along x.
  void sweep_distances(bool inside_only);

  // Seeds the transform from a per-voxel test (the renderer's use): sized to
  // the grid, every interior voxel for which visible(x, y, z) holds becomes
  // an inside seed at distance 0, every other voxel gets no distance.
  // `has_data` records whether any voxel was visible; so does the result.
  template <class Visible>
  bool initFromBinary(int nx, int ny, int nz, const Visible& visible);

 private:
  void sweep(bool inside_only, bool accurate);
  void fill_labels(unsigned int word);
  void set_inside_flags();
  void fill_no_data(SolidDistanceTarget& output) const;
  void check_output(const SolidDistanceTarget& output) const;
};

extern template class VCVDT<float>;

template <typename T>
template <class Visible>
bool VCVDT<T>::initFromBinary(int nx, int ny, int nz, const Visible& visible) {
  reset(nx, ny, nz);
  std::atomic<bool> found{false};
  FieldT<T>& d = *distance_squared;
  FieldT<T>& vx = *vector_x;
  FieldT<T>& vy = *vector_y;
  FieldT<T>& vz = *vector_z;
  parallel_for_dynamic(1, long(nz) - 1, 1, [&](long b, long e) {
    bool any = false;
    for (long z = b; z < e; ++z)
      for (int y = 1; y < ny - 1; ++y)
        for (int x = 1; x < nx - 1; ++x) {
          if (!visible(x, y, int(z))) continue;
          const size_t i = d.index(x, y, int(z));
          labels.data()[i] = kSeed | kInside | kNoId;
          d.data()[i] = vx.data()[i] = vy.data()[i] = vz.data()[i] = T(0);
          any = true;
        }
    if (any) found.store(true, std::memory_order_relaxed);
  });
  has_data = found.load();
  return has_data;
}

}  // namespace vlx
