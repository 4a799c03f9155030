#pragma once
// Sampling and small geometry functions beside the field operations.
#include <cstddef>

#include "Core/math/field.h"
#include "Core/math/matrix.h"
#include "Core/math/ray.h"
#include "Core/math/vector.h"
#include "Core/util/host_device.h"

namespace vlx {

// Trilinear read of a float grid in its own index space (sample (i, j, k) at
// the point (i, j, k)), on raw storage so that GPU kernels share it: data is
// the first element, stride the elements per row, (nx, ny, nz) the
// dimensions. Positions outside [0, n-1] on any axis, and NaN coordinates,
// give `outside`. The base index is clamped to [0, n-2]; on an axis of a
// single cell the upper neighbour is that cell itself, so nothing outside
// the grid is read.
VLX_HD inline float sample_trilinear_raw(const float* data, long stride, int nx, int ny, int nz, float outside,
                                         float x, float y, float z) {
  if (!(x >= 0.0f && y >= 0.0f && z >= 0.0f && x <= float(nx - 1) && y <= float(ny - 1) && z <= float(nz - 1)))
    return outside;
  int i = int(x), j = int(y), k = int(z);
  i = i < nx - 2 ? i : nx - 2;
  j = j < ny - 2 ? j : ny - 2;
  k = k < nz - 2 ? k : nz - 2;
  i = i > 0 ? i : 0;
  j = j > 0 ? j : 0;
  k = k > 0 ? k : 0;
  const float fx = x - float(i), fy = y - float(j), fz = z - float(k);
  const int i1 = nx > 1 ? i + 1 : i;
  const long dy = ny > 1 ? stride : 0;
  const long dz = nz > 1 ? stride * long(ny) : 0;
  const float* p = data + (long(i) + stride * (long(j) + long(ny) * long(k)));
  const long di = i1 - i;
  const float v000 = p[0], v100 = p[di];
  const float v010 = p[dy], v110 = p[dy + di];
  const float v001 = p[dz], v101 = p[dz + di];
  const float v011 = p[dz + dy], v111 = p[dz + dy + di];
  const float c00 = v000 + (v100 - v000) * fx;
  const float c10 = v010 + (v110 - v010) * fx;
  const float c01 = v001 + (v101 - v001) * fx;
  const float c11 = v011 + (v111 - v011) * fx;
  const float c0 = c00 + (c10 - c00) * fy;
  const float c1 = c01 + (c11 - c01) * fy;
  return c0 + (c1 - c0) * fz;
}

// Trilinear read of `grid` at (x, y, z); `outside` outside the grid.
inline float sample_trilinear(const FieldT<float>& grid, const float& outside, float x, float y, float z) {
  return sample_trilinear_raw(grid.data(), grid.stride(), grid.nx(), grid.ny(), grid.nz(), outside, x, y, z);
}

// Sphere-tracing march along the ray from its start towards its end through
// a distance-like grid; true when a sample is within 1e-6 of 0 or the sign
// changes between two finite samples, with `point` at that sample.
bool march_to_zero_crossing(const FieldT<float>& grid, const RayT<double, 3>& ray, VectorT<double, 3>& point,
                            double min_step);

// Barycentric coordinates (w, u, v) of the crossing of the line
// origin + t * direction with the plane of the triangle p0, p1, p2, so that
// the point is w * p0 + u * p1 + v * p2. A line parallel to the plane (or a
// degenerate triangle) gives u = v = 0 and leaves w unchanged.
VLX_HD inline void intersect_ray_triangle(const VectorT<float, 3>& origin, const VectorT<float, 3>& direction,
                                          const VectorT<float, 3>& p0, const VectorT<float, 3>& p1,
                                          const VectorT<float, 3>& p2, float& w, float& u, float& v) {
  const VectorT<float, 3> e1 = p1 - p0;
  const VectorT<float, 3> e2 = p2 - p0;
  const VectorT<float, 3> h = cross(direction, e2);
  const float det = dot(e1, h);
  if (det == 0.0f) {
    u = 0.0f;
    v = 0.0f;
    return;
  }
  const float inv = 1.0f / det;
  const VectorT<float, 3> s = origin - p0;
  u = dot(s, h) * inv;
  const VectorT<float, 3> q = cross(s, e1);
  v = dot(direction, q) * inv;
  w = 1.0f - u - v;
}

// Solid angle of the triangle whose corners are seen along a, b, c from the
// viewpoint; in [0, 2 pi], independent of the corner order.
double triangle_solid_angle(const VectorT<double, 3>& a, const VectorT<double, 3>& b, const VectorT<double, 3>& c);

// out.x = sum_k M[k].y * N[k].z, out.y = sum_k M[k].z * N[k].x,
// out.z = sum_k M[k].x * N[k].y (rows k = 0, 1, 2, in double).
void cyclic_row_products(VectorT<double, 3>& out, const MatrixT<double, 3, 3>& M, const MatrixT<double, 3, 3>& N);

}  // namespace vlx
