// Trilinear sampling, ray and triangle geometry, and resampling between grids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/math/field_ops.h"
#include "Core/math/field_resample.h"
#include "Core/math/field_sampling.h"
#include "Core/util/exception.h"
#include "fieldops_support.h"

using namespace vlx;
using namespace fieldops_test;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Independent reference: weights of the eight corners from the fraction.
float ref_trilinear(const FieldT<float>& g, float x, float y, float z) {
  // The base index stops at n - 2 so that a point on the last cell still has an upper neighbour:
  // with 3 cells, x = 2 gives base 1 and fraction 1, which reads cell 2 alone and never index 3.
  // This needs at least two cells along every axis and finite coordinates, since a NaN has no
  // defined conversion to int. Callers pass only points inside the grid; the fraction is not
  // clamped, so others would be extrapolated.
  const float p[3] = {x, y, z};
  const int n[3] = {g.nx(), g.ny(), g.nz()};
  int b[3];
  float f[3];
  for (int a = 0; a < 3; ++a) {
    b[a] = std::max(0, std::min(int(std::floor(p[a])), n[a] - 2));
    f[a] = p[a] - float(b[a]);
  }
  // Summed in double so that adding eight terms brings little rounding of its own into the value
  // the tests compare with.
  double s = 0.0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        s += double(g(b[0] + i, b[1] + j, b[2] + k)) * (i ? f[0] : 1 - f[0]) * (j ? f[1] : 1 - f[1]) *
             (k ? f[2] : 1 - f[2]);
  return float(s);
}

TEST(SampleTrilinear, PointsInsideOutsideAndOnFaces) {
  FieldT<float> g(3, 3, 3);
  fill_random(g, 21);
  // Lies outside the random range [-1, 1), so it cannot be mistaken for an interpolated value.
  const float out = -7.0f;
  // Both end faces count as inside: 2 is valid on three cells, 2.0001 is not, and -0.0 compares
  // equal to 0. NaN, infinities and 1e30 must come out as outside, though none of them can be
  // converted to an int index.
  struct Case {
    float x, y, z;
    bool outside;
  } cases[] = {
      {2, 2, 2, false},     {2.0001f, 1, 1, true}, {-0.0f, 0, 0, false}, {0.5f, 0, 0, false},
      {1.3f, 0.2f, 1.9f, false}, {0, -0.001f, 0, true}, {kNaN, 1, 1, true}, {1, kNaN, 1, true},
      {1, 1, kNaN, true},   {kInf, 1, 1, true},    {1, -kInf, 1, true},   {1e30f, 1, 1, true},
  };
  for (const auto& c : cases) {
    const float v = sample_trilinear(g, out, c.x, c.y, c.z);
    if (c.outside)
      EXPECT_EQ(v, out) << c.x << " " << c.y << " " << c.z;
    else
      EXPECT_NEAR(v, ref_trilinear(g, c.x, c.y, c.z), 1e-5f) << c.x << " " << c.y << " " << c.z;
  }
  // On a cell itself the stored value must come back exactly, also at the last cell, which has no
  // upper neighbour.
  EXPECT_EQ(sample_trilinear(g, out, 2, 2, 2), g(2, 2, 2));
  EXPECT_EQ(sample_trilinear(g, out, 0, 0, 0), g(0, 0, 0));
  EXPECT_FLOAT_EQ(sample_trilinear(g, out, 0.5f, 0, 0), 0.5f * (g(0, 0, 0) + g(1, 0, 0)));
}

// A grid of one cell along an axis is read only inside its storage: the
// upper neighbour along that axis is the cell itself. A 1x1x1 grid is the
// tightest case (its single row is followed by nothing but padding, which
// holds NaN here so that a stray read would show).
TEST(SampleTrilinear, SingleCellAxesStayInside) {
  FieldT<float> one(1, 1, 1);
  set(one, kNaN);
  one(0, 0, 0) = 5.0f;
  EXPECT_EQ(sample_trilinear(one, 0.0f, 0, 0, 0), 5.0f);
  // Half a cell along a one-cell axis is already past its last index 0, so the outside value is
  // expected, not the 5.
  EXPECT_EQ(sample_trilinear(one, 0.0f, 0.5f, 0, 0), 0.0f);
  FieldT<float> flat(4, 3, 1);
  set(flat, kNaN);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) flat(x, y, 0) = float(x + 4 * y);
  // The four cells around the point hold 5, 6, 9 and 10: halfway along x gives 5.5 and 9.5, and a
  // quarter of the way along y gives 6.5.
  EXPECT_FLOAT_EQ(sample_trilinear(flat, 0.0f, 1.5f, 1.25f, 0), 1.5f + 4 * 1.25f);
  // Without cells every point is outside, even the origin.
  FieldT<float> empty;
  EXPECT_EQ(sample_trilinear(empty, 3.0f, 0, 0, 0), 3.0f);
}

TEST(Geometry, RayTriangle) {
  const Vec3f p0{{0, 0, 0}}, p1{{1, 0, 0}}, p2{{0, 1, 0}};
  // No valid result here is -9, so a value still at -9 was not written by the call.
  float w = -9, u = -9, v = -9;
  // The ray meets the plane at (0.25, 0.25, 0): u is the weight of p1, v that of p2, and w = 1 - u
  // - v that of p0.
  intersect_ray_triangle({{0.25f, 0.25f, 1}}, {{0, 0, -1}}, p0, p1, p2, w, u, v);
  EXPECT_FLOAT_EQ(u, 0.25f);
  EXPECT_FLOAT_EQ(v, 0.25f);
  EXPECT_FLOAT_EQ(w, 0.5f);
  w = -9;
  // A direction parallel to the plane has no hit point: u and v are set to 0, and w keeps what the
  // caller put there.
  intersect_ray_triangle({{0.25f, 0.25f, 1}}, {{1, 0, 0}}, p0, p1, p2, w, u, v);
  EXPECT_EQ(u, 0.0f);
  EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(w, -9.0f);
  // Outside the triangle: coordinates outside [0, 1], nothing rejected.
  intersect_ray_triangle({{2, 2, 1}}, {{0, 0, -1}}, p0, p1, p2, w, u, v);
  // The plane is hit at (2, 2, 0), so w = 1 - 2 - 2 = -3. Callers have to test the signs
  // themselves to know whether the triangle was hit.
  EXPECT_FLOAT_EQ(u, 2.0f);
  EXPECT_FLOAT_EQ(w, -3.0f);
}

TEST(Geometry, SolidAngleAndRowProducts) {
  const double pi = std::acos(-1.0);
  const Vec3d a{{1, 0, 0}}, b{{0, 1, 0}}, c{{0, 0, 1}};
  // Three perpendicular axes span one octant of the sphere, 4 pi / 8. The reversed order below
  // gives the same positive angle, so the winding does not matter.
  EXPECT_NEAR(triangle_solid_angle(a, b, c), pi / 2, 1e-12);
  EXPECT_NEAR(triangle_solid_angle(c, b, a), pi / 2, 1e-12);
  MatrixT<double, 3, 3> M{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}, N{{{9, 8, 7}, {6, 5, 4}, {3, 2, 1}}};
  Vec3d out;
  cyclic_row_products(out, M, N);
  // Component i multiplies entry i + 1 of each row of M with entry i + 2 of the same row of N,
  // indices modulo 3, and sums over the rows: for i = 0 this is 14 + 20 + 8 = 42.
  EXPECT_EQ(out[0], 2.0 * 7 + 5.0 * 4 + 8.0 * 1);
  EXPECT_EQ(out[1], 3.0 * 9 + 6.0 * 6 + 9.0 * 3);
  EXPECT_EQ(out[2], 1.0 * 8 + 4.0 * 5 + 7.0 * 2);
}

TEST(Geometry, MarchToZeroCrossing) {
  FieldT<float> g(10, 3, 3);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 10; ++x) g(x, y, z) = float(x) - 5.3f;
  // The field is linear along x and zero at 5.3, well within the ray's range of 0 to 9.
  RayT<double, 3> ray{{{0, 1, 1}}, {{1, 0, 0}}, 0.0, 9.0};
  Vec3d p;
  EXPECT_TRUE(march_to_zero_crossing(g, ray, p, 0.1));
  EXPECT_NEAR(p[0], 5.3, 1e-5);
  EXPECT_EQ(p[1], 1.0);
  // Now the range stops short of the crossing, where the field is still -0.3, so nothing may be
  // reported.
  ray.end = 5.0;
  EXPECT_FALSE(march_to_zero_crossing(g, ray, p, 0.1));
  // A ray that starts outside samples +inf and ends at once.
  RayT<double, 3> away{{{-5, 1, 1}}, {{-1, 0, 0}}, 0.0, 100.0};
  EXPECT_FALSE(march_to_zero_crossing(g, away, p, 0.1));
  // A NaN origin is outside: no conversion of NaN to an index.
  RayT<double, 3> nan{{{std::nan(""), 1, 1}}, {{1, 0, 0}}, 0.0, 100.0};
  EXPECT_FALSE(march_to_zero_crossing(g, nan, p, 0.1));
}

struct ScaleCase {
  const char* name;
  void (*op)(FieldT<float>&, const FieldT<float>&, int);
  // The axis along which the grid holds faces, one more than the cells; -1 for a grid of cell
  // centres.
  int face_axis;
  // Part of the exception text that is compared below, so it has to match what the routine
  // reports.
  int line;
};
const ScaleCase kScale[] = {{"center", scale_up_center, -1, 364},
                            {"west", scale_up_west, 0, 403},
                            {"south", scale_up_south, 1, 444},
                            {"low", scale_up_low, 2, 485}};

TEST(ScaleUp, SizeRuleAndSamplePositions) {
  for (const auto& c : kScale) {
    for (int k : {2, 3}) {
      SCOPED_TRACE(std::string(c.name) + " k=" + std::to_string(k));
      int cd[3] = {6, 6, 6}, fd[3];
      if (c.face_axis >= 0) cd[c.face_axis] = 7;
      // One border cell on each side is not scaled: 6 cells become 2 * 4 + 2 = 10 for k = 2. Along
      // the face axis the intervals between the inner faces are scaled, so 7 faces become 2 * 4 +
      // 3 = 11.
      for (int a = 0; a < 3; ++a) fd[a] = a == c.face_axis ? k * (cd[a] - 3) + 3 : k * (cd[a] - 2) + 2;
      FieldT<float> coarse(cd[0], cd[1], cd[2]), fine(fd[0], fd[1], fd[2]), fine1(fd[0], fd[1], fd[2]);
      fill_random(coarse, 31);
      set(fine, 42.0f);
      set(fine1, 42.0f);
      // The result may not depend on how the work is split among threads. Both grids start at 42,
      // so cells left unwritten agree as well, padding included.
      with_threads(many_threads(), [&] { c.op(fine, coarse, k); });
      with_threads(1, [&] { c.op(fine1, coarse, k); });
      EXPECT_TRUE(same_bits(fine, fine1, true));
      for (int z = 0; z < fd[2]; ++z)
        for (int y = 0; y < fd[1]; ++y)
          for (int x = 0; x < fd[0]; ++x) {
            const int i[3] = {x, y, z};
            bool border = false;
            float p[3];
            for (int a = 0; a < 3; ++a) {
              border = border || i[a] == 0 || i[a] == fd[a] - 1;
              p[a] = i[a] / float(k) + (a == c.face_axis ? 0.5f : 0.5f / float(k));
            }
            // The routines leave the outermost layer to the caller; 42 cannot result from
            // interpolating values in [-1, 1).
            if (border)
              ASSERT_EQ(fine(x, y, z), 42.0f);
            else
              ASSERT_NEAR(fine(x, y, z), ref_trilinear(coarse, p[0], p[1], p[2]), 1e-5f) << x << y << z;
          }
      // One cell too many along x throws with the routine's position.
      FieldT<float> wrong(fd[0] + 1, fd[1], fd[2]);
      set(wrong, 1.0f);
      try {
        c.op(wrong, coarse, k);
        ADD_FAILURE() << "no exception";
      } catch (const FieldDimensionMismatchException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "FieldDimensionMismatchException in Core/math/field:" + std::to_string(c.line) + ": ");
      }
      // The size check comes before this cell is written.
      EXPECT_EQ(wrong(1, 1, 1), 1.0f);
    }
  }
}

TEST(ScaleUp, FactorOneCopiesWithPadding) {
  for (const auto& c : kScale) {
    FieldT<float> coarse(5, 6, 7), fine(5, 6, 7);
    fill_random(coarse, 8);
    // With k = 1 both size rules give equal sizes, so one shape serves all four routines. Unlike
    // larger factors, this one also fills the border and padding, and it does not sample at
    // shifted positions.
    c.op(fine, coarse, 1);
    EXPECT_TRUE(same_bits(fine, coarse, true)) << c.name;
  }
}

TEST(ScaleUp, KnownPositionsForFactorTwo) {
  // A coarse ramp v = x reads back its sample positions directly.
  FieldT<float> coarse(6, 6, 6), fine(10, 10, 10);
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) coarse(x, y, z) = float(x);
  scale_up_center(fine, coarse, 2);
  // Fine cell 1 is sampled at 1 / 2 + 0.25 and cell 2 at 2 / 2 + 0.25.
  EXPECT_FLOAT_EQ(fine(1, 4, 4), 0.75f);
  EXPECT_FLOAT_EQ(fine(2, 4, 4), 1.25f);
  FieldT<float> cu(7, 6, 6), fu(11, 10, 10);
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 7; ++x) cu(x, y, z) = float(x);
  scale_up_west(fu, cu, 2);
  // Along the face axis the offset is 0.5 instead, so fine face 1 falls exactly on coarse face 1.
  EXPECT_FLOAT_EQ(fu(1, 4, 4), 1.0f);
  EXPECT_FLOAT_EQ(fu(2, 4, 4), 1.5f);
}

TEST(ReduceField, PairsAlongEachAxis) {
  // Refused are an axis outside 0 to 2, a reduced axis of only two cells and a single cell along
  // another axis; the output then keeps its size and values.
  struct Case {
    int axis, nx, ny, nz;
    bool written;
  } cases[] = {{0, 5, 4, 4, true}, {1, 4, 6, 3, true}, {2, 3, 3, 7, true}, {2, 4, 4, 2, false}, {3, 4, 4, 4, false},
               {-1, 4, 4, 4, false}, {0, 3, 1, 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.axis);
    FieldT<float> in(c.nx, c.ny, c.nz), out(2, 2, 2);
    fill_random(in, 17);
    set(out, 3.0f);
    reduce_field(in, out, c.axis, 0.5f);
    if (!c.written) {
      EXPECT_EQ(out.nx(), 2);
      EXPECT_EQ(out(1, 1, 1), 3.0f);
      continue;
    }
    int d[3] = {c.nx, c.ny, c.nz};
    const int n = d[c.axis];
    // Rounded up, since an odd count leaves a last cell without a partner: 5 cells give 3.
    d[c.axis] = (n + 1) / 2;
    ASSERT_EQ(out.nx(), d[0]);
    ASSERT_EQ(out.ny(), d[1]);
    ASSERT_EQ(out.nz(), d[2]);
    for (int z = 0; z < d[2]; ++z)
      for (int y = 0; y < d[1]; ++y)
        for (int x = 0; x < d[0]; ++x) {
          int s[3] = {x, y, z};
          s[c.axis] *= 2;
          int t[3] = {s[0], s[1], s[2]};
          t[c.axis] += 1;
          const float a = in(s[0], s[1], s[2]);
          // The lone last cell is copied without the factor: of 5 cells, output 2 takes cell 4 as
          // it is, while output 1 is half the sum of cells 2 and 3.
          const float r = t[c.axis] < n ? (a + in(t[0], t[1], t[2])) * 0.5f : a;
          ASSERT_EQ(out(x, y, z), r);
        }
  }
}

TEST(AddCenterToMac, AddsClampedFaceSums) {
  const int nx = 5, ny = 4, nz = 6;
  FieldT<float> c(nx, ny, nz), u(nx + 1, ny, nz), v(nx, ny + 1, nz), w(nx, ny, nz + 1);
  // The range reaches past both ends of [0, 1], so clamping at 0 and at 1 both matter.
  fill_random(c, 5, -1.0f, 3.0f);
  c(2, 2, 2) = kNaN;
  FieldT<float> u0, v0, w0;
  for (auto* g : {&u, &v, &w}) fill_random(*g, 6);
  // The routine adds in place, so the expected values need the grids as they were before.
  copy_all(u0, u);
  copy_all(v0, v);
  copy_all(w0, w);
  add_center_to_mac(u, v, w, c, 0.5f, -2.0f, 0.0f);
  auto cl = [](float p) { return std::isnan(p) ? 0.0f : std::min(1.0f, std::max(0.0f, p)); };
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx + 1; ++x) {
        // The same index range, taken from the cell counts, holds for each component: with nx = 5
        // the u faces 1 to 3 change, while 0, 4 and 5 keep their values.
        const bool in = x >= 1 && x <= nx - 2 && y >= 1 && y <= ny - 2 && z >= 1 && z <= nz - 2;
        // Each of the two cells is clamped before the sum: 1.5 and 0.25 with scale 0.5 add 0.5 *
        // (1 + 0.25) = 0.625.
        const float eu = in ? u0(x, y, z) + 0.5f * (cl(c(x - 1, y, z)) + cl(c(x, y, z))) : u0(x, y, z);
        ASSERT_EQ(u(x, y, z), eu) << x << y << z;
        // The loop covers the nx + 1 faces of u, one more than v has along x.
        if (x < nx) {
          const float ev = in ? v0(x, y, z) + -2.0f * (cl(c(x, y - 1, z)) + cl(c(x, y, z))) : v0(x, y, z);
          ASSERT_EQ(v(x, y, z), ev) << x << y << z;
        }
      }
  EXPECT_TRUE(same_bits(w, w0, true));  // a zero scale leaves w untouched
  EXPECT_EQ(clamp01(3.0f), 1.0f);
  EXPECT_EQ(clamp01(-2.0f), 0.0f);
  EXPECT_EQ(clamp01(kNaN), 0.0f);
  // Has the size of the cell grid, so it lacks the extra face that u needs along x.
  FieldT<float> bad(nx, ny, nz);
  try {
    add_center_to_mac(bad, v, w, c, 1, 1, 1);
    FAIL();
  } catch (const FieldDimensionMismatchException& e) {
    EXPECT_EQ(std::string(e.what()), "FieldDimensionMismatchException in Core/math/field:922: ");
  }
}

}  // namespace
