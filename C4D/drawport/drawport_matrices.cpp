/*
 * Builds the two matrices from the host view's inverse matrix, projection type and view
 * parameters. Points in core units are first scaled and mirrored into the host's space, then moved
 * into the view, then projected, and y is flipped last.
 */
#include "C4D/drawport/drawport_matrices.h"

void drawport_view_matrices(vlx::Matrix4d& modelview, vlx::Matrix4d& projection, const BaseView* view) {
  // Matrices here are indexed m[row][column]; "storage index" k of the
  // column-major form is row k % 4 of column k / 4.
  const Matrix mi = view->GetMi();
  vlx::Matrix4d m{};
  const Vector cols[4] = {mi.v1, mi.v2, mi.v3, mi.off};
  for (int c = 0; c < 4; ++c) {
    m.m[0][c] = cols[c].x;
    m.m[1][c] = cols[c].y;
    m.m[2][c] = cols[c].z;
    m.m[3][c] = c == 3 ? 1.0 : 0.0;
  }
  Vector offset, scale, scale_z;
  view->GetViewParameter(&offset, &scale, &scale_z);
  const double sx = scale.x / offset.x;
  const double sy = scale.y / offset.y;
  vlx::Matrix4d p{};
  p.m[0][0] = sx;
  p.m[1][1] = sy;
  const Int32 type = view->GetProjection();
  // Here w becomes z, so depth after the division is 0 at z = 1 and 1 at z = 100000.
  if (type == 0) {
    p.m[2][2] = 1.000010000100001;
    p.m[2][3] = -1.000010000100001;
    p.m[3][2] = 1.0;
    p.m[3][3] = 0.0;
  } else {
    // In the parallel projections w stays 1, and depth runs linearly from -1 at z = h to 1 at z =
    // 100000.
    const double h = type == 1 ? 1.0 : -1000000.0;
    p.m[2][2] = 2.0 / (100000.0 - h);
    p.m[2][3] = (h + 100000.0) / (h - 100000.0);
    p.m[3][3] = 1.0;
    // These types shift x and y in proportion to depth, which slants the view axis.
    if (type >= 8 && type <= 11) {
      p.m[0][2] = sx * scale_z.x;
      p.m[1][2] = -(sy * scale_z.y);
    }
  }
  vlx::Matrix4d to_core = vlx::Matrix4d::identity();  // diag(100, 100, 100, 1) · diag(1, 1, -1, 1)
  to_core.m[0][0] = 100.0;
  to_core.m[1][1] = 100.0;
  to_core.m[2][2] = -100.0;
  vlx::Matrix4d flip_y = vlx::Matrix4d::identity();
  flip_y.m[1][1] = -1.0;
  modelview = m * to_core;
  projection = flip_y * p;
}
