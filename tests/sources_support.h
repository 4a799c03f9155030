#pragma once
// Helpers of the source and solid tests: reference geometry computed
// independently of the voxelizers (in double, by plain loops), meshes as
// crossing-index input, and runs of code with a given thread count.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "Core/math/field.h"
#include "Core/math/primitive_mesh.h"
#include "Core/util/parallel.h"
#include "Headless/headless_run.h"
#include "Headless/headless_scene.h"

namespace sources_test {

using vlx::VectorT;
using V3 = VectorT<double, 3>;

inline V3 d3(const VectorT<float, 3>& v) { return static_cast<V3>(v); }

// The closest point of triangle (a, b, c) to p (by Voronoi regions of the
// vertices, edges and face).
inline V3 closest_on_triangle(const V3& p, const V3& a, const V3& b, const V3& c) {
  const V3 ab = b - a, ac = c - a, ap = p - a;
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  const V3 bp = p - b;
  const double d3v = dot(ab, bp), d4 = dot(ac, bp);
  if (d3v >= 0 && d4 <= d3v) return b;
  const double vc = d1 * d4 - d3v * d2;
  if (vc <= 0 && d1 >= 0 && d3v <= 0) return a + ab * (d1 / (d1 - d3v));
  const V3 cp = p - c;
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  const double va = d3v * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3v) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3v) / ((d4 - d3v) + (d5 - d6)));
  const double denom = 1.0 / (va + vb + vc);
  return a + ab * (vb * denom) + ac * (vc * denom);
}

inline double triangle_distance(const V3& p, const V3& a, const V3& b, const V3& c) {
  return vlx::length(p - closest_on_triangle(p, a, b, c));
}

// Distance from p to the nearest triangle of a list moved by `offset`.
inline double mesh_distance(const V3& p, const vlx::headless::TriangleList& m, const V3& offset) {
  double best = std::numeric_limits<double>::infinity();
  for (const auto& t : m.triangles)
    best = std::min(best, triangle_distance(p, d3(m.points[size_t(t[0])]) + offset, d3(m.points[size_t(t[1])]) + offset,
                                            d3(m.points[size_t(t[2])]) + offset));
  return best;
}

// Distance from p to the segment s..e.
inline double segment_distance(const V3& p, const V3& s, const V3& e) {
  const V3 d = e - s;
  const double l2 = dot(d, d);
  double t = l2 > 0 ? dot(p - s, d) / l2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return vlx::length(p - (s + d * t));
}

// A triangle list moved by `offset` as crossing-index input.
inline vlx::PrimitiveMesh primitive_mesh(const vlx::headless::TriangleList& m,
                                         const VectorT<float, 3>& offset = {{0, 0, 0}}) {
  vlx::PrimitiveMesh pm;
  for (const auto& p : m.points) {
    pm.points.push_back(p + offset);
    pm.bounds.expand(p + offset);
  }
  pm.triangles = m.triangles;
  return pm;
}

// Runs f with n loop threads, restoring the limit afterwards.
inline void with_threads(int n, const std::function<void()>& f) {
  const int before = vlx::parallel_max_threads();
  vlx::set_parallel_max_threads(n);
  f();
  vlx::set_parallel_max_threads(before);
}

inline int many_threads() { return std::max(3, vlx::parallel_max_threads()); }

}  // namespace sources_test
