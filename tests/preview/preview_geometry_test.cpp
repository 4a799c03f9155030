// The cut of a box by view planes: the cases of the edge table, the depth
// range and extent, and the polygon's properties for general views; the
// slice count of the slicer and the fan triangulation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Core/metal/volume_slicing.h"
#include "Core/rendering/slice_geometry.h"

namespace {

using vlx::Affine3d;
using vlx::Vec3d;
using vlx::Vec3f;

vlx::AABBoxT<double, 3> box(double x0, double y0, double z0, double x1, double y1, double z1) {
  return vlx::AABBoxT<double, 3>(Vec3d{{x0, y0, z0}}, Vec3d{{x1, y1, z1}});
}
const vlx::AABBoxT<double, 3> kUnitBox = box(0, 0, 0, 1, 1, 1);

// Rows r0, r1, r2 as the linear part, then the translation.
Affine3d rows(const Vec3d& r0, const Vec3d& r1, const Vec3d& r2, const Vec3d& t = Vec3d{{0, 0, 0}}) {
  Affine3d a;
  for (int c = 0; c < 3; ++c) {
    a.col[c][0] = r0[c];
    a.col[c][1] = r1[c];
    a.col[c][2] = r2[c];
  }
  a.col[3] = t;
  return a;
}

// A rotation about the x axis by `degrees`.
Affine3d rotation_x(double degrees) {
  const double c = std::cos(degrees * M_PI / 180.0), s = std::sin(degrees * M_PI / 180.0);
  return rows(Vec3d{{1, 0, 0}}, Vec3d{{0, c, -s}}, Vec3d{{0, s, c}});
}

// A rotation whose view z axis is the box diagonal (1, 1, 1) / sqrt 3, so
// that corner 0 is the only nearest corner and corner 6 the only farthest.
Affine3d diagonal_view() {
  const double a = 1.0 / std::sqrt(2.0), b = 1.0 / std::sqrt(6.0), c = 1.0 / std::sqrt(3.0);
  return rows(Vec3d{{a, -a, 0}}, Vec3d{{b, b, -2 * b}}, Vec3d{{c, c, c}});
}

TEST(SliceGeometry, IdentityCutAtHalfDepthIsTheSquareInCyclicOrder) {
  const vlx::SliceGeometry g(Affine3d::identity(), kUnitBox);
  EXPECT_EQ(g.depth_start, 0.0);
  EXPECT_EQ(g.depth_end, 1.0);
  EXPECT_EQ(g.depth_extent, 1.0);
  std::vector<Vec3f> out;
  g.slice_polygon(0.5, out);
  ASSERT_EQ(out.size(), 4u);
  // (0,0), (1,0), (1,1), (0,1) in this cyclic order, from any start.
  const float square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  int start = -1;
  for (int k = 0; k < 4; ++k)
    if (out[0][0] == square[k][0] && out[0][1] == square[k][1]) start = k;
  ASSERT_GE(start, 0);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(out[size_t(i)][0], square[(start + i) % 4][0]);
    EXPECT_FLOAT_EQ(out[size_t(i)][1], square[(start + i) % 4][1]);
    EXPECT_FLOAT_EQ(out[size_t(i)][2], 0.5f);
  }
}

TEST(SliceGeometry, PlanesThroughSingleCornersAndOutsideTheRange) {
  const vlx::SliceGeometry g(diagonal_view(), kUnitBox);
  std::vector<Vec3f> out;
  // Corner 0 starts three edges: three coincident points, a zero-area polygon.
  g.slice_polygon(0.0, out);
  ASSERT_EQ(out.size(), 3u);
  for (const Vec3f& p : out)
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(p[a], 0.0f, 1e-6f);
  // Corner 6 only ends edges, and an edge's end is excluded.
  g.slice_polygon(1.0, out);
  EXPECT_TRUE(out.empty());
  for (double t : {-0.01, 1.01, -10.0}) {
    SCOPED_TRACE(t);
    g.slice_polygon(t, out);
    EXPECT_TRUE(out.empty());
  }
  // The list is refilled, not appended to: a later cut starts afresh.
  g.slice_polygon(0.5, out);
  EXPECT_EQ(out.size(), 6u);  // the diagonal view's mid-plane is a hexagon
}

TEST(SliceGeometry, EdgesInThePlaneYieldTheirFirstCorner) {
  // The face z = 0 lies in the plane at t = 0: its four edges (depth
  // difference 0) and the four z edges each yield their first corner, so
  // corner 0 comes three times (edges 0-1, 0-3, 0-4), corners 1 and 3
  // twice, corner 2 once (edge 2-6).
  const vlx::SliceGeometry g(Affine3d::identity(), kUnitBox);
  std::vector<Vec3f> out;
  g.slice_polygon(0.0, out);
  ASSERT_EQ(out.size(), 8u);
  int seen[2][2] = {};
  for (const Vec3f& p : out) {
    EXPECT_EQ(p[2], 0.0f);
    ++seen[std::lround(p[0])][std::lround(p[1])];
  }
  EXPECT_EQ(seen[0][0], 3);
  EXPECT_EQ(seen[1][0], 2);
  EXPECT_EQ(seen[1][1], 1);
  EXPECT_EQ(seen[0][1], 2);

  // Two farthest corners 6 and 7 (a view tilted about x): only the edge
  // 7 -> 6 lies in the far plane, so one point, left in view space.
  const vlx::SliceGeometry tilted(rotation_x(45.0), kUnitBox);
  EXPECT_NEAR(tilted.depth_extent, std::sqrt(2.0), 1e-12);
  tilted.slice_polygon(1.0, out);
  ASSERT_EQ(out.size(), 1u);
  for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(out[0][a], float(tilted.corners[7][a]));
}

// For general views every cut is a convex polygon of the box, in the plane
// of its depth, with its vertices in one rotational order.
TEST(SliceGeometry, CutsOfGeneralViewsAreOrderedConvexPolygonsOnThePlane) {
  struct View {
    const char* name;
    Affine3d m;
  };
  Affine3d scaled = rotation_x(30.0) * rows(Vec3d{{2, 0, 0}}, Vec3d{{0, 0.5, 0}}, Vec3d{{0, 0, 3}});
  scaled.col[3] = Vec3d{{0.3, -2.0, -7.0}};
  const Affine3d skew = rows(Vec3d{{0.8, 0.3, -0.2}}, Vec3d{{-0.1, 0.9, 0.4}}, Vec3d{{0.35, -0.25, 0.9}},
                             Vec3d{{1, 2, -5}});
  const View views[] = {{"diagonal", diagonal_view()}, {"tilted", rotation_x(20.0)}, {"scaled", scaled},
                        {"skew", skew}};
  const auto b = box(-0.5, 0.2, 1.0, 1.5, 0.9, 4.0);
  std::vector<Vec3f> out;
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    const vlx::SliceGeometry g(v.m, b);
    for (double t : {0.05, 0.3, 0.5, 0.77, 0.95}) {
      SCOPED_TRACE(t);
      g.slice_polygon(t, out);
      ASSERT_GE(out.size(), 3u);
      ASSERT_LE(out.size(), 6u);
      const double d = g.depth_start + (g.depth_end - g.depth_start) * t;
      double orientation = 0.0;
      for (size_t i = 0; i < out.size(); ++i) {
        const Vec3d p = static_cast<Vec3d>(out[i]);
        for (int a = 0; a < 3; ++a) {
          EXPECT_GE(p[a], b.min[a] - 1e-5);
          EXPECT_LE(p[a], b.max[a] + 1e-5);
        }
        EXPECT_NEAR(v.m.apply(p)[2], d, 1e-4);
        // The turn at each vertex, as the view z of the cross product of the
        // two edges in view space: all turns have one sign.
        const Vec3d q0 = v.m.apply(p);
        const Vec3d q1 = v.m.apply(static_cast<Vec3d>(out[(i + 1) % out.size()]));
        const Vec3d q2 = v.m.apply(static_cast<Vec3d>(out[(i + 2) % out.size()]));
        const double turn = vlx::cross(q1 - q0, q2 - q1)[2];
        if (orientation == 0.0) orientation = turn;
        EXPECT_GT(turn * orientation, 0.0) << "vertex " << i;
      }
    }
  }
}

TEST(SliceGeometry, DepthExtentIsInBoxUnits) {
  // A uniform scale of 4 stretches view depth fourfold, not the box.
  const Affine3d m = rows(Vec3d{{4, 0, 0}}, Vec3d{{0, 4, 0}}, Vec3d{{0, 0, 4}});
  const vlx::SliceGeometry g(m, box(0, 0, 0, 1, 1, 2));
  EXPECT_EQ(g.depth_end - g.depth_start, 8.0);
  EXPECT_DOUBLE_EQ(g.depth_extent, 2.0);
}

TEST(SliceCount, CeilOfExtentOverSpacingBetweenTwoAndTheCap) {
  struct Case {
    double extent;
    float spacing;
    int slices;
  };
  const Case cases[] = {
      {1.0, 0.3f, 4},       {1.0, 0.25f, 4},   {0.01, 1.0f, 2}, {0.0, 1.0f, 2},
      {1e9, 0.001f, 4096},  {std::numeric_limits<double>::infinity(), 0.1f, 1},
      {std::nan(""), 0.1f, 1}, {1.0, 0.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.extent << " / " << c.spacing);
    EXPECT_EQ(vlx::VolumeSlicingBase::slice_count(c.extent, c.spacing), c.slices);
  }
}

TEST(TriangleFan, FanOfKPointsHasKMinusTwoTriangles) {
  std::vector<Vec3f> list{Vec3f{{9, 9, 9}}};
  std::vector<Vec3f> polygon;
  for (int k = 0; k < 6; ++k) {
    polygon.push_back(Vec3f{{float(k), 0, 0}});
    const size_t before = list.size();
    vlx::append_triangle_fan(list, polygon);
    const size_t added = list.size() - before;
    EXPECT_EQ(added, k + 1 <= 2 ? 0u : size_t(3 * (k - 1)));
    for (size_t j = 0; j < added; j += 3) {
      EXPECT_EQ(list[before + j][0], 0.0f);
      EXPECT_EQ(list[before + j + 1][0], float(j / 3 + 1));
      EXPECT_EQ(list[before + j + 2][0], float(j / 3 + 2));
    }
  }
  EXPECT_EQ(list[0][0], 9.0f);
}

}  // namespace
