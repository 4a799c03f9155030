#pragma once
// Geometric services of the renderers: 4x4 inverses, the dominant view
// axis, slice polygons of a box, the box-to-unit-cube map, and the cache of
// per-pixel camera rays.
//
// 4x4 matrices are addressed logically, element (row r, column c) at
// m[r][c]; the fourth column of an affine transform holds its translation.
#include <cstdint>
#include <vector>

#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/matrix.h"
#include "Core/rendering/render_math.h"

namespace vlx {

class Renderer;

using Matrix4f = MatrixT<float, 4, 4>;

// Row swaps of an LU decomposition: entry k holds the pivot row of column k.
struct LUPivots {
  int32_t row[3];
};

// Doolittle elimination with partial pivoting over columns 0 to 2, in
// place (multipliers below the diagonal); false when a pivot, the last
// diagonal element included, is smaller than 2^-52 in magnitude.
bool lu_decompose(Matrix4d& m, LUPivots& pivots);
// Solves with a decomposed matrix for one right-hand side.
VectorT<double, 4> lu_solve(const Matrix4d& lu, const LUPivots& pivots, VectorT<double, 4> b);
// The inverse, or all 16 entries the signalling NaN 0x7FF4000000000000 when
// the matrix is singular.
Matrix4d inverse(const Matrix4d& m);

// The dominant axis of the view direction of a model-view matrix: +1, +2,
// +3 for x, y, z (positive direction) or -1, -2, -3.
int major_view_axis(const Matrix4d& model_view, bool keep_z);

// Appends the four corners of the slice at `fraction` of the box along axis
// 0, 1 or 2 (nothing for another axis; an empty box has extent 0).
void slice_quads(int axis, std::vector<Vec3f>& out, const AABBoxT<double, 3>& box, float fraction);

// The matrix that maps the box onto [0, 1] on every axis.
Matrix4f box_to_unit_cube(const AABBoxT<double, 3>& box);

// The up vector of a camera looking along d: `up`, or, when the two are
// parallel (looking straight down, say), the world axis least parallel to d.
Vec3d view_up_vector(const Vec3d& d, const Vec3d& up);

// A rectangle of pixels of the camera's image: first column and row, size.
struct PixelRect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// One camera ray per pixel of a rectangle, rebuilt only when the camera or
// the rectangle's size changes.
class VolumeRayCache {
 public:
  void updateCPU(const Renderer& renderer, const PixelRect& rect, bool left_handed);
  // The ray of column x and row y of the rectangle.
  const Ray& ray(int x, int y) const { return pixel_rays(x, y, 0); }

  Vec3d cached_origin{{0, 0, 0}};
  Vec3d cached_corner{{0, 0, 0}};
  Vec3d cached_column_step{{0, 0, 0}};
  Vec3d cached_row_step{{0, 0, 0}};
  FieldT<Ray> pixel_rays;
};

}  // namespace vlx
