/*
 * Stores triangle and quad meshes and finds where axis-aligned rays cross them. One index records,
 * per axis and integer plane, which primitives start or stop there; a walk over the planes replays
 * these events into bit sets and keeps the primitives present on two axes as candidates. Those
 * candidates then go through the exact triangle test and are sorted along the ray. The other index
 * simply scans bounding boxes before the same test. Both indexes refer to primitives by number, so
 * the mesh's triangles and quads must keep their order after an index is built.
 */
#include "Core/math/primitive_mesh.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Core/math/voxel_index.h"
#include "Core/util/parallel.h"

namespace vlx {

// A negative n counts as 0. The resize may move the array, so finish reserving before taking
// pointers or filling ranges concurrently; the returned indices stay valid.
int32_t PrimitiveMesh::reserve_points(int32_t n) {
  const size_t first = points.size();
  points.resize(first + size_t(std::max(0, n)));
  return int32_t(first);
}

int32_t PrimitiveMesh::reserve_triangles(int32_t n) {
  const size_t first = triangles.size();
  triangles.resize(first + size_t(std::max(0, n)));
  return int32_t(first);
}

int32_t PrimitiveMesh::reserve_quads(int32_t n) {
  const size_t first = quads.size();
  quads.resize(first + size_t(std::max(0, n)));
  return int32_t(first);
}

std::optional<RayCrossing> ray_crosses_triangle(const RayT<double, 3>& ray, const VectorT<double, 3>& p0,
                                                const VectorT<double, 3>& p1, const VectorT<double, 3>& p2) {
  const VectorT<double, 3> e1 = p1 - p0, e2 = p2 - p0;
  const VectorT<double, 3>& d = ray.direction;
  const VectorT<double, 3> p = cross(d, e2);
  const double det = dot(e1, p);
  // Zero means the ray is parallel to the triangle or the triangle has no area; the divisions
  // below need this exit.
  if (det == 0.0) return std::nullopt;
  const VectorT<double, 3> s = ray.origin - p0;
  // u and w are the weights of p1 and p2. For the triangle (0,0,0), (1,0,0), (0,1,0) and a ray
  // from (0.25,0.25,-1) along +z, det is -1, u and w are 0.25, t is 1 and facing is 1.
  const double u = dot(s, p) / det;
  if (u < 0.0 || u > 1.0) return std::nullopt;
  const VectorT<double, 3> q = cross(s, e1);
  const double w = dot(d, q) / det;
  if (w < 0.0 || u + w > 1.0) return std::nullopt;
  // t is measured in multiples of the direction vector, so start and end must use the same unit.
  const double t = dot(e2, q) / det;
  if (t < ray.start || t > ray.end) return std::nullopt;
  RayCrossing c;
  c.t = t;
  c.facing = dot(d, cross(e1, e2)) > 0.0 ? 1 : 0;
  return c;
}

std::optional<RayCrossing> intersect_primitive(const PrimitiveMesh& mesh, int64_t p, const RayT<double, 3>& ray) {
  const int64_t t_count = int64_t(mesh.triangles.size());
  // Points are stored as float and widened here, so the whole test runs in double.
  auto point = [&](int32_t i) { return static_cast<VectorT<double, 3>>(mesh.points[size_t(i)]); };
  if (p < t_count) {
    const auto& t = mesh.triangles[size_t(p)];
    return ray_crosses_triangle(ray, point(t[0]), point(t[1]), point(t[2]));
  }
  const auto& q = mesh.quads[size_t(p - t_count)];
  const VectorT<double, 3> a = point(q[0]), c = point(q[2]);
  // The halves share the diagonal a-c and edges count as hits, so a ray through the diagonal would
  // hit both. Returning the first hit yields one crossing per quad.
  if (auto hit = ray_crosses_triangle(ray, a, point(q[1]), c)) return hit;
  if (q[2] == q[3]) return std::nullopt;
  return ray_crosses_triangle(ray, a, c, point(q[3]));
}

// The box is not reset: whatever it held before stays inside it.
void primitive_bounds(const PrimitiveMesh& mesh, int64_t p, AABBoxT<float, 3>& box) {
  const int64_t t_count = int64_t(mesh.triangles.size());
  if (p < t_count) {
    for (int i = 0; i < 3; ++i) box.expand(mesh.points[size_t(mesh.triangles[size_t(p)][i])]);
    return;
  }
  for (int i = 0; i < 4; ++i) box.expand(mesh.points[size_t(mesh.quads[size_t(p - t_count)][i])]);
}

PrimitiveIntervalIntersections::PrimitiveIntervalIntersections(const PrimitiveMesh& mesh, const AABBoxT<int, 3>& box)
    : plane_box_(box) {
  const int64_t count = mesh.primitive_count();
  int64_t planes[3];
  for (int a = 0; a < 3; ++a) {
    // Both ends are included, so -2 to 3 makes 6 planes; the subtraction is done in 64 bits to
    // avoid overflow.
    planes[a] = box.empty() ? 0 : int64_t(box.max[a]) - int64_t(box.min[a]) + 1;
    // There is one link slot per event code and -1 ends a list. Codes reach 2 * count - 1 and must
    // fit in int32_t.
    next_event_[a].assign(size_t(2 * count), -1);
    plane_head_[a].assign(size_t(planes[a]), -1);
  }
  parallel_for_dynamic(0, count, 64, [&](long b, long e) {
    for (long p = b; p < e; ++p) {
      AABBoxT<float, 3> pb;
      primitive_bounds(mesh, p, pb);
      for (int a = 0; a < 3; ++a) {
        const float lo = pb.min[a], hi = pb.max[a];
        // Only a primitive whose extent holds an integer plane takes part
        // (a NaN extent never does).
        if (!(std::floor(lo) == lo || hi - std::floor(lo) >= 1.0f)) continue;
        // An extent from 2.3 to 4.6 in a box starting at 0 starts at plane 3 and stops at plane 5.
        // A primitive that begins before the box is clamped to plane 0, so a walk from there still
        // meets its start.
        const int64_t s = std::max<int64_t>(int64_t(lower_index(lo)) - box.min[a], 0);
        if (s < planes[a]) push(a, int32_t(s), int32_t(2 * p));
        // Using at least s + 1 gives a flat primitive one plane. It also keeps a start and its
        // stop off the same plane, so the order of events within a plane does not matter.
        const int64_t e_plane = std::max<int64_t>(int64_t(lower_index(hi)) - box.min[a], s + 1);
        // A stop beyond the box is dropped, and the primitive simply stays set through the last
        // plane.
        if (e_plane < planes[a]) push(a, int32_t(e_plane), int32_t(2 * p + 1));
      }
    }
  });
  // Flattens the linked lists into one array per axis once the pushes are done. Planes with 2, 0
  // and 3 events give plane_first_ = 0, 2, 2, 5.
  for (int a = 0; a < 3; ++a) {
    plane_first_[a].assign(size_t(planes[a]) + 1, 0);
    events_[a].reserve(next_event_[a].size());
    event_plane_[a].assign(next_event_[a].size(), -1);
    for (size_t plane = 0; plane < size_t(planes[a]); ++plane) {
      for (int32_t c = plane_head_[a][plane]; c >= 0; c = next_event_[a][size_t(c)]) {
        events_[a].push_back(c);
        event_plane_[a][size_t(c)] = int32_t(plane);
      }
      plane_first_[a][plane + 1] = int32_t(events_[a].size());
    }
    // Swapping with an empty vector releases the memory, which clear() would keep. push must not
    // be called after this.
    std::vector<int32_t>().swap(next_event_[a]);
    std::vector<int32_t>().swap(plane_head_[a]);
  }
}

// Lock-free insertion at the head of the plane's list. Each code is pushed at most once, so its
// link slot has a single writer.
void PrimitiveIntervalIntersections::push(int axis, int32_t plane, int32_t code) {
  std::atomic_ref<int32_t> head(plane_head_[axis][size_t(plane)]);
  int32_t old = head.load(std::memory_order_relaxed);
  do {
    // The link is written before the head is published. A failed exchange reloads old, so the link
    // is rewritten on the next try.
    next_event_[axis][size_t(code)] = old;
  } while (!head.compare_exchange_weak(old, code, std::memory_order_release, std::memory_order_relaxed));
}

template <class F>
void PrimitiveIntervalIntersections::for_each_event(int axis, int plane, const F& f) const {
  // Planes outside the box are ignored. The 64-bit difference cannot overflow, and an empty box
  // leaves one offset, which also ends here.
  const int64_t i = int64_t(plane) - plane_box_.min[axis];
  if (i < 0 || i + 1 >= int64_t(plane_first_[axis].size())) return;
  const int32_t* e = events_[axis].data();
  for (int32_t k = plane_first_[axis][size_t(i)], end = plane_first_[axis][size_t(i) + 1]; k < end; ++k) f(e[k]);
}

// The bits must already reflect the planes before first, because a primitive that started earlier
// is not set again. Code 6 sets primitive 3 and code 7 clears it.
void PrimitiveIntervalIntersections::apply_planes(int axis, int first, int last, PrimitiveBits& bits) const {
  for (int plane = first; plane <= last; ++plane)
    for_each_event(axis, plane, [&](int32_t c) {
      if (c & 1)
        bits.reset(c >> 1);
      else
        bits.set(c >> 1);
    });
}

void PrimitiveIntervalIntersections::apply_plane(int axis, int plane, PrimitiveBits& bits, const PrimitiveBits& other,
                                                 std::set<int32_t>& candidates) const {
  for_each_event(axis, plane, [&](int32_t c) {
    const int32_t p = c >> 1;
    if (c & 1) {
      bits.reset(p);
      // Only a primitive of the other axis's set can be a candidate.
      if (other.test(p)) candidates.erase(p);
    } else {
      // The bit is set even when the other axis lacks the primitive, so this axis's set stays
      // complete.
      bits.set(p);
      if (other.test(p)) candidates.insert(p);
    }
  });
}

void PrimitiveIntervalIntersections::candidate_events(int axis, const PrimitiveBits& other, std::vector<int32_t>& first,
                                                      std::vector<int32_t>& events) const {
  const size_t planes = plane_first_[axis].empty() ? 0 : plane_first_[axis].size() - 1;
  const int32_t* at = event_plane_[axis].data();
  // A counting sort by plane: counts, then starts, then the events placed.
  first.assign(planes + 2, 0);
  // Counts go two slots ahead so that, after the sums, slot plane + 1 holds the plane's start.
  // Placing events advances it to the plane's end, which is the next plane's start. Counts 2, 0, 1
  // become 0,0,2,2,3 and finally 0,2,2,3 after the last slot is popped.
  other.for_each_set([&](int32_t p) {
    for (int32_t c : {2 * p, 2 * p + 1})
      if (at[c] >= 0) ++first[size_t(at[c]) + 2];
  });
  for (size_t i = 2; i < first.size(); ++i) first[i] += first[i - 1];
  events.resize(size_t(first.back()));
  other.for_each_set([&](int32_t p) {
    for (int32_t c : {2 * p, 2 * p + 1})
      if (at[c] >= 0) events[size_t(first[size_t(at[c]) + 1]++)] = c;
  });
  first.pop_back();
}

void PrimitiveIntervalIntersections::collect_crossings(const PrimitiveMesh& mesh, const RayT<double, 3>& ray,
                                                       const std::set<int32_t>& candidates,
                                                       std::vector<RayCrossing>& out) {
  out.clear();
  for (int32_t p : candidates)
    if (auto hit = intersect_primitive(mesh, p, ray)) out.push_back(*hit);
  // Crossings with equal t are kept, in no defined order; two triangles sharing the edge that is
  // hit can both appear.
  std::sort(out.begin(), out.end(), [](const RayCrossing& a, const RayCrossing& b) { return a.t < b.t; });
}

PrimitiveBinMatrix::PrimitiveBinMatrix(const PrimitiveMesh& mesh) : boxes_(size_t(mesh.primitive_count())) {
  // The boxes are allocated beforehand and each iteration writes its own, so no lock is needed.
  parallel_for(0, long(boxes_.size()), 256, [&](long b, long e) {
    for (long p = b; p < e; ++p) primitive_bounds(mesh, p, boxes_[size_t(p)]);
  });
}

std::vector<RayCrossing> PrimitiveBinMatrix::query(const PrimitiveMesh& mesh, const RayT<double, 3>& ray) const {
  std::vector<RayCrossing> out;
  int axis = 0;
  while (axis < 3 && ray.direction[axis] == 0.0) ++axis;
  if (axis == 3) return out;
  // The two axes across the ray: for axis 1 they are 2 and 0.
  const int u = (axis + 1) % 3, v = (axis + 2) % 3;
  const double ou = ray.origin[u], ov = ray.origin[v];
  for (size_t p = 0; p < boxes_.size(); ++p) {
    const AABBoxT<float, 3>& b = boxes_[p];
    // Nothing is checked along the ray here, because the triangle test applies start and end. The
    // negated form also rejects boxes with NaN bounds.
    if (!(b.min[u] <= ou && ou <= b.max[u] && b.min[v] <= ov && ov <= b.max[v])) continue;
    if (auto hit = intersect_primitive(mesh, int64_t(p), ray)) out.push_back(*hit);
  }
  std::sort(out.begin(), out.end(), [](const RayCrossing& a, const RayCrossing& b) { return a.t < b.t; });
  return out;
}

}  // namespace vlx
