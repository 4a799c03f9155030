/*
 * Flattens a polygon to 2D, cuts it into triangles by ear clipping, and separately collects the
 * fields that a group's channel emission writes to. project_polygon and triangulate_polygon must
 * be given the same polygon, since corner i of one is point i of the other. The triangles name
 * points by the low 32 bits of the polygon's entries.
 */
#include "Core/simulation/polygon_triangulation.h"

#include "Core/math/fast_math.h"
#include "Core/math/voxel_index.h"

namespace vlx {

namespace {

using Vec2f = VectorT<float, 2>;

float cross2(const Vec2f& a, const Vec2f& b) { return a[0] * b[1] - a[1] * b[0]; }
double cross2d(const Vec2f& a, const Vec2f& b) { return double(a[0]) * b[1] - double(a[1]) * b[0]; }
int sign(float v) { return (v > 0.0f) - (v < 0.0f); }

}  // namespace

// The x axis runs from corner 0 to the last corner, and the y axis points to corner 1's side. The
// unit square (0,0,0), (1,0,0), (1,1,0), (0,1,0) maps to about (0,0), (0,1), (1,1), (1,0). Fewer
// than three corners leave out untouched.
void project_polygon(std::vector<Vec2f>& out, const std::vector<VectorT<float, 3>>& points,
                     const std::vector<uint64_t>& polygon) {
  const size_t n = polygon.size();
  if (n < 3) return;
  out.resize(n);
  auto point = [&](size_t i) { return points[size_t(polygon[i] & 0xFFFFFFFFu)]; };
  const VectorT<float, 3> p0 = point(0);
  VectorT<float, 3> ax = point(n - 1) - p0;
  ax = ax * rsqrt_estimate(dot(ax, ax));
  const VectorT<float, 3> normal = cross(ax, point(1) - p0);
  VectorT<float, 3> ay = cross(normal, ax);
  ay = ay * rsqrt_estimate(dot(ay, ay));
  out[0] = Vec2f{{0.0f, 0.0f}};
  for (size_t i = 1; i < n; ++i) {
    const VectorT<float, 3> d = point(i) - p0;
    out[i] = Vec2f{{dot(ax, d), dot(ay, d)}};
  }
}

// Appends to out without clearing it. A fully clipped polygon of n corners gives n - 2 triangles:
// n - 3 ears and the closing one.
void triangulate_polygon(std::vector<VectorT<int32_t, 3>>& out, const std::vector<Vec2f>& pts,
                         const std::vector<uint64_t>& polygon) {
  const size_t n = polygon.size();
  if (n < 3 || pts.size() < n) return;
  std::vector<size_t> prev(n), next(n);
  for (size_t i = 0; i < n; ++i) {
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
  }
  auto turn = [&](size_t i) { return sign(cross2(pts[next[i]] - pts[i], pts[prev[i]] - pts[i])); };
  size_t leftmost = 0;
  for (size_t i = 1; i < n; ++i)
    if (pts[i][0] < pts[leftmost][0]) leftmost = i;
  // The leftmost corner lies on the convex hull, so its turn tells the winding; comparing against
  // it makes both windings work.
  const int orientation = turn(leftmost);
  std::vector<uint8_t> convex(n), removed(n, 0);
  std::vector<size_t> reflex;
  for (size_t i = 0; i < n; ++i) {
    convex[i] = turn(i) == orientation;
    if (!convex[i]) reflex.push_back(i);
  }
  auto index = [&](size_t i) { return int32_t(uint32_t(polygon[i] & 0xFFFFFFFFu)); };
  // Strictly inside the triangle (a, b, c), by barycentric coordinates.
  auto strictly_inside = [&](size_t p, size_t a, size_t b, size_t c, double area2) {
    // Dividing by the signed area cancels the winding's sign. Points on an edge do not count as
    // inside.
    const Vec2f ab = pts[b] - pts[a], ac = pts[c] - pts[a], ap = pts[p] - pts[a];
    const double u = cross2d(ap, ac) / area2, v = cross2d(ab, ap) / area2;
    return u > 0.0 && v > 0.0 && u + v < 1.0;
  };
  size_t remaining = n, cur = 0, misses = 0;
  // misses counts corners passed since the last cut; a whole round without an ear ends the loop
  // instead of circling forever.
  while (remaining > 3 && misses < remaining) {
    const size_t a = prev[cur], c = next[cur];
    bool ear = convex[cur];
    if (ear && !reflex.empty()) {
      const double area2 = cross2d(pts[cur] - pts[a], pts[c] - pts[a]);
      // A triangle of no area cannot strictly contain a corner, and testing it would divide by
      // zero.
      if (area2 != 0.0)
        for (size_t r : reflex)
          if (r != a && r != cur && r != c && strictly_inside(r, a, cur, c, area2)) {
            ear = false;
            break;
          }
    }
    if (!ear) {
      cur = c;
      ++misses;
      continue;
    }
    out.push_back(VectorT<int32_t, 3>{{index(a), index(cur), index(c)}});
    next[a] = c;
    prev[c] = a;
    removed[cur] = 1;
    // Cutting from four corners leaves three and ends the loop, so the flags are no longer needed.
    if (remaining > 4) {
      convex[a] = turn(a) == orientation;
      convex[c] = turn(c) == orientation;
    }
    --remaining;
    cur = c;
    misses = 0;
  }
  size_t last[3], found = 0;
  for (size_t i = n; i-- > 0 && found < 3;)
    if (!removed[i]) last[found++] = i;
  out.push_back(VectorT<int32_t, 3>{{index(last[0]), index(last[1]), index(last[2])}});
}

// fields, amounts and additive run in parallel: a channel without data is skipped in all three.
// The box comes from the first field kept.
ChannelGatherer::ChannelGatherer(const SimulationObjectGroup& group, void* user_pointer) : user(user_pointer) {
  SimulationObjectContext* ctx = group.context();
  if (!ctx) return;
  for (const auto& [name, coupling] : group.channel_emission) {
    MField f = ctx->field_set().field(name);
    if (!f.has_data()) continue;
    fields.push_back(f.cpu_ptr());
    amounts.push_back(coupling.amount);
    additive.push_back(coupling.additive ? 1 : 0);
  }
  if (!fields.empty()) box = grid_box(fields.front()->dims());
}

}  // namespace vlx
