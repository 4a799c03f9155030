/*
 * Inverts 4x4 matrices and builds on that and plain vector geometry to serve the renderers. The
 * inverse factors a copy of the matrix, then solves for one unit vector per column; the dominant
 * view axis is read from such an inverse. Slice corners and the unit-cube map come straight from a
 * box's bounds. The ray cache derives an orthogonal image frame from the camera, compares it with
 * the frame of its last build and refills its rays only on a difference.
 */
#include "Core/rendering/view_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Core/rendering/renderer.h"

namespace vlx {
namespace {

constexpr double kPivotLimit = 2.220446049250313e-16;  // 2^-52

// The bits are copied, not converted: an exponent of all ones with the top mantissa bit clear and
// a lower one set is a signalling NaN.
double signalling_nan() {
  const uint64_t bits = 0x7FF4000000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

bool lu_decompose(Matrix4d& m, LUPivots& pivots) {
  for (int k = 0; k < 3; ++k) {
    int p = k;
    for (int r = k + 1; r < 4; ++r)
      if (std::fabs(m[r][k]) > std::fabs(m[p][k])) p = r;
    pivots.row[k] = p;
    // Whole rows are swapped, the multipliers left of column k included, so that lu_solve can
    // apply every swap to the right-hand side before it eliminates.
    if (p != k)
      for (int c = 0; c < 4; ++c) std::swap(m[k][c], m[p][c]);
    // The negated comparison also rejects a NaN pivot. On failure m is left partly eliminated.
    if (!(std::fabs(m[k][k]) >= kPivotLimit)) return false;
    for (int r = k + 1; r < 4; ++r) {
      m[r][k] /= m[k][k];
      for (int c = k + 1; c < 4; ++c) m[r][c] -= m[r][k] * m[k][c];
    }
  }
  return std::fabs(m[3][3]) >= kPivotLimit;
}

VectorT<double, 4> lu_solve(const Matrix4d& lu, const LUPivots& pivots, VectorT<double, 4> b) {
  // The swaps must run in the order of the decomposition, since a later one may move a row that an
  // earlier one has already moved.
  for (int k = 0; k < 3; ++k) std::swap(b[k], b[pivots.row[k]]);
  // Forward substitution needs no division: the lower factor's diagonal is 1 and isn't stored, as
  // the diagonal of lu belongs to the upper factor.
  for (int r = 1; r < 4; ++r)
    for (int c = 0; c < r; ++c) b[r] -= lu[r][c] * b[c];
  for (int r = 3; r >= 0; --r) {
    for (int c = r + 1; c < 4; ++c) b[r] -= lu[r][c] * b[c];
    b[r] /= lu[r][r];
  }
  return b;
}

Matrix4d inverse(const Matrix4d& m) {
  Matrix4d lu = m;
  LUPivots pivots{};
  Matrix4d r;
  if (!lu_decompose(lu, pivots)) {
    const double nan = signalling_nan();
    for (auto& row : r.m)
      for (double& e : row) e = nan;
    return r;
  }
  for (int i = 0; i < 4; ++i) {
    VectorT<double, 4> e{{0, 0, 0, 0}};
    e[i] = 1.0;
    // Solving for unit vector i yields column i of the inverse, hence the store into r[row][i].
    const VectorT<double, 4> x = lu_solve(lu, pivots, e);
    for (int row = 0; row < 4; ++row) r[row][i] = x[row];
  }
  return r;
}

int major_view_axis(const Matrix4d& model_view, bool keep_z) {
  const Matrix4d n = inverse(model_view);
  // The third column of the inverse is the eye's z axis in model space; the view looks along its
  // negative. keep_z leaves the sign of the z component unflipped.
  const double v[3] = {-n[0][2], -n[1][2], keep_z ? n[2][2] : -n[2][2]};
  int a = 0;
  if (std::fabs(v[2]) > std::fabs(v[0]) && std::fabs(v[2]) > std::fabs(v[1]))
    a = 2;
  else if (std::fabs(v[1]) > std::fabs(v[0]))
    a = 1;
  // Counting from 1 lets axis 0 carry a sign: v = (0.2, -0.9, 0.3) picks a = 1 and returns -2. On
  // equal magnitudes x wins over y, and either wins over z.
  return v[a] < 0.0 ? -(a + 1) : a + 1;
}

void slice_quads(int axis, std::vector<Vec3f>& out, const AABBoxT<double, 3>& box, float fraction) {
  const bool empty = box.empty();
  double s[3];
  // The fraction isn't clamped: bounds 2 and 10 give 4 at 0.25, and a fraction outside [0, 1]
  // gives a plane outside the box.
  for (int a = 0; a < 3; ++a) s[a] = box.min[a] + (empty ? 0.0 : box.max[a] - box.min[a]) * double(fraction);
  const float x0 = float(box.min[0]), y0 = float(box.min[1]), z0 = float(box.min[2]);
  const float x1 = float(box.max[0]), y1 = float(box.max[1]), z1 = float(box.max[2]);
  switch (axis) {
    case 2: {
      const float c = float(s[2]);
      out.insert(out.end(), {{{x0, y0, c}}, {{x1, y0, c}}, {{x1, y1, c}}, {{x0, y1, c}}});
      break;
    }
    case 1: {
      const float c = float(s[1]);
      out.insert(out.end(), {{{x0, c, z0}}, {{x1, c, z0}}, {{x1, c, z1}}, {{x0, c, z1}}});
      break;
    }
    case 0: {
      const float c = float(s[0]);
      out.insert(out.end(), {{{c, y0, z0}}, {{c, y0, z1}}, {{c, y1, z1}}, {{c, y1, z0}}});
      break;
    }
    default: break;
  }
}

Matrix4f box_to_unit_cube(const AABBoxT<double, 3>& box) {
  const bool empty = box.empty();
  Matrix4f r{};
  for (int a = 0; a < 3; ++a) {
    const double d = empty ? 0.0 : box.max[a] - box.min[a];
    // Scale and offset together compute (p - min) / d: bounds 2 and 6 give 0.25 and -0.5, so 2
    // maps to 0 and 6 to 1. Both need an extent above 0.
    r[a][a] = float(1.0 / d);
    r[a][3] = float(-box.min[a] / d);
  }
  r[3][3] = 1.0f;
  return r;
}

Vec3d view_up_vector(const Vec3d& d, const Vec3d& up) {
  const Vec3d side = cross(d, up);
  if (length(side) > 1e-9 * length(d) * length(up)) return up;
  // Looking along the up vector: the world axis least parallel to the view
  // direction serves as up, so that the image keeps a frame.
  int a = 0;
  // The strict comparison keeps the lowest axis on a tie, so d = (0, 0, -1) yields x.
  for (int k = 1; k < 3; ++k)
    if (std::fabs(d[k]) < std::fabs(d[a])) a = k;
  Vec3d axis{{0, 0, 0}};
  axis[a] = 1.0;
  return axis;
}

void VolumeRayCache::updateCPU(const Renderer& renderer, const PixelRect& rect, bool left_handed) {
  const double view_length = length(renderer.view_direction);
  const Vec3d d = renderer.view_direction / view_length;
  const double e = left_handed ? -1.0 : 1.0;
  const Vec3d side = cross(d, view_up_vector(d, renderer.camera_up));
  const double side_length = length(side);
  const Vec3d right = side * (e / side_length);
  // side is perpendicular to the unit vector d, so their cross product has side's length and the
  // same divisor normalises it. Handedness mirrors only the columns, not the rows.
  const Vec3d down = -(cross(side, d) / side_length);
  const Vec3d column_step = right * renderer.pixel_width;
  const Vec3d row_step = down * renderer.pixel_height;
  // The vector from the camera to the centre of the rectangle's first pixel: with x0 = 0 and an
  // image centre of 320, it starts 319.5 column steps to the left.
  const Vec3d corner = d * renderer.image_distance +
                       column_step * (double(rect.x0) + 0.5 - renderer.image_centre[0]) +
                       row_step * (double(rect.y0) + 0.5 - renderer.image_centre[1]);
  const Vec3d& origin = renderer.camera_position;
  // The rectangle's position needs no test of its own, because x0 and y0 enter the corner. The
  // comparisons are exact, so the smallest camera change rebuilds the rays.
  if (origin == cached_origin && corner == cached_corner && column_step == cached_column_step &&
      row_step == cached_row_step && pixel_rays.nx() == rect.width && pixel_rays.ny() == rect.height &&
      pixel_rays.nz() == 1)
    return;
  pixel_rays.resize(rect.width, rect.height, 1);
  cached_origin = origin;
  cached_corner = corner;
  cached_column_step = column_step;
  cached_row_step = row_step;
  const int width = pixel_rays.nx();
  parallel_for(0, pixel_rays.ny(), row_grain(width, 4096), [&](long b, long end) {
    for (long j = b; j < end; ++j) {
      Ray* row = pixel_rays.row(int(j), 0);
      for (int k = 0; k < width; ++k) {
        // Each direction is computed from its indices instead of by repeated addition, so rows are
        // independent and the result doesn't depend on how they are split among threads.
        const Vec3d dir = corner + column_step * double(k) + row_step * double(j);
        row[k] = Ray{origin, dir / length(dir), 0.0, std::numeric_limits<double>::max()};
      }
      // Every element of the storage is written once: the rays, then the
      // zero rays of the row's padding.
      std::fill(row + width, row + pixel_rays.stride(), Ray{});
    }
  });
}

}  // namespace vlx
