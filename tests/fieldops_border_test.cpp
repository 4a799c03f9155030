// Boundary slabs, border clamping and gradient ramps.
#include <gtest/gtest.h>

#include "Core/math/field_border.h"
#include "Core/math/field_ops.h"
#include "fieldops_support.h"

using namespace vlx;
using namespace fieldops_test;

namespace {

// Reference of set_border: a cell is written when one of its indices equals
// layer or n-1-layer on its axis.
bool on_slab(int i, int n, int layer) { return layer >= 0 && layer < n && (i == layer || i == n - 1 - layer); }

TEST(SetBorder, MatchesSlabRule) {
  struct Case {
    int nx, ny, nz, layer, expect_written;
  } cases[] = {
      {4, 4, 4, 0, 56}, {4, 4, 4, 1, 56}, {1, 5, 5, 0, 25}, {4, 4, 4, -1, 0}, {4, 4, 8, 5, 32}, {7, 3, 2, 0, 42},
      {6, 9, 5, 4, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.ny) + "x" + std::to_string(c.nz) + " layer " +
                 std::to_string(c.layer));
    FieldT<float> f(c.nx, c.ny, c.nz);
    set(f, 2.0f);
    with_threads(many_threads(), [&] { set_border(f, -1.0f, c.layer); });
    int written = 0;
    for (int z = 0; z < c.nz; ++z)
      for (int y = 0; y < c.ny; ++y) {
        for (int x = 0; x < c.nx; ++x) {
          const bool w = on_slab(x, c.nx, c.layer) || on_slab(y, c.ny, c.layer) || on_slab(z, c.nz, c.layer);
          ASSERT_EQ(f(x, y, z), w ? -1.0f : 2.0f) << x << "," << y << "," << z;
          written += w;
        }
        for (int x = c.nx; x < f.stride(); ++x) ASSERT_EQ(f(x, y, z), 2.0f);
      }
    if (c.expect_written >= 0) {
      EXPECT_EQ(written, c.expect_written);
    }
  }
  FieldT<float> empty;
  set_border(empty, 1.0f, 0);
}

// The depth-1 corners of a 4^3 grid keep their value: 8 cells.
TEST(SetBorder, DepthOneSparesTheCorners) {
  FieldT<float> f(4, 4, 4);
  set(f, 0.0f);
  set_border(f, 1.0f, 1);
  EXPECT_EQ(f(0, 0, 0), 0.0f);
  EXPECT_EQ(f(3, 3, 0), 0.0f);
  EXPECT_EQ(f(1, 0, 0), 1.0f);
  EXPECT_EQ(f(1, 1, 1), 1.0f);
}

TEST(ClampBorder, CopiesInnerNeighbourIncludingEdgesAndCorners) {
  FieldT<float> f(5, 6, 7), r;
  fill_random(f, 3);
  copy_all(r, f);
  with_threads(many_threads(), [&] {
    clamp_border_x(f, 1);
    clamp_border_y(f, 1);
    clamp_border_z(f, 1);
  });
  auto inner = [](int i, int n) { return i < 1 ? 1 : (i > n - 2 ? n - 2 : i); };
  for (int z = 0; z < 7; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(f(x, y, z), r(inner(x, 5), inner(y, 6), inner(z, 7))) << x << y << z;
  // Padding untouched.
  for (int x = 5; x < f.stride(); ++x) EXPECT_EQ(f(x, 0, 0), r(x, 0, 0));
}

TEST(ClampBorder, TwoCellAxisWriteOrder) {
  FieldT<float> f(2, 2, 2);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) f(x, y, z) = float(x + 10 * y + 100 * z);
  FieldT<float> g;
  copy_all(g, f);
  clamp_border_x(f, 1);  // x = 1 from x = 0 first, then x = 0 from the new x = 1
  EXPECT_EQ(f(0, 1, 1), 110.0f);
  EXPECT_EQ(f(1, 1, 1), 110.0f);
  clamp_border_y(g, 1);  // y = 0 from y = 1 first
  EXPECT_EQ(g(1, 0, 1), 111.0f);
  EXPECT_EQ(g(1, 1, 1), 111.0f);
  FieldT<float> h;
  copy_all(h, g);
  clamp_border_z(h, 1);
  EXPECT_EQ(h(1, 1, 0), 111.0f);
}

// An axis with no more than d cells must be left alone: there is no cell d
// inside to copy, and reading it would leave the grid.
TEST(ClampBorder, ShortAxisLeftUnchanged) {
  struct Case {
    int nx, ny, nz, d;
  } cases[] = {{1, 4, 4, 1}, {4, 1, 4, 1}, {4, 4, 1, 1}, {3, 3, 3, 3}, {3, 3, 3, -1}};
  for (const auto& c : cases) {
    FieldT<float> f(c.nx, c.ny, c.nz), r;
    fill_random(f, 9);
    copy_all(r, f);
    if (c.nx <= c.d || c.d < 0) clamp_border_x(f, c.d);
    if (c.ny <= c.d || c.d < 0) clamp_border_y(f, c.d);
    if (c.nz <= c.d || c.d < 0) clamp_border_z(f, c.d);
    EXPECT_TRUE(same_bits(f, r, true)) << c.nx << c.ny << c.nz << " d " << c.d;
  }
  FieldT<float> empty;
  clamp_border_x(empty, 1);
  clamp_border_y(empty, 1);
  clamp_border_z(empty, 1);
}

TEST(GradientField, RampsAndClampedBorders) {
  struct Case {
    int mode;
    VectorT<float, 3> dir;
    int axis;
    float expect[6];
  } cases[] = {
      {0, {{0, 0, 0}}, 0, {0, 0, 0.25f, 0.5f, 0.75f, 0.75f}},
      {1, {{0, 0, 0}}, 1, {0, 0, 0.25f, 0.5f, 0.75f, 0.75f}},
      {2, {{0, 0, 0}}, 2, {0, 0, 0.25f, 0.5f, 0.75f, 0.75f}},
      {3, {{0, 0, 2}}, 2, {0, 0, 0.5f, 1.0f, 1.5f, 1.5f}},
  };
  for (const auto& c : cases) {
    FieldT<float> f(6, 6, 6);
    set(f, 9.0f);
    create_gradient_field(f, c.mode, c.dir);
    for (int i = 0; i < 6; ++i) {
      const int p[3] = {c.axis == 0 ? i : 2, c.axis == 1 ? i : 3, c.axis == 2 ? i : 4};
      EXPECT_EQ(f(p[0], p[1], p[2]), c.expect[i]) << "mode " << c.mode << " i " << i;
    }
  }
  // An unknown mode keeps the interior and still clamps the borders.
  FieldT<float> g(4, 4, 4);
  fill_random(g, 4);
  const float inner = g(1, 2, 2);
  create_gradient_field(g, 7, {{0, 0, 0}});
  EXPECT_EQ(g(1, 2, 2), inner);
  EXPECT_EQ(g(0, 2, 2), inner);
}

}  // namespace
