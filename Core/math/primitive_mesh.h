#pragma once
// Triangle and quad meshes in grid coordinates and the index that finds the
// crossings of axis-aligned rays through rows of voxel centres.
#include <bit>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "Core/math/aabbox.h"
#include "Core/math/ray.h"
#include "Core/math/vector.h"

namespace vlx {

// The triangles of a group's meshes in grid coordinates. Primitives are
// numbered 0 .. T-1 for the triangles and T .. T+Q-1 for the quads; a quad
// whose third and fourth indices are equal stands for one triangle.
struct PrimitiveMesh {
  std::vector<VectorT<float, 3>> points;
  std::vector<VectorT<int32_t, 3>> triangles;
  std::vector<VectorT<int32_t, 4>> quads;
  // Box of all points; objects widen it from parallel loops under
  // `bounds_lock` (expand_locked).
  AABBoxT<float, 3> bounds;
  int bounds_lock = 0;

  // Appends n elements and answers the index of the first; objects reserve
  // their ranges one after the other, then fill them concurrently.
  int32_t reserve_points(int32_t n);
  int32_t reserve_triangles(int32_t n);
  int32_t reserve_quads(int32_t n);

  int64_t primitive_count() const { return int64_t(triangles.size()) + int64_t(quads.size()); }
};

// One crossing of a ray with a primitive: the ray parameter, whether the
// ray runs along the triangle's normal (e1 x e2), and an id (always -1).
struct RayCrossing {
  double t = 0.0;
  uint8_t facing = 0;
  int32_t id = -1;
};

// A set of primitive numbers with constant-time membership.
class PrimitiveBits {
 public:
  explicit PrimitiveBits(int64_t n = 0) : words_(size_t((n + 63) / 64), 0) {}
  void set(int32_t p) { words_[size_t(p) >> 6] |= uint64_t(1) << (p & 63); }
  void reset(int32_t p) { words_[size_t(p) >> 6] &= ~(uint64_t(1) << (p & 63)); }
  bool test(int32_t p) const { return (words_[size_t(p) >> 6] >> (p & 63)) & 1u; }
  void clear() {
    for (auto& w : words_) w = 0;
  }
  // Calls f(p) for every set primitive, in increasing order.
  template <class F>
  void for_each_set(const F& f) const {
    for (size_t i = 0; i < words_.size(); ++i)
      for (uint64_t w = words_[i]; w; w &= w - 1) f(int32_t(i * 64 + size_t(std::countr_zero(w))));
  }

 private:
  std::vector<uint64_t> words_;
};

// Möller-Trumbore in double: the crossing of the ray with the triangle
// within [start, end]; edges and vertices count.
std::optional<RayCrossing> ray_crosses_triangle(const RayT<double, 3>& ray, const VectorT<double, 3>& p0,
                                                const VectorT<double, 3>& p1, const VectorT<double, 3>& p2);

// The crossing of the ray with primitive p: a quad (P0, P1, P2, P3) is
// tested as (P0, P1, P2) and, when that misses and P2 != P3 by index, as
// (P0, P2, P3).
std::optional<RayCrossing> intersect_primitive(const PrimitiveMesh& mesh, int64_t p, const RayT<double, 3>& ray);

// Widens the box by the points of primitive p.
void primitive_bounds(const PrimitiveMesh& mesh, int64_t p, AABBoxT<float, 3>& box);

// Per axis and per integer plane of a box, the primitives that start and
// stop overlapping that plane. Event 2p starts primitive p (it overlaps
// from this plane on), 2p+1 stops it. A primitive counts for the planes
// ceil(lo) up to, but not including, ceil(hi), and always for at least its
// first plane. Planes are named by their voxel coordinate.
class PrimitiveIntervalIntersections {
 public:
  PrimitiveIntervalIntersections(const PrimitiveMesh& mesh, const AABBoxT<int, 3>& box);

  // Applies the events of planes first .. last of the axis in increasing
  // order: a start sets the primitive's bit, a stop clears it.
  void apply_planes(int axis, int first, int last, PrimitiveBits& bits) const;
  // Applies one plane's events to this axis's bits; a start also inserts the
  // primitive into the candidates when the other axis's bit is set, a stop
  // removes it. The other axis's bits must stay the same over the planes of
  // one walk.
  void apply_plane(int axis, int plane, PrimitiveBits& bits, const PrimitiveBits& other,
                   std::set<int32_t>& candidates) const;
  // The events of the axis's planes that apply_plane would apply to the
  // candidates over a walk with these other-axis bits: the events of the
  // primitives set in `other`, those of plane box().min[axis] + i in
  // events[first[i] .. first[i + 1]). Gathering them once per walk spares
  // the walk every other primitive's events.
  void candidate_events(int axis, const PrimitiveBits& other, std::vector<int32_t>& first,
                        std::vector<int32_t>& events) const;
  // The crossings of the ray with the candidates, sorted by t.
  static void collect_crossings(const PrimitiveMesh& mesh, const RayT<double, 3>& ray,
                                const std::set<int32_t>& candidates, std::vector<RayCrossing>& out);

  const AABBoxT<int, 3>& box() const { return plane_box_; }

 private:
  void push(int axis, int32_t plane, int32_t code);
  template <class F>
  void for_each_event(int axis, int plane, const F& f) const;

  AABBoxT<int, 3> plane_box_;
  // While the index is built: per plane the head of a list of its events
  // linked through next_event_. Then the events of plane i lie in
  // events_[plane_first_[i] .. plane_first_[i + 1]), so the walks of the
  // rays read them in sequence.
  std::vector<int32_t> next_event_[3];
  std::vector<int32_t> plane_head_[3];
  std::vector<int32_t> events_[3];
  std::vector<int32_t> plane_first_[3];
  // Per event code the plane index (from the box's minimum) it lies on, -1
  // for an event outside the box.
  std::vector<int32_t> event_plane_[3];
};

// The simple index of a mesh's primitives: one bounding box each, and a
// query that tests every primitive whose box holds an axis-aligned ray.
class PrimitiveBinMatrix {
 public:
  explicit PrimitiveBinMatrix(const PrimitiveMesh& mesh);

  // The crossings of a ray along an axis (the first of x, y, z on which its
  // direction is not 0) with every primitive whose box contains the ray's
  // two other origin coordinates (bounds inclusive), sorted by t. The mesh
  // must be the one the index was built from.
  std::vector<RayCrossing> query(const PrimitiveMesh& mesh, const RayT<double, 3>& ray) const;

  const std::vector<AABBoxT<float, 3>>& boxes() const { return boxes_; }

 private:
  std::vector<AABBoxT<float, 3>> boxes_;
};

}  // namespace vlx
