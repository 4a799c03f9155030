/*
 * Finds the voxels inside a mesh by casting rays along the three axes and letting each ray vote.
 * For every row of the box, classify gathers the candidate primitives, collects their crossings
 * and hands them to mark_inside_along_ray, which toggles an inside state along the row and votes
 * through the wrapper. The passes run one after another, and within a pass the threads take
 * separate outer planes, so no two threads vote for one voxel at the same time. Dense votes become
 * final values only in post_process.
 */
#include "Core/math/inside_outside.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "Core/math/voxel_index.h"
#include "Core/util/parallel.h"

namespace vlx {

namespace {

constexpr double kEpsilon = 1e-10;

struct CrossingGroup {
  double t;
  bool balanced;
};

// Consecutive crossings within kEpsilon of a group's first one join it.
void group_crossings(const std::vector<RayCrossing>& crossings, std::vector<CrossingGroup>& groups) {
  groups.clear();
  for (size_t i = 0; i < crossings.size();) {
    const double t0 = crossings[i].t;
    long balance = 0;
    size_t j = i;
    // Distance is measured from the group's first crossing, so a chain of close crossings cannot
    // stretch a group beyond kEpsilon. This relies on the crossings being sorted by t.
    for (; j < crossings.size() && crossings[j].t - t0 < kEpsilon; ++j) balance += crossings[j].facing ? 1 : -1;
    groups.push_back({t0, balance == 0});
    i = j;
  }
}

// The three passes: ray axis, outer (distributed) axis, inner axis.
constexpr int kPasses[3][3] = {{0, 2, 1}, {1, 2, 0}, {2, 1, 0}};

template <class Wrapper>
void classify(Wrapper& wrapper, const PrimitiveMesh& mesh) {
  const AABBoxT<int, 3> box = intersect(index_box(mesh.bounds), wrapper.region);
  // Without overlap nothing is voted and pass_count keeps its former value.
  if (box.empty()) return;
  wrapper.pass_count = 3;
  const PrimitiveIntervalIntersections index(mesh, box);
  const int64_t count = mesh.primitive_count();
  for (const auto& pass : kPasses) {
    const int axis = pass[0], outer = pass[1], inner = pass[2];
    // The origin is a whole number at least one unit before the mesh, so every crossing has a
    // positive t and voxel centres fall on whole t. Bounds starting at 2.3 give origin 1, and
    // voxel 10 lies at t = 9.
    const double origin_a = std::floor(double(mesh.bounds.min[axis])) - 1.0;
    // A chunk sets up its outer bits from the first plane on, then steps
    // them plane by plane: a few chunks per thread spare most of the set-up.
    const long rows = long(box.max[outer]) - box.min[outer] + 1;
    const long grain = std::max(1L, rows / (4L * parallel_max_threads()));
    parallel_for_dynamic(box.min[outer], long(box.max[outer]) + 1, grain, [&](long b, long e) {
      PrimitiveBits outer_bits(count);
      std::set<int32_t> candidates;
      std::vector<RayCrossing> crossings;
      std::vector<int32_t> first, events;
      // Starting one plane below the box makes a chunk's first call apply all planes up to its
      // own: with a box from 0, a chunk starting at 40 applies 0 to 40, then 41 alone.
      int previous = box.min[outer] - 1;
      for (long o = b; o < e; ++o) {
        index.apply_planes(outer, previous + 1, int(o), outer_bits);
        previous = int(o);
        // Only primitives of the outer plane's set can be candidates: the
        // walk applies just their events of the inner planes.
        index.candidate_events(inner, outer_bits, first, events);
        candidates.clear();
        for (int i = box.min[inner]; i <= box.max[inner]; ++i) {
          const size_t plane = size_t(i - box.min[inner]);
          for (int32_t k = first[plane]; k < first[plane + 1]; ++k) {
            // The low bit marks a removal and the rest is the primitive's index: 14 inserts
            // primitive 7, 15 removes it. The set carries over from plane to plane, so i must
            // ascend.
            const int32_t c = events[size_t(k)];
            if (c & 1)
              candidates.erase(c >> 1);
            else
              candidates.insert(c >> 1);
          }
          RayT<double, 3> ray;
          ray.origin[axis] = origin_a;
          ray.origin[outer] = double(o);
          ray.origin[inner] = double(i);
          ray.direction = VectorT<double, 3>::filled(0.0);
          ray.direction[axis] = 1.0;
          ray.start = 0.0;
          ray.end = std::numeric_limits<double>::max();
          PrimitiveIntervalIntersections::collect_crossings(mesh, ray, candidates, crossings);
          const int c1 = outer < inner ? int(o) : i, c2 = outer < inner ? i : int(o);
          const double t_first = std::max(0.0, double(box.min[axis]) - origin_a);
          mark_inside_along_ray(wrapper, crossings, axis, box.min[axis], box.max[axis], c1, c2, t_first, 1.0);
        }
      }
    });
  }
}

}  // namespace

template <class Wrapper>
void mark_inside_along_ray(Wrapper& wrapper, const std::vector<RayCrossing>& crossings, int axis, int first, int last,
                           int c1, int c2, double t_first, double t_step) {
  // A lone crossing has no partner to end the inside stretch and could mark the whole rest of the
  // row.
  if (crossings.size() <= 1) return;
  thread_local std::vector<CrossingGroup> groups;
  group_crossings(crossings, groups);
  const int a1 = axis == 0 ? 1 : 0, a2 = axis == 2 ? 1 : 2;
  VectorT<int, 3> p;
  p[a1] = c1;
  p[a2] = c2;
  bool inside = false;
  size_t next = 0;
  for (int k = first; k <= last; ++k) {
    const double g = t_first + double(k - first) * t_step;
    bool only_here = false;
    // The tolerance depends on the state: an entry at the centre is taken now, an exit at the
    // centre waits for the next voxel. With groups at 2 and 5 and a step of 1, the centres at 2,
    // 3, 4 and 5 get votes.
    while (next < groups.size() && groups[next].t < (inside ? g - kEpsilon : g + kEpsilon)) {
      const CrossingGroup& grp = groups[next++];
      only_here = false;
      // An unbalanced group flips the state once, however many crossings it holds, so two facing
      // crossings at one point count as a single entry.
      if (!grp.balanced) {
        inside = !inside;
      } else if (std::fabs(g - grp.t) < kEpsilon) {
        // A grazing touch at this centre: inside for this voxel only.
        inside = true;
        only_here = true;
      }
    }
    if (inside) {
      p[axis] = k;
      wrapper.vote(p[0], p[1], p[2]);
    }
    if (only_here) inside = false;
  }
}

// The template's body is visible only in this source file, so a further wrapper type needs its own
// instantiation here.
template void mark_inside_along_ray(DenseInsideOutsideWrapper&, const std::vector<RayCrossing>&, int, int, int, int,
                                    int, double, double);
template void mark_inside_along_ray(VCVDTInsideOutsideWrapper&, const std::vector<RayCrossing>&, int, int, int, int,
                                    int, double, double);

void classify_inside_outside(DenseInsideOutsideWrapper& wrapper, const PrimitiveMesh& mesh) { classify(wrapper, mesh); }
void classify_inside_outside(VCVDTInsideOutsideWrapper& wrapper, const PrimitiveMesh& mesh) { classify(wrapper, mesh); }

void DenseInsideOutsideWrapper::post_process() {
  // Integer division: 3 passes give a threshold of 1, so two votes are enough. With 0 passes a
  // cleared field becomes outside_value throughout.
  const float threshold = float(pass_count / 2);
  float* v = field.data();
  const float in = inside_value, out = outside_value;
  parallel_for(0, long(field.padded_size()), kCellGrain, [&](long b, long e) {
    for (long i = b; i < e; ++i) v[i] = threshold < v[i] ? in : out;
  });
}

}  // namespace vlx
