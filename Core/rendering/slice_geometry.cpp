#include "Core/rendering/slice_geometry.h"

#include <cmath>
#include <limits>

namespace vlx {
namespace {

// The box edges as (first corner, second corner). Their order decides which
// cut point comes first and, for a plane through a corner, how many points
// that corner yields (an edge yields its first corner, never its second).
constexpr int kEdges[12][2] = {{0, 1}, {3, 2}, {7, 6}, {4, 5}, {0, 3}, {1, 2},
                               {4, 7}, {5, 6}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

constexpr double kMachineEpsilon = 2.220446049250313e-16;

Vec3f unit(const Vec3f& v) { return v * (1.0f / std::sqrt(dot(v, v))); }

}  // namespace

SliceGeometry::SliceGeometry(const Affine3d& box_to_view, const AABBoxT<double, 3>& box)
    : view_to_box(inverse(box_to_view)) {
  for (int k = 0; k < 8; ++k) {
    const bool hx = ((k ^ (k >> 1)) & 1) != 0, hy = (k & 2) != 0, hz = (k & 4) != 0;
    const Vec3d p{{hx ? box.max[0] : box.min[0], hy ? box.max[1] : box.min[1], hz ? box.max[2] : box.min[2]}};
    corners[k] = box_to_view.apply(p);
  }
  double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
  for (const Vec3d& c : corners) {
    if (c[2] < lo) lo = c[2];
    if (c[2] > hi) hi = c[2];
  }
  depth_start = lo;
  depth_end = hi;
  depth_extent = length(view_to_box.col[2]) * std::fabs(hi - lo);
}

void SliceGeometry::slice_polygon(double t, std::vector<Vec3f>& out) const {
  out.clear();
  const double d = depth_start + (depth_end - depth_start) * t;
  for (const auto& e : kEdges) {
    const Vec3d& p = corners[e[0]];
    const Vec3d& q = corners[e[1]];
    double delta = q[2] - p[2];
    if (delta == 0.0) delta = kMachineEpsilon;
    const double l = (d - p[2]) / delta;
    if (!(l >= 0.0 && l < 1.0)) continue;
    out.push_back(static_cast<Vec3f>(p + (q - p) * l));
  }
  const size_t n = out.size();
  if (n < 3) return;

  // An in-plane frame: a towards the first point, b perpendicular to it
  // towards a point well off a's line (the first with |cos| <= 0.7, else
  // the least aligned one).
  Vec3f c{{0, 0, 0}};
  for (const Vec3f& p : out) c += p;
  c *= 1.0f / float(n);
  const Vec3f a = unit(out[0] - c);
  size_t chosen = 1;
  float best = 2.0f;
  for (size_t i = 1; i < n; ++i) {
    const float cosine = std::fabs(dot(a, unit(out[i] - c)));
    if (cosine <= 0.7f) {
      chosen = i;
      break;
    }
    if (cosine < best) {
      best = cosine;
      chosen = i;
    }
  }
  const Vec3f e = unit(out[chosen] - c);
  const Vec3f b = unit(cross(cross(a, e), a));

  // Counter-clockwise in (a, b) by angle; at most twelve points, so an
  // insertion sort, which also stays within bounds when degenerate input
  // (coincident points) makes the angles NaN.
  float angle[12];
  for (size_t i = 0; i < n; ++i) {
    const Vec3f r = out[i] - c;
    angle[i] = std::atan2(dot(b, r), dot(a, r));
  }
  for (size_t i = 1; i < n; ++i) {
    const Vec3f p = out[i];
    const float key = angle[i];
    size_t j = i;
    for (; j > 0 && key < angle[j - 1]; --j) {
      out[j] = out[j - 1];
      angle[j] = angle[j - 1];
    }
    out[j] = p;
    angle[j] = key;
  }

  const Affine3f m = static_cast<Affine3f>(view_to_box);
  for (Vec3f& p : out) p = m.apply(p);
}

}  // namespace vlx
