#pragma once
// Inside/outside classification of voxel centres against a closed mesh: one
// ray along each axis through every voxel centre, each deciding by the
// parity of its crossings; the votes go into a wrapper's storage, and a
// voxel is inside where a majority of its three rays says so.
#include <cstdint>
#include <vector>

#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/primitive_mesh.h"
#include "Core/math/vcvdt.h"

namespace vlx {

// Votes as float counts in a field (the caller clears it first);
// post_process turns them into inside_value / outside_value.
struct DenseInsideOutsideWrapper {
  FieldT<float>& field;
  float inside_value = 1.0f;
  float outside_value = 0.0f;
  AABBoxT<int, 3> region;  // the voxels that may be classified
  int32_t pass_count = 0;  // passes made; 0 until a classification ran

  void vote(int x, int y, int z) { field(x, y, z) += 1.0f; }
  // Every element (padding included): inside_value where more than half of
  // the passes voted, else outside_value.
  void post_process();
};

// Votes into the 3-bit counts (bits 28-30, modulo 8) of the distance
// transform's labels; the caller copies pass_count into its vote_passes.
struct VCVDTInsideOutsideWrapper {
  VCVDT<float>& vcvdt;
  AABBoxT<int, 3> region;
  int32_t pass_count = 0;

  void vote(int x, int y, int z) {
    unsigned int& w = vcvdt.labels(x, y, z);
    const unsigned int votes = ((w >> 28) + 1u) & 7u;
    w = (w & ~VCVDT<float>::kVoteBits) | (votes << 28);
  }
};

void classify_inside_outside(DenseInsideOutsideWrapper& wrapper, const PrimitiveMesh& mesh);
void classify_inside_outside(VCVDTInsideOutsideWrapper& wrapper, const PrimitiveMesh& mesh);

// Walks one row of voxels first .. last along `axis` (c1, c2 the row's
// coordinates on the two other axes, in axis order) against the sorted
// crossings of its ray, voting for every voxel whose centre is inside. The
// voxel `first` lies at ray parameter t_first, each next one t_step further.
// Crossings closer than 1e-10 form one group; a group with as many facing as
// non-facing crossings grazes the surface and does not flip the state, but
// a voxel centre on it counts as inside. A centre on the surface counts as
// inside; a row with at most one crossing marks nothing.
template <class Wrapper>
void mark_inside_along_ray(Wrapper& wrapper, const std::vector<RayCrossing>& crossings, int axis, int first, int last,
                           int c1, int c2, double t_first, double t_step);

}  // namespace vlx
