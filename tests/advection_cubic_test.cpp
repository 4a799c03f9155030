// The monotone cubic sampling of whole tiles at every vector width the
// processor runs, held bit for bit against the per-sample code that the
// device kernels run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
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
