#pragma once
// Triangle voxelization: every voxel centre within a radius of a triangle,
// with its squared distance to the triangle and the side of the triangle's
// plane it lies on.
#include <algorithm>
#include <cmath>

#include "Core/math/fast_math.h"
#include "Core/math/vcvdt.h"
#include "Core/math/voxel_index.h"
#include "Core/simulation/voxelization.h"

namespace vlx {

// The radius of the solid surface samples: one voxel diagonal.
inline constexpr float kSolidSampleRadius = 1.7320508075688772f;

// Calls action(x, y, z, squared distance, side) for every voxel centre of
// `clip` within r of the triangle; side is +1 on the normal's side of the
// plane, else -1. The triangle's unit normal (e1 x e2) is stored in its
// record before any voxel is visited, unless its widened box misses the
// clip box. With the area test, a triangle whose doubled area squared is at
// most 1e-30 is skipped first; a triangle with an edge shorter than 0.001
// is never rasterised. The normalisations use the reciprocal square-root
// estimate, and the plane and edge functions advance by constant steps
// along each row, so distances are approximate to about 1e-4 relative.
template <class Action>
void voxelize_triangle(VoxelizationTriangle& tri, float r, const AABBoxT<int, 3>& clip, bool area_test,
                       const Action& action) {
  const VectorT<float, 3>* P = tri.vertices;
  const VectorT<float, 3> c = cross(P[1] - P[0], P[2] - P[0]);
  const float c2 = dot(c, c);
  if (area_test && double(c2) <= 1e-30) return;
  AABBoxT<int, 3> box;
  for (int a = 0; a < 3; ++a) {
    const float lo = std::min({P[0][a], P[1][a], P[2][a]}), hi = std::max({P[0][a], P[1][a], P[2][a]});
    box.min[a] = std::max(lower_index(lo - r), clip.min[a]);
    box.max[a] = std::min(upper_index(hi + r), clip.max[a]);
  }
  if (box.empty()) return;
  const VectorT<float, 3> n = c * rsqrt_estimate(c2);
  tri.normal = n;

  // Affine functions of the voxel position, value = g . x + c0: the plane
  // distance, then per edge (e01, e12, e20) the in-plane distance r and the
  // edge parameter t.
  enum { H, R01, R12, R20, T01, T12, T20, kFunctions };
  VectorT<float, 3> g[kFunctions];
  float c0[kFunctions];
  g[H] = n;
  c0[H] = -dot(n, P[0]);
  for (int e = 0; e < 3; ++e) {
    const VectorT<float, 3>& s = P[e];
    const VectorT<float, 3> d = P[(e + 1) % 3] - s;
    const float len2 = dot(d, d);
    if (len2 <= 1e-6f) return;
    const float inv_len = rsqrt_estimate(len2);
    const VectorT<float, 3> dir = d * inv_len;
    VectorT<float, 3> m = cross(n, dir);
    m = m * rsqrt_estimate(dot(m, m));
    g[R01 + e] = m;
    c0[R01 + e] = -dot(m, s);
    g[T01 + e] = dir * inv_len;
    c0[T01 + e] = -dot(g[T01 + e], s);
  }
  const double r2 = double(r) * double(r);
  // The steps along x, apart and unrolled so that the functions stay in
  // registers through a row.
  float step[kFunctions];
  for (int k = 0; k < kFunctions; ++k) step[k] = g[k][0];
  for (int z = box.min[2]; z <= box.max[2]; ++z)
    for (int y = box.min[1]; y <= box.max[1]; ++y) {
      float f[kFunctions];
      const VectorT<float, 3> start{{float(box.min[0]), float(y), float(z)}};
      for (int k = 0; k < kFunctions; ++k) f[k] = dot(g[k], start) + c0[k];
      for (int x = box.min[0]; x <= box.max[0]; ++x) {
        if (x > box.min[0]) {
#pragma GCC unroll 8
          for (int k = 0; k < kFunctions; ++k) f[k] += step[k];
        }
        const float h = f[H];
        if (!(std::fabs(h) <= r)) continue;
        const float h2 = h * h;
        float q;
        if (f[R01] >= 0.0f && f[R12] >= 0.0f && f[R20] >= 0.0f) {
          q = h2;
        } else if (f[T20] >= 0.0f && f[T20] <= 1.0f && f[R20] < 0.0f) {
          q = h2 + f[R20] * f[R20];
        } else if (f[T12] >= 0.0f && f[T12] <= 1.0f && f[R12] < 0.0f) {
          q = h2 + f[R12] * f[R12];
        } else if (f[T01] >= 0.0f && f[T01] <= 1.0f && f[R01] < 0.0f) {
          q = h2 + f[R01] * f[R01];
        } else {
          const int vertex = (f[T01] < 0.0f && f[T20] > 1.0f)   ? 0
                             : (f[T12] > 1.0f && f[T20] < 0.0f) ? 2
                             : (f[T01] > 1.0f && f[T12] < 0.0f) ? 1
                                                                : -1;
          if (vertex < 0) {
            q = h2;
          } else {
            const VectorT<float, 3> d = VectorT<float, 3>{{float(x), float(y), float(z)}} - P[vertex];
            q = dot(d, d);
          }
        }
        if (r2 >= double(q)) action(x, y, z, q, h > 0.0f ? 1.0f : -1.0f);
      }
    }
}

// The three callbacks of the source and solid updates: surface emission
// (weights into the target), surface velocity (the unit normal times the
// weight and the scale, pushing away from the surface on both sides), and
// the solid surface samples of the distance transform (radius one voxel
// diagonal, degenerate triangles skipped).
TriangleSimulationObject::TriangleCallback surface_emission_callback(EmissionTarget& target);
TriangleSimulationObject::TriangleCallback surface_velocity_callback(VelocityTarget& target);
TriangleSimulationObject::TriangleCallback solid_surface_callback(VCVDT<float>& vcvdt);

}  // namespace vlx
