// The monotone cubic sampling of whole tiles at every vector width the
// processor runs, held bit for bit against the per-sample code that the
// device kernels run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <array>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Core/math/field.h"
#include "Core/simulation/cpu_advection_cubic.h"
#include "Core/simulation/cpu_advection_loops.h"
#include "support/vector_widths.h"

using namespace vlx;
using test_support::bits;
using test_support::runnable_widths;

namespace {

// A grid whose data exercise every branch of the fits: smooth and rough
// values, steps, plateaus (zero secants), a signed zero, and a few NaNs and
// infinities that must propagate the same way in every lane.
FieldT<float> rough_grid(int nx, int ny, int nz, unsigned seed = 7) {
  FieldT<float> g(nx, ny, nz);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        float v = std::sin(0.7f * i) * std::cos(0.4f * j + 0.3f * k) + 0.3f * u(gen);
        if ((i + 2 * j + 3 * k) % 11 == 0) v = 1.0f;                  // plateaus
        if ((i * 7 + j * 5 + k) % 13 == 0) v = i > nx / 2 ? 2.0f : -2.0f;  // steps
        g(i, j, k) = v;
      }
  g(5, 4, 4) = -0.0f;
  g(9, 5, 6) = std::numeric_limits<float>::quiet_NaN();
  g(12, 3, 3) = std::numeric_limits<float>::infinity();
  g(14, 6, 2) = -std::numeric_limits<float>::infinity();
  return g;
}

}  // namespace

TEST(AdvectionCubicTile, EveryVectorWidthMatchesPerSampleCode) {
  const FieldT<float> grid = rough_grid(19, 9, 8);
  const GridView g = grid_view(grid);
  // Points of every kind: random ones over and beyond the grid, integer
  // ones, the edges of the cubic band, and non-finite coordinates.
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> ux(-2.0f, 21.0f), uy(-2.0f, 11.0f), uz(-2.0f, 10.0f);
  std::vector<float> x, y, z;
  auto add = [&](float a, float b, float c) {
    x.push_back(a);
    y.push_back(b);
    z.push_back(c);
  };
  for (int s = 0; s < 700; ++s) add(ux(gen), uy(gen), uz(gen));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float edges[] = {0.9f, 1.0f, 4.0f, 4.5f, 15.99f, 16.0f, 17.1f};  // nx - 3 = 16
  for (float e : edges) {
    add(e, 3.25f, 4.5f);
    add(6.5f, e * 0.4f, 3.0f);
    add(7.25f, 4.5f, e * 0.35f);
  }
  for (float e : {nan, inf, -inf, 1e30f, -1e30f}) {
    add(e, 4.5f, 4.5f);
    add(8.5f, e, 4.5f);
    add(8.5f, 4.5f, e);
  }
  for (int s = 0; s < 40; ++s) add(float(2 + s % 14), float(1 + s % 5), float(1 + s % 4));
  // The points near the NaN, the infinities and the signed zero, densely.
  for (int s = 0; s < 64; ++s) add(8.0f + 0.1f * s, 4.2f + 0.02f * s, 5.3f + 0.01f * s);
  for (int s = 0; s < 64; ++s) add(11.0f + 0.05f * s, 2.1f + 0.03f * s, 1.9f + 0.02f * s);

  std::vector<float> expect(x.size());
  for (size_t s = 0; s < x.size(); ++s) expect[s] = sample_monotone_cubic(g, x[s], y[s], z[s]);

  // Tiles of every remainder of the wide kernels' groups, and whole ones.
  for (VectorIsa isa : runnable_widths())
    for (int tile : {1, 2, 3, 5, 7, 16, 19, 37, kCubicTileMax}) {
      SCOPED_TRACE(std::string(vector_isa_name(isa)) + ", tiles of " + std::to_string(tile));
      std::vector<float> out(x.size(), -7.0f);
      for (size_t t0 = 0; t0 < x.size(); t0 += size_t(tile)) {
        const int n = int(std::min(x.size() - t0, size_t(tile)));
        sample_monotone_cubic_tile(isa, g, &x[t0], &y[t0], &z[t0], n, &out[t0]);
      }
      for (size_t s = 0; s < x.size(); ++s)
        ASSERT_EQ(bits(out[s]), bits(expect[s])) << "at (" << x[s] << ", " << y[s] << ", " << z[s] << ")";
    }
}

// Several grids sampled at one tile of points (the points sorted once for
// all) get what each gets alone, also when a grid of another shape is among
// them.
TEST(AdvectionCubicTile, SeveralGridsGetWhatEachGetsAlone) {
  const FieldT<float> a = rough_grid(19, 9, 8, 7), b = rough_grid(19, 9, 8, 8), c = rough_grid(23, 9, 8, 9);
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> ux(0.0f, 20.0f), uy(0.0f, 9.0f), uz(0.0f, 8.0f);
  std::vector<float> x, y, z;
  for (int s = 0; s < kCubicTileMax; ++s) {
    // Mostly inside the cubic band, some beyond it.
    x.push_back(s % 5 ? 1.0f + 0.12f * float(s) : ux(gen));
    y.push_back(s % 7 ? 2.0f + 0.03f * float(s) : uy(gen));
    z.push_back(s % 9 ? 1.5f + 0.02f * float(s) : uz(gen));
  }
  const std::vector<std::vector<const FieldT<float>*>> sets = {{&a, &b}, {&a, &b, &a}, {&a, &c, &b}};
  for (VectorIsa isa : runnable_widths())
    for (const auto& set : sets)
      for (int n : {5, 16, 37, kCubicTileMax}) {
        SCOPED_TRACE(std::string(vector_isa_name(isa)) + ", " + std::to_string(set.size()) + " grids, " +
                     std::to_string(n) + " points");
        std::vector<GridView> views;
        for (const FieldT<float>* g : set) views.push_back(grid_view(*g));
        std::vector<std::vector<float>> together(set.size(), std::vector<float>(size_t(n), -7.0f));
        std::vector<float*> out;
        for (auto& o : together) out.push_back(o.data());
        sample_monotone_cubic_tile(isa, views.data(), int(views.size()), x.data(), y.data(), z.data(), n, out.data());
        for (size_t g = 0; g < set.size(); ++g) {
          std::vector<float> alone(size_t(n), -9.0f);
          sample_monotone_cubic_tile(isa, views[g], x.data(), y.data(), z.data(), n, alone.data());
          for (int t = 0; t < n; ++t)
            ASSERT_EQ(bits(together[g][size_t(t)]), bits(alone[size_t(t)])) << "grid " << g << ", point " << t;
        }
      }
}

namespace {

// Departure points of a block of rows j0 .. j0 + rows - 1 of slice k, tiles
// of n points from column i0, through a displacement field d(i, j, k): row m
// at points[m * kCubicTileMax ...].
struct BlockPoints {
  std::vector<float> x, y, z;
  int rows, n;
  template <class D>
  BlockPoints(int rows_, int n_, int i0, int j0, int k, D d)
      : x(size_t(rows_) * kCubicTileMax, 0.0f), y(x.size(), 0.0f), z(x.size(), 0.0f), rows(rows_), n(n_) {
    for (int m = 0; m < rows; ++m)
      for (int t = 0; t < n; ++t) {
        const size_t s = size_t(m) * kCubicTileMax + size_t(t);
        const int i = i0 + t, j = j0 + m;
        const std::array<float, 3> p = d(i, j, k);
        x[s] = float(i) - p[0];
        y[s] = float(j) - p[1];
        z[s] = float(k) - p[2];
      }
  }
  CubicBlock block() const { return CubicBlock{x.data(), y.data(), z.data(), kCubicTileMax, rows, n}; }
};

}  // namespace

// Blocks of neighbouring rows, as the advection loops sample them: groups
// whose supports lie side by side and stack from row to row (in one run or
// two), rows that stop stacking part way (a shift of one row along x, y or z),
// groups with lanes beyond the cubic band or at non-finite points, three runs
// in a group, and tiles of every remainder; every value the per-sample code's,
// in one grid and in two grids at once.
TEST(AdvectionCubicTile, BlocksOfRowsMatchPerSampleCode) {
  const int nx = 140, ny = 14, nz = 9;
  const FieldT<float> a = rough_grid(nx, ny, nz, 7), b = rough_grid(nx, ny, nz, 8);
  const GridView ga = grid_view(a), gb = grid_view(b);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  using P = std::array<float, 3>;
  struct Flow {
    const char* what;
    std::function<P(int, int, int)> d;
  };
  const Flow flows[] = {
      {"uniform", [](int, int, int) { return P{0.3f, 0.6f, 0.25f}; }},
      {"whole cells", [](int, int, int) { return P{-1.0f, 1.0f, 0.0f}; }},
      // Faster along x than the rows: two runs where the base jumps by two.
      {"stretched", [](int i, int, int) { return P{-0.07f * float(i) - 0.3f, 0.45f, 0.7f}; }},
      // Slower: two runs where it stays.
      {"squeezed", [](int i, int, int) { return P{0.09f * float(i) + 0.2f, 0.35f, 0.4f}; }},
      // The rows of a support cross a grid row, then a slice, along the tile.
      {"sloped", [](int i, int, int) { return P{0.4f, 0.02f * float(i) - 0.5f, 0.015f * float(i) - 0.6f}; }},
      // Every other row shifted by one sample along x, every third along z.
      {"unstacked", [](int, int j, int) { return P{0.3f + float(j % 2), 0.6f, 0.25f + float(j % 3 == 0)}; }},
      // Rows whose departure rows drift apart (stacked one row in two).
      {"sheared", [](int, int j, int) { return P{0.3f, 0.6f - 0.5f * float(j), 0.25f}; }},
      // Lanes beyond the band on the left and right, and far outside.
      {"leaving", [](int i, int, int) { return P{i < 20 ? 3.5f : i > 120 ? -12.0f : 0.5f, 0.5f, 0.5f}; }},
      {"non-finite",
       [nan](int i, int j, int) { return P{i % 23 == 0 ? nan : 0.3f, j % 2 && i % 17 == 0 ? -1e30f : 0.6f, 0.25f}; }},
      // Three runs in a group: the base jumps twice within eight lanes.
      {"three runs", [](int i, int, int) { return P{-0.3f * float(i % 8), 0.6f, 0.25f}; }},
  };
  for (VectorIsa isa : runnable_widths())
    for (const Flow& f : flows)
      for (int rows = 1; rows <= kCubicBlockRows; ++rows)
        for (int n : {5, 8, 13, 37, kCubicTileMax}) {
          SCOPED_TRACE(std::string(vector_isa_name(isa)) + ", " + f.what + ", " + std::to_string(rows) +
                       " rows of " + std::to_string(n));
          const BlockPoints pts(rows, n, 4, 3, 4, f.d);
          std::vector<float> oa(size_t(rows) * kCubicTileMax, -7.0f), ob(oa.size(), -7.0f), alone(oa.size(), -9.0f);
          float* two[2] = {oa.data(), ob.data()};
          const GridView grids[2] = {ga, gb};
          sample_monotone_cubic_block(isa, grids, 2, pts.block(), two, kCubicTileMax);
          float* one = alone.data();
          sample_monotone_cubic_block(isa, &gb, 1, pts.block(), &one, kCubicTileMax);
          for (int m = 0; m < rows; ++m)
            for (int t = 0; t < n; ++t) {
              const size_t s = size_t(m) * kCubicTileMax + size_t(t);
              ASSERT_EQ(bits(oa[s]), bits(sample_monotone_cubic(ga, pts.x[s], pts.y[s], pts.z[s])))
                  << "row " << m << ", point " << t;
              const float eb = sample_monotone_cubic(gb, pts.x[s], pts.y[s], pts.z[s]);
              ASSERT_EQ(bits(ob[s]), bits(eb)) << "second grid, row " << m << ", point " << t;
              ASSERT_EQ(bits(alone[s]), bits(eb)) << "alone, row " << m << ", point " << t;
            }
          // Nothing beyond the tiles is written.
          if (n < kCubicTileMax) {
            for (int m = 0; m < rows; ++m) EXPECT_EQ(oa[size_t(m) * kCubicTileMax + size_t(n)], -7.0f) << "row " << m;
          }
        }
}

namespace {

// A grid of +0 but for a box of rough values (columns 40 .. 70, rows 4 .. 7,
// slices 2 .. 5), a -0 and a NaN outside it.
FieldT<float> sparse_grid(int nx, int ny, int nz) {
  const FieldT<float> rough = rough_grid(nx, ny, nz, 9);
  FieldT<float> g(nx, ny, nz);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        g(i, j, k) = (i >= 40 && i <= 70 && j >= 4 && j <= 7 && k >= 2 && k <= 5) ? rough(i, j, k) : 0.0f;
  g(100, 9, 3) = -0.0f;
  g(20, 2, 6) = std::numeric_limits<float>::quiet_NaN();
  return g;
}

}  // namespace

// The zeros of a grid: per row the columns of the values other than +0 (a -0
// and a NaN among them) of the 2 x 2 rows of the inner cells there, held
// against their definition.
TEST(AdvectionCubicTile, ZerosOfAGridAreTheColumnsItsInnerCellsHold) {
  const int nx = 120, ny = 12, nz = 8;
  const FieldT<float> g = sparse_grid(nx, ny, nz);
  CubicZeros z;
  find_cubic_zeros(grid_view(g), z);
  EXPECT_TRUE(z.useful);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j) {
      int lo = nx, hi = -1;
      for (int c = k; c <= k + 1; ++c)
        for (int b = j; b <= j + 1; ++b)
          for (int i = 0; i < nx; ++i)
            if (b >= 0 && b < ny && c >= 0 && c < nz && test_support::bits(g(i, b, c)) != 0u) {
              lo = std::min(lo, i);
              hi = std::max(hi, i);
            }
      const size_t r = size_t(j) + size_t(ny) * size_t(k);
      ASSERT_EQ(z.lo[r], lo) << "row " << j << ", slice " << k;
      ASSERT_EQ(z.hi[r], hi) << "row " << j << ", slice " << k;
    }
  // A grid held everywhere has no inner cell of +0 alone.
  FieldT<float> full(nx, ny, nz);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) full(i, j, k) = 1.0f;
  CubicZeros none;
  find_cubic_zeros(grid_view(full), none);
  EXPECT_FALSE(none.useful);
}

// Inner cells of +0 alone take +0 without their fits (whatever the rest of
// the support holds: a NaN among it), wherever they lie in a block (whole
// groups, stacks, groups with lanes elsewhere, the sorted rest), in one grid
// and beside another: every value the per-sample code's.
TEST(AdvectionCubicTile, InnerCellsOfZerosGiveWhatTheFitsGive) {
  const int nx = 140, ny = 14, nz = 9;
  const FieldT<float> sparse = sparse_grid(nx, ny, nz), dense = rough_grid(nx, ny, nz, 4);
  const GridView gs = grid_view(sparse), gd = grid_view(dense);
  CubicZeros zs, zd;
  find_cubic_zeros(gs, zs);
  find_cubic_zeros(gd, zd);
  using P = std::array<float, 3>;
  const std::function<P(int, int, int)> flows[] = {
      [](int, int, int) { return P{0.3f, 0.6f, 0.25f}; },
      [](int i, int, int) { return P{-0.07f * float(i) - 0.3f, 0.45f, 0.7f}; },
      [](int i, int j, int) { return P{0.3f * float(i % 5), 0.6f - 0.5f * float(j), 0.25f}; },
  };
  for (VectorIsa isa : runnable_widths())
    for (size_t f = 0; f < std::size(flows); ++f)
      for (int place = 0; place < 27; ++place) {
        // From column 1, 2 or 5, rows from 1, 3 or 6, in slice 1, 3 or 5.
        const int at[3] = {place % 3, (place / 3) % 3, place / 9};
        const int i0 = at[0] == 0 ? 1 : at[0] == 1 ? 2 : 5, j0 = at[1] == 0 ? 1 : at[1] == 1 ? 3 : 6,
                  k = at[2] == 0 ? 1 : at[2] == 1 ? 3 : 5;
        SCOPED_TRACE(std::string(vector_isa_name(isa)) + ", flow " + std::to_string(f) + ", from column " +
                     std::to_string(i0) + ", rows from " + std::to_string(j0) + ", slice " + std::to_string(k));
        const BlockPoints pts(kCubicBlockRows, 128, i0, j0, k, flows[f]);
        std::vector<float> os(size_t(kCubicBlockRows) * kCubicTileMax, -7.0f), od(os.size(), -7.0f);
        float* out[2] = {os.data(), od.data()};
        const GridView grids[2] = {gs, gd};
        const CubicZeros* zeros[2] = {&zs, &zd};
        sample_monotone_cubic_block(isa, grids, 2, pts.block(), out, kCubicTileMax, zeros);
        for (int m = 0; m < kCubicBlockRows; ++m)
          for (int t = 0; t < 128; ++t) {
            const size_t s = size_t(m) * kCubicTileMax + size_t(t);
            ASSERT_EQ(bits(os[s]), bits(sample_monotone_cubic(gs, pts.x[s], pts.y[s], pts.z[s])))
                << "row " << m << ", point " << t;
            ASSERT_EQ(bits(od[s]), bits(sample_monotone_cubic(gd, pts.x[s], pts.y[s], pts.z[s])))
                << "dense grid, row " << m << ", point " << t;
          }
      }
}

// The width the loops use: the processor's widest, narrowed (never widened)
// by the setting; an unknown setting is none.
TEST(VectorWidth, CapIsTheNarrowerOfTheProcessorAndTheSetting) {
  using V = VectorIsa;
  struct Case {
    V widest;
    const char* setting;
    V expect;
    bool known;
  };
  const Case cases[] = {
      {V::avx512, nullptr, V::avx512, true}, {V::avx512, "", V::avx512, true},
      {V::avx512, "avx2", V::avx2, true},    {V::avx512, "sse", V::sse, true},
      {V::avx512, "avx512", V::avx512, true}, {V::avx2, "avx512", V::avx2, true},
      {V::sse, "avx2", V::sse, true},        {V::avx2, "AVX2", V::avx2, false},
      {V::avx512, "avx", V::avx512, false},  {V::avx2, "avx2 ", V::avx2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(vector_isa_name(c.widest)) + " with " + (c.setting ? c.setting : "(none)"));
    bool known = !c.known;
    EXPECT_EQ(capped_vector_isa(c.widest, c.setting, &known), c.expect);
    EXPECT_EQ(known, c.known);
  }
}

// The loops take the cap the environment sets (CTest runs this also in a
// process with the variable set).
TEST(VectorWidth, TheLoopsTakeTheCapOfTheEnvironment) {
  EXPECT_EQ(cpu_vector_isa(), capped_vector_isa(processor_vector_isa(), std::getenv(kVectorWidthVariable)));
  EXPECT_LE(cpu_vector_isa(), processor_vector_isa());
}
