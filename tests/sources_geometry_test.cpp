// Geometry of the sources: voxel boxes, index conversion, the ray crossing
// index, inside/outside classification, polygon projection and
// triangulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "Core/math/field_ops.h"
#include "Core/math/inside_outside.h"
#include "Core/math/primitive_mesh.h"
#include "Core/math/voxel_index.h"
#include "Core/simulation/polygon_triangulation.h"
#include "Core/simulation/simulation_object.h"
#include "sources_support.h"

using namespace vlx;
using namespace vlx::headless;
using namespace sources_test;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

AABBoxT<int, 3> ibox(int lo, int hi) { return {{{lo, lo, lo}}, {{hi, hi, hi}}}; }

TEST(VoxelBoxes, VoxelBoundsOfBox) {
  struct Case {
    V3 c, s;
    double x;
    AABBoxT<int, 3> want;
  } cases[] = {
      {{{0, 0, 0}}, {{1, 1, 1}}, 0.25, ibox(-3, 3)},
      // lo = floor(0.75 / 0.5 + 0.5) = 2, hi = ceil(1.25 / 0.5 - 0.5) = 2, then one voxel more.
      {{{1, 1, 1}}, {{0.5, 0.5, 0.5}}, 0.5, ibox(1, 3)},
      {{{0, 0, 0}}, {{1, 1, 1}}, 0.0, AABBoxT<int, 3>()},
      {{{0, 0, 0}}, {{1, 1, 1}}, -1.0, AABBoxT<int, 3>()},
      {{{0, 0, 0}}, {{1, 0, 1}}, 0.25, AABBoxT<int, 3>()},
      {{{0, 0, 0}}, {{1, -1, 1}}, 0.25, AABBoxT<int, 3>()},
      // A box between two centres: lo rounds to the nearer centre 0, hi up to 1.
      {{{0.5, 0.5, 0.5}}, {{0.2, 0.2, 0.2}}, 1.0, ibox(-1, 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(voxel_bounds_of_box(c.c, c.s, c.x), c.want) << c.c << c.s << c.x;
}

TEST(VoxelBoxes, TransformBoxHoldsTheTransformedCorners) {
  // A quarter turn about z, then a shift: x' = -y + 10, y' = x + 20, z' = 2z.
  Affine3f t = Affine3f::identity();
  t(0, 0) = 0;
  t(0, 1) = -1;
  t(1, 0) = 1;
  t(1, 1) = 0;
  t(2, 2) = 2;
  t.translation() = {{10, 20, 0}};
  const AABBoxT<float, 3> b({{1, 2, 3}}, {{4, 6, 5}});
  const AABBoxT<float, 3> r = transform_box(t, b);
  EXPECT_EQ(r, (AABBoxT<float, 3>({{4, 21, 6}}, {{8, 24, 10}})));
  EXPECT_TRUE(transform_box(t, AABBoxT<float, 3>()).empty());
}

// Positions clamp before they become indices; a NaN counts as outside.
TEST(VoxelBoxes, IndexConversionIsDefinedForEveryFloat) {
  const float big = 1e20f, inf = std::numeric_limits<float>::infinity();
  struct Case {
    float v;
    int lo, hi;
  } cases[] = {
      {2.5f, 3, 2},
      {-2.5f, -2, -3},
      {3.0f, 3, 3},
      {big, kIndexLimit, kIndexLimit},
      {-big, -kIndexLimit, -kIndexLimit},
      {inf, kIndexLimit, kIndexLimit},
      {-inf, -kIndexLimit, -kIndexLimit},
      {kNaN, kIndexLimit, -kIndexLimit},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower_index(c.v), c.lo) << c.v;
    EXPECT_EQ(upper_index(c.v), c.hi) << c.v;
  }
  EXPECT_TRUE(index_box(AABBoxT<float, 3>({{kNaN, 0, 0}}, {{5, 5, 5}})).empty());
  EXPECT_EQ(index_box(AABBoxT<float, 3>({{-big, 0.5f, 1}}, {{big, 2.5f, 1}})),
            (AABBoxT<int, 3>({{-kIndexLimit, 1, 1}}, {{kIndexLimit, 2, 1}})));
}

// The planes along y (box 0..5) for which a triangle is a candidate.
std::set<int> candidate_planes_y(const std::vector<VectorT<float, 3>>& tri) {
  PrimitiveMesh m;
  m.points = tri;
  m.triangles.push_back({{0, 1, 2}});
  PrimitiveIntervalIntersections index(m, ibox(0, 5));
  PrimitiveBits bits(1);
  std::set<int> planes;
  for (int y = 0; y <= 5; ++y) {
    index.apply_planes(1, y, y, bits);
    if (bits.test(0)) planes.insert(y);
  }
  return planes;
}

TEST(CrossingIndex, PlanesOfATriangle) {
  struct Case {
    float y0, y1;
    std::set<int> planes;
  } cases[] = {
      {2.2f, 2.8f, {}},         // strictly between two planes
      {2.0f, 3.0f, {2}},        // the upper end on a plane does not count
      {2.0f, 2.0f, {2}},        // flat on a plane
      {1.5f, 4.2f, {2, 3, 4}},  // ceil(lo) up to before ceil(hi)
      {-3.0f, -1.5f, {0}},      // below the box: its first plane only
      {7.0f, 9.0f, {}},         // above the box
      {kNaN, 2.0f, {}},         // a NaN extent never takes part
      {-1e30f, 1e30f, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    const std::vector<VectorT<float, 3>> tri = {{{0, c.y0, 0}}, {{1, c.y1, 0}}, {{0, c.y1, 1}}};
    EXPECT_EQ(candidate_planes_y(tri), c.planes) << c.y0 << ".." << c.y1;
  }
}

TEST(CrossingIndex, CandidatesOverlapBothPlanes) {
  // Two triangles: one spanning z 1..3 at y 0..4, one at z 4.5 only.
  PrimitiveMesh m;
  m.points = {{{0, 0, 1}}, {{5, 4, 1}}, {{0, 4, 3}}, {{0, 0, 4.5f}}, {{5, 4, 4.5f}}, {{0, 4, 4.5f}}};
  m.triangles = {{{0, 1, 2}}, {{3, 4, 5}}};
  PrimitiveIntervalIntersections index(m, ibox(0, 6));
  PrimitiveBits outer(2), inner(2);
  std::set<int32_t> candidates;
  index.apply_planes(2, 0, 2, outer);  // z up to 2: only the first
  for (int y = 0; y <= 2; ++y) index.apply_plane(1, y, inner, outer, candidates);
  EXPECT_EQ(candidates, (std::set<int32_t>{0}));
  index.apply_plane(1, 3, inner, outer, candidates);
  index.apply_plane(1, 4, inner, outer, candidates);  // y = 4 ends both
  EXPECT_TRUE(candidates.empty());
}

// The events gathered for a walk give, plane by plane, the candidates that
// applying every event of each plane gives; on a sphere mesh cut by the
// index's box, so some primitives start or stop outside it.
TEST(CrossingIndex, GatheredEventsGiveTheWalksCandidates) {
  const PrimitiveMesh m = primitive_mesh(make_sphere(5.3f, 14, 15), {{7.3f, 6.6f, 8.2f}});
  const AABBoxT<int, 3> box({{2, 3, 4}}, {{11, 10, 13}});
  PrimitiveIntervalIntersections index(m, box);
  const int64_t count = m.primitive_count();
  int compared = 0;
  for (auto [outer, inner] : {std::pair{2, 1}, std::pair{2, 0}, std::pair{1, 0}}) {
    for (int o = box.min[outer]; o <= box.max[outer]; ++o) {
      PrimitiveBits outer_bits(count), inner_bits(count);
      index.apply_planes(outer, box.min[outer], o, outer_bits);
      std::vector<int32_t> first, events;
      index.candidate_events(inner, outer_bits, first, events);
      ASSERT_EQ(first.size(), size_t(box.max[inner] - box.min[inner] + 2));
      std::set<int32_t> want, got;
      for (int i = box.min[inner]; i <= box.max[inner]; ++i) {
        index.apply_plane(inner, i, inner_bits, outer_bits, want);
        const size_t plane = size_t(i - box.min[inner]);
        for (int32_t k = first[plane]; k < first[plane + 1]; ++k) {
          const int32_t c = events[size_t(k)];
          if (c & 1)
            got.erase(c >> 1);
          else
            got.insert(c >> 1);
        }
        ASSERT_EQ(got, want) << outer << " " << o << " " << inner << " " << i;
        compared += !want.empty();
      }
    }
  }
  EXPECT_GT(compared, 100);
}

TEST(CrossingIndex, RayTriangleCrossings) {
  const V3 p0{{0, 0, 0}}, p1{{1, 0, 0}}, p2{{0, 1, 0}};  // normal +z
  auto ray = [](V3 o, V3 d, double end = 1e9) { return RayT<double, 3>{o, d, 0.0, end}; };
  struct Case {
    RayT<double, 3> r;
    bool hit;
    double t;
    int facing;
  } cases[] = {
      {ray({{0.25, 0.25, -2}}, {{0, 0, 1}}), true, 2.0, 1},
      {ray({{0.25, 0.25, 2}}, {{0, 0, -1}}), true, 2.0, 0},
      {ray({{0.5, 0.5, -1}}, {{0, 0, 1}}), true, 1.0, 1},  // on the hypotenuse
      {ray({{0, 0, -1}}, {{0, 0, 1}}), true, 1.0, 1},      // through a vertex
      {ray({{0.6, 0.6, -1}}, {{0, 0, 1}}), false, 0, 0},
      {ray({{-0.1, 0.2, -1}}, {{0, 0, 1}}), false, 0, 0},
      {ray({{0.2, 0.2, 0}}, {{1, 0, 0}}), false, 0, 0},  // parallel to the plane
      {ray({{0.25, 0.25, -2}}, {{0, 0, 1}}, 1.5), false, 0, 0},
      {ray({{0.25, 0.25, 1}}, {{0, 0, 1}}), false, 0, 0},  // behind the origin
  };
  for (const auto& c : cases) {
    const auto h = ray_crosses_triangle(c.r, p0, p1, p2);
    ASSERT_EQ(h.has_value(), c.hit) << c.r.origin << c.r.direction;
    if (!c.hit) continue;
    EXPECT_NEAR(h->t, c.t, 1e-12);
    EXPECT_EQ(h->facing, c.facing);
    EXPECT_EQ(h->id, -1);
  }
}

TEST(CrossingIndex, QuadsAsTwoTriangles) {
  PrimitiveMesh m;
  m.points = {{{0, 0, 0}}, {{2, 0, 0}}, {{2, 2, 0}}, {{0, 2, 0}}};
  m.triangles = {};
  m.quads = {{{0, 1, 2, 3}}, {{0, 1, 2, 2}}};
  const RayT<double, 3> diagonal{{{1, 1, -1}}, {{0, 0, 1}}, 0.0, 10.0};
  const RayT<double, 3> upper{{{0.5, 1.5, -1}}, {{0, 0, 1}}, 0.0, 10.0};
  std::vector<RayCrossing> out;
  PrimitiveIntervalIntersections::collect_crossings(m, diagonal, {0}, out);
  EXPECT_EQ(out.size(), 1u);  // one crossing for the split diagonal
  EXPECT_TRUE(intersect_primitive(m, 0, upper).has_value());
  EXPECT_FALSE(intersect_primitive(m, 1, upper).has_value());  // the triangle quad misses there
}

// The bin matrix finds, for axis-aligned rays through a sphere of triangles
// and a box of quads, the crossings that testing every primitive finds, in
// the same order; a ray along a primitive's box face still tests it.
TEST(CrossingIndex, BinMatrixFindsEveryPrimitiveTheRayCrosses) {
  PrimitiveMesh m = primitive_mesh(make_sphere(4.3f, 12, 13), {{6.2f, 5.7f, 6.4f}});
  const int32_t base = int32_t(m.points.size());
  for (const auto& p : std::vector<VectorT<float, 3>>{
           {{1, 1, 1}}, {{3, 1, 1}}, {{3, 3, 1}}, {{1, 3, 1}}, {{1, 1, 3}}, {{3, 1, 3}}, {{3, 3, 3}}, {{1, 3, 3}}})
    m.points.push_back(p);
  for (const auto& q : std::vector<VectorT<int32_t, 4>>{
           {{0, 3, 2, 1}}, {{4, 5, 6, 7}}, {{0, 1, 5, 4}}, {{2, 3, 7, 6}}, {{0, 4, 7, 3}}, {{1, 2, 6, 5}}})
    m.quads.push_back({{base + q[0], base + q[1], base + q[2], base + q[3]}});
  const PrimitiveBinMatrix bins(m);
  ASSERT_EQ(bins.boxes().size(), size_t(m.primitive_count()));
  int crossings = 0;
  for (int axis = 0; axis < 3; ++axis)
    for (double a : {1.0, 2.0, 2.5, 3.0, 4.0, 5.5, 6.0, 7.25, 9.0})
      for (double b : {1.0, 2.0, 3.0, 4.5, 6.0, 8.0, 10.0}) {
        RayT<double, 3> ray;
        ray.origin[axis] = -1.0;
        ray.origin[(axis + 1) % 3] = a;
        ray.origin[(axis + 2) % 3] = b;
        ray.direction = V3{{0, 0, 0}};
        ray.direction[axis] = 1.0;
        ray.start = 0.0;
        ray.end = 100.0;
        std::vector<double> want;
        for (int64_t p = 0; p < m.primitive_count(); ++p)
          if (auto hit = intersect_primitive(m, p, ray)) want.push_back(hit->t);
        std::sort(want.begin(), want.end());
        std::vector<double> got;
        for (const RayCrossing& c : bins.query(m, ray)) got.push_back(c.t);
        EXPECT_EQ(got, want) << "axis " << axis << " at " << a << ", " << b;
        crossings += int(got.size());
      }
  EXPECT_GT(crossings, 100);
  // A ray along the face y = 1 of the box meets the faces x = 1 and x = 3 on
  // their edges, where its y lies on their boxes' bounds: both are tested.
  const RayT<double, 3> along{{{-1, 1, 2}}, {{1, 0, 0}}, 0.0, 100.0};
  const std::vector<RayCrossing> edge = bins.query(m, along);
  ASSERT_EQ(edge.size(), 2u);
  EXPECT_EQ(edge[0].t, 2.0);
  EXPECT_EQ(edge[1].t, 4.0);
}

// --- inside / outside ---------------------------------------------------------

// The classified inside cells of a mesh on an n^3 grid.
std::set<std::array<int, 3>> inside_cells(const PrimitiveMesh& mesh, int n, int* passes = nullptr) {
  FieldT<float> f(n, n, n);
  set(f, 0.0f);
  DenseInsideOutsideWrapper w{f, 1.0f, 0.0f, ibox(0, n - 1)};
  classify_inside_outside(w, mesh);
  w.post_process();
  if (passes) *passes = w.pass_count;
  std::set<std::array<int, 3>> cells;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        EXPECT_TRUE(f(x, y, z) == 1.0f || f(x, y, z) == 0.0f);
        if (f(x, y, z) == 1.0f) cells.insert({x, y, z});
      }
  for (size_t i = 0; i < f.padded_size(); ++i) EXPECT_TRUE(f.data()[i] == 0.0f || f.data()[i] == 1.0f);
  return cells;
}

std::set<std::array<int, 3>> cells_in(const V3& lo, const V3& hi) {
  std::set<std::array<int, 3>> c;
  for (int z = int(std::ceil(lo[2])); z <= int(std::floor(hi[2])); ++z)
    for (int y = int(std::ceil(lo[1])); y <= int(std::floor(hi[1])); ++y)
      for (int x = int(std::ceil(lo[0])); x <= int(std::floor(hi[0])); ++x) c.insert({x, y, z});
  return c;
}

TEST(InsideOutside, ClosedBoxes) {
  struct Case {
    VectorT<float, 3> lo, hi;
    V3 want_lo, want_hi;
  } cases[] = {
      {{{2.5f, 2.5f, 2.5f}}, {{7.5f, 7.5f, 7.5f}}, {{3, 3, 3}}, {{7, 7, 7}}},
      // A face on the low side on voxel centres counts them inside; on the
      // high side only the ray along x votes for them, so they stay outside.
      {{{3.0f, 2.5f, 2.5f}}, {{7.5f, 7.5f, 7.5f}}, {{3, 3, 3}}, {{7, 7, 7}}},
      {{{2.5f, 2.5f, 2.5f}}, {{7.0f, 7.5f, 7.5f}}, {{3, 3, 3}}, {{6, 7, 7}}},
      // Clipped by the grid.
      {{{-4.5f, 2.5f, 2.5f}}, {{3.5f, 4.5f, 4.5f}}, {{0, 3, 3}}, {{3, 4, 4}}},
  };
  for (const auto& c : cases) {
    int passes = 0;
    const auto got = inside_cells(primitive_mesh(make_box(c.lo, c.hi)), 12, &passes);
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(got, cells_in(c.want_lo, c.want_hi)) << c.lo << c.hi;
  }
  EXPECT_EQ(inside_cells(primitive_mesh(make_box({{2.5f, 2.5f, 2.5f}}, {{7.5f, 7.5f, 7.5f}})), 12).size(), 125u);
}

// Rays through the poles, shared edges and vertices of a sphere mesh: every
// cell well inside the polyhedron is inside, every cell well outside is out.
TEST(InsideOutside, SphereMeshAgainstDistanceToCentre) {
  const int n = 16;
  const TriangleList sphere = make_sphere(5.3f, 24, 24);
  const VectorT<float, 3> c{{8, 8, 8}};
  const auto got = inside_cells(primitive_mesh(sphere, c), n);
  const double inner = 5.3 * std::cos(M_PI / 24) * std::cos(M_PI / 24) - 0.05, outer = 5.3 + 0.05;
  int checked = 0;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double r = length(V3{{x - 8.0, y - 8.0, z - 8.0}});
        if (r < inner) {
          EXPECT_TRUE(got.count({x, y, z})) << x << " " << y << " " << z;
          ++checked;
        } else if (r > outer) {
          EXPECT_FALSE(got.count({x, y, z})) << x << " " << y << " " << z;
        }
      }
  EXPECT_GT(checked, 400);
}

TEST(InsideOutside, OpenMeshesAndMissedBoxesMarkNothing) {
  PrimitiveMesh one;
  one.points = {{{1, 1, 2.5f}}, {{9, 1, 4.5f}}, {{1, 9, 6.5f}}};
  one.triangles = {{{0, 1, 2}}};
  for (auto& p : one.points) one.bounds.expand(p);
  int passes = -1;
  EXPECT_TRUE(inside_cells(one, 10, &passes).empty());
  EXPECT_EQ(passes, 3);

  // A box outside the region: no pass, every voxel outside.
  FieldT<float> f(10, 10, 10);
  set(f, 0.0f);
  DenseInsideOutsideWrapper w{f, 1.0f, -2.0f, ibox(0, 9)};
  classify_inside_outside(w, primitive_mesh(make_box({{20, 20, 20}}, {{25, 25, 25}})));
  EXPECT_EQ(w.pass_count, 0);
  w.post_process();
  EXPECT_EQ(max(f), -2.0f);
  EXPECT_EQ(min(f), -2.0f);
}

TEST(InsideOutside, ClassificationDoesNotDependOnThreads) {
  const PrimitiveMesh mesh = primitive_mesh(make_sphere(6.1f, 17, 13), {{9.3f, 8.7f, 9.1f}});
  std::set<std::array<int, 3>> one, many;
  with_threads(1, [&] { one = inside_cells(mesh, 20); });
  with_threads(many_threads(), [&] { many = inside_cells(mesh, 20); });
  EXPECT_EQ(one, many);
  EXPECT_GT(one.size(), 500u);
}

// The row walk on its own: crossings given, the voted voxels of a row 0..9.
TEST(InsideOutside, RowWalk) {
  auto c = [](double t, int facing) { return RayCrossing{t, uint8_t(facing), -1}; };
  struct Case {
    const char* what;
    std::vector<RayCrossing> crossings;
    std::set<int> inside;
  } cases[] = {
      {"one crossing", {c(2.5, 0)}, {}},
      {"enter and leave", {c(2.5, 0), c(5.5, 1)}, {3, 4, 5}},
      {"centres on the surface", {c(3.0, 0), c(6.0, 1)}, {3, 4, 5, 6}},
      {"shared edge on entry", {c(2.5, 0), c(2.5, 0), c(5.5, 1)}, {3, 4, 5}},
      {"grazing a centre", {c(4.0, 0), c(4.0, 1)}, {4}},
      {"grazing between centres", {c(4.5, 1), c(4.5, 0)}, {}},
      {"grazing inside", {c(1.5, 0), c(4.0, 1), c(4.0, 0), c(7.5, 1)}, {2, 3, 4, 5, 6, 7}},
      {"unclosed", {c(1.5, 0), c(3.5, 1), c(6.5, 0)}, {2, 3, 7, 8, 9}},
      {"beyond the row", {c(12.0, 0), c(14.0, 1)}, {}},
  };
  for (const auto& cs : cases) {
    FieldT<float> f(10, 1, 1);
    set(f, 0.0f);
    DenseInsideOutsideWrapper w{f, 1.0f, 0.0f, AABBoxT<int, 3>({{0, 0, 0}}, {{9, 0, 0}})};
    mark_inside_along_ray(w, cs.crossings, 0, 0, 9, 0, 0, 0.0, 1.0);
    std::set<int> got;
    for (int x = 0; x < 10; ++x)
      if (f(x, 0, 0) != 0.0f) got.insert(x);
    EXPECT_EQ(got, cs.inside) << cs.what;
  }
}

// --- polygons -----------------------------------------------------------------

double area2d(const std::vector<VectorT<float, 2>>& p, const VectorT<int32_t, 3>& t,
              const std::vector<uint64_t>& poly) {
  auto at = [&](int32_t idx) {
    for (size_t i = 0; i < poly.size(); ++i)
      if (int32_t(poly[i] & 0xFFFFFFFFu) == idx) return p[i];
    ADD_FAILURE() << "index " << idx << " not in the polygon";
    return p[0];
  };
  const auto a = at(t[0]), b = at(t[1]), c = at(t[2]);
  return 0.5 * std::fabs((double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]));
}

TEST(Polygons, TriangleProjectsAndTriangulatesToItself) {
  const std::vector<VectorT<float, 3>> pts = {{{1, 1, 1}}, {{1, 3, 1}}, {{4, 1, 1}}};
  const std::vector<uint64_t> poly = {0, 1, 2};
  std::vector<VectorT<float, 2>> proj;
  project_polygon(proj, pts, poly);
  ASSERT_EQ(proj.size(), 3u);
  // x towards the last vertex (4, 1, 1), so the second vertex lies on y.
  const float tol = 3 * 0x1p-12f * 3;
  EXPECT_EQ(proj[0][0], 0.0f);
  EXPECT_EQ(proj[0][1], 0.0f);
  EXPECT_NEAR(proj[1][0], 0.0f, tol);
  EXPECT_NEAR(std::fabs(proj[1][1]), 2.0f, tol);
  EXPECT_NEAR(proj[2][0], 3.0f, tol);
  EXPECT_NEAR(proj[2][1], 0.0f, tol);
  std::vector<VectorT<int32_t, 3>> tris;
  triangulate_polygon(tris, proj, poly);
  ASSERT_EQ(tris.size(), 1u);
  EXPECT_EQ(tris[0], (VectorT<int32_t, 3>{{2, 1, 0}}));

  std::vector<VectorT<float, 2>> untouched = {{{9, 9}}};
  project_polygon(untouched, pts, {0, 1});
  EXPECT_EQ(untouched.size(), 1u);
}

TEST(Polygons, EarClippingCoversThePolygon) {
  // Point indices carry high bits that the triangulation drops.
  const uint64_t hi = uint64_t(1) << 32;
  struct Case {
    const char* what;
    std::vector<VectorT<float, 2>> p;
    double area;
  } cases[] = {
      {"convex quad", {{{0, 0}}, {{2, 0}}, {{2, 1}}, {{0, 1}}}, 2.0},
      {"clockwise quad", {{{0, 0}}, {{0, 1}}, {{2, 1}}, {{2, 0}}}, 2.0},
      {"L shape", {{{0, 0}}, {{3, 0}}, {{3, 1}}, {{1, 1}}, {{1, 3}}, {{0, 3}}}, 5.0},
      {"arrow", {{{0, 0}}, {{4, 2}}, {{0, 4}}, {{1.5f, 2}}}, 5.0},
      {"comb",
       {{{0, 0}},
        {{5, 0}},
        {{5, 3}},
        {{4, 3}},
        {{4, 1}},
        {{3, 1}},
        {{3, 3}},
        {{2, 3}},
        {{2, 1}},
        {{1, 1}},
        {{1, 3}},
        {{0, 3}}},
       11.0},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> poly;
    for (size_t i = 0; i < c.p.size(); ++i) poly.push_back(hi * (i + 1) + 10 + i);
    std::vector<VectorT<int32_t, 3>> tris = {{{-1, -1, -1}}};  // appended to
    triangulate_polygon(tris, c.p, poly);
    ASSERT_EQ(tris.size(), c.p.size() - 1) << c.what;
    double total = 0;
    for (size_t i = 1; i < tris.size(); ++i) total += area2d(c.p, tris[i], poly);
    EXPECT_NEAR(total, c.area, 1e-5) << c.what;
  }
}

// Self-intersecting polygons may leave no ear: the walk still ends with one
// final triangle of polygon vertices.
TEST(Polygons, EveryPolygonEndsWithOneFinalTriangle) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> d(-1, 1);
  for (int n = 3; n < 12; ++n)
    for (int rep = 0; rep < 20; ++rep) {
      std::vector<VectorT<float, 2>> p(static_cast<size_t>(n));
      std::vector<uint64_t> poly;
      for (int i = 0; i < n; ++i) {
        p[size_t(i)] = {{d(gen), d(gen)}};
        poly.push_back(uint64_t(i));
      }
      std::vector<VectorT<int32_t, 3>> tris;
      triangulate_polygon(tris, p, poly);
      ASSERT_GE(tris.size(), 1u);
      ASSERT_LE(tris.size(), size_t(n - 2));
      for (const auto& t : tris)
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(t[k] >= 0 && t[k] < n);
    }
}

}  // namespace
