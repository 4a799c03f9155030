// The RK2 departure points of whole row tiles at every vector width the
// processor runs, held bit for bit against the per-sample tracer that the
// device kernels run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Core/math/field.h"
#include "Core/simulation/cpu_advection_loops.h"
#include "Core/simulation/cpu_advection_rk2.h"
#include "support/vector_widths.h"

using namespace vlx;
using test_support::bits;
using test_support::runnable_widths;

namespace {

int width(VectorIsa isa) { return isa == VectorIsa::avx512 ? 16 : isa == VectorIsa::avx2 ? 8 : 4; }

// The tile at the given width: the wide kernels, or the portable SSE code.
template <int St>
void rk2_tile(VectorIsa isa, const RK2Tracer& tr, int j, int k, int i0, int n, float* x, float* y, float* z) {
  const VelocityRows rows = velocity_rows<St>(tr.vel, j, k);
  if (isa == VectorIsa::sse)
    rk2_rows_portable<St>(tr, rows, j, k, i0, n, x, y, z);
  else
    ASSERT_TRUE(rk2_rows_wide(isa, St, tr, rows, j, k, i0, n, x, y, z));
}

// Face velocities up to 6 cells a step, so that midpoints leave the band and
// the face grids (read extrapolated there); a calm patch of zeros (midpoints
// on whole and half cells) and a few signed zeros, NaNs and infinities.
struct Faces {
  FieldT<float> u, v, w;
  Faces(int nx, int ny, int nz) : u(nx + 1, ny, nz), v(nx, ny + 1, nz), w(nx, ny, nz + 1) {
    std::mt19937 gen(31);
    std::uniform_real_distribution<float> d(-6.0f, 6.0f);
    for (FieldT<float>* g : {&u, &v, &w})
      for (int k = 0; k < g->nz(); ++k)
        for (int j = 0; j < g->ny(); ++j)
          for (int i = 0; i < g->nx(); ++i) (*g)(i, j, k) = (i >= 20 && i < 26) ? 0.0f : d(gen);
    u(7, 2, 2) = -0.0f;
    v(11, 3, 2) = std::numeric_limits<float>::quiet_NaN();
    w(14, 2, 3) = std::numeric_limits<float>::infinity();
    u(30, 3, 3) = -std::numeric_limits<float>::infinity();
    v(33, 1, 1) = 1e30f;
  }
  VelocityView view() const { return VelocityView{grid_view(u), grid_view(v), grid_view(w)}; }
};

}  // namespace

// Every stagger, both directions, whole rows (with a remainder below the
// vector width) and tiles of exactly one vector that start inside a row.
TEST(AdvectionRK2Tile, EveryVectorWidthMatchesPerSampleTracer) {
  const int nx = 45, ny = 6, nz = 5;
  const Faces f(nx, ny, nz);
  const VelocityView vel = f.view();
  for (VectorIsa isa : runnable_widths())
    for (int stagger = 0; stagger < 4; ++stagger)
      for (double dt : {0.7, -1.3}) {
        SCOPED_TRACE(::testing::Message() << vector_isa_name(isa) << " stagger " << stagger << " dt " << dt);
        VectorT<int, 3> dims{{nx, ny, nz}};
        if (stagger < 3) dims[stagger] += 1;
        const RK2Tracer tr = make_tracer<RK2Tracer>(vel, dt, 1.0, 0.0, true, dims);
        auto check = [&](auto st) {
          constexpr int St = decltype(st)::value;
          if (St != stagger) return;
          const int w = width(isa);
          struct Tile {
            int i0, n;
          };
          const Tile tiles[] = {{1, dims[0] - 2}, {3, w}, {dims[0] - 1 - w, w}};
          for (int k = 1; k < dims[2] - 1; ++k)
            for (int j = 1; j < dims[1] - 1; ++j)
              for (const Tile& tile : tiles) {
                std::vector<float> x(size_t(tile.n)), y(size_t(tile.n)), z(size_t(tile.n));
                rk2_tile<St>(isa, tr, j, k, tile.i0, tile.n, x.data(), y.data(), z.data());
                for (int t = 0; t < tile.n; ++t) {
                  float ex, ey, ez;
                  tr.trace<St>(tile.i0 + t, j, k, ex, ey, ez);
                  ASSERT_EQ(bits(x[size_t(t)]), bits(ex)) << "x at " << tile.i0 + t << " " << j << " " << k;
                  ASSERT_EQ(bits(y[size_t(t)]), bits(ey)) << "y at " << tile.i0 + t << " " << j << " " << k;
                  ASSERT_EQ(bits(z[size_t(t)]), bits(ez)) << "z at " << tile.i0 + t << " " << j << " " << k;
                }
              }
        };
        check(std::integral_constant<int, 0>{});
        check(std::integral_constant<int, 1>{});
        check(std::integral_constant<int, 2>{});
        check(std::integral_constant<int, 3>{});
      }
}

// A uniform stream along x of -9 .. 9 cells a step, so that the midpoints of
// a vector lie anywhere from inside to just outside the window of the row
// that the lanes' reads are picked from; tiles start at every sample.
TEST(AdvectionRK2Tile, StreamOfAnySpeedMatchesPerSampleTracer) {
  const int nx = 70, ny = 5, nz = 5;
  Faces f(nx, ny, nz);
  std::mt19937 gen(41);
  std::uniform_real_distribution<float> jitter(-1.5f, 1.5f);
  for (FieldT<float>* g : {&f.v, &f.w})
    for (int k = 0; k < g->nz(); ++k)
      for (int j = 0; j < g->ny(); ++j)
        for (int i = 0; i < g->nx(); ++i) (*g)(i, j, k) = jitter(gen);
  const VelocityView vel = f.view();
  for (VectorIsa isa : runnable_widths())
    for (float speed = -18.0f; speed <= 18.0f; speed += 0.75f) {
      for (int k = 0; k < f.u.nz(); ++k)
        for (int j = 0; j < f.u.ny(); ++j)
          for (int i = 0; i < f.u.nx(); ++i) f.u(i, j, k) = speed;
      SCOPED_TRACE(::testing::Message() << vector_isa_name(isa) << " speed " << speed);
      const VectorT<int, 3> dims{{nx, ny, nz}};
      const RK2Tracer tr = make_tracer<RK2Tracer>(vel, 1.0, 1.0, 0.0, true, dims);
      const int w = width(isa);
      for (int i0 = 1; i0 + w <= nx - 1; ++i0) {
        float x[16], y[16], z[16];
        rk2_tile<3>(isa, tr, 2, 2, i0, w, x, y, z);
        for (int t = 0; t < w; ++t) {
          float ex, ey, ez;
          tr.trace<3>(i0 + t, 2, 2, ex, ey, ez);
          ASSERT_EQ(bits(x[t]), bits(ex)) << "x at " << i0 + t;
          ASSERT_EQ(bits(y[t]), bits(ey)) << "y at " << i0 + t;
          ASSERT_EQ(bits(z[t]), bits(ez)) << "z at " << i0 + t;
        }
      }
    }
}

// Where the wide kernels do not apply they write nothing and say so, and the
// tile takes the portable path: narrower than a vector, SSE only, face grids
// that do not fit each other, a grid without a band.
TEST(AdvectionRK2Tile, WideKernelsDeclineTilesTheyCannotRun) {
  const Faces f(40, 6, 5);
  const VelocityView vel = f.view();
  const VectorT<int, 3> cells{{40, 6, 5}};
  const RK2Tracer tr = make_tracer<RK2Tracer>(vel, 1.0, 1.0, 0.0, true, cells);
  const VelocityRows rows = velocity_rows<3>(vel, 2, 2);
  FieldT<float> odd_v(41, 7, 5);  // one column more than the w faces
  RK2Tracer misfit = tr;
  misfit.vel.v = grid_view(odd_v);
  RK2Tracer flat = tr;
  flat.nz = 2;
  std::vector<float> x(64, 7.0f), y(64, 7.0f), z(64, 7.0f);
  EXPECT_FALSE(rk2_rows_wide(VectorIsa::sse, 3, tr, rows, 2, 2, 1, 38, x.data(), y.data(), z.data()));
  for (VectorIsa isa : runnable_widths()) {
    if (isa == VectorIsa::sse) continue;
    SCOPED_TRACE(vector_isa_name(isa));
    EXPECT_FALSE(rk2_rows_wide(isa, 3, tr, rows, 2, 2, 1, width(isa) - 1, x.data(), y.data(), z.data()));
    EXPECT_FALSE(rk2_rows_wide(isa, 3, misfit, rows, 2, 2, 1, 38, x.data(), y.data(), z.data()));
    EXPECT_FALSE(rk2_rows_wide(isa, 3, flat, rows, 2, 2, 1, 38, x.data(), y.data(), z.data()));
  }
  for (float c : x) EXPECT_EQ(c, 7.0f);
}

// Smooth flows, where neighbouring midpoints lie side by side: the lanes'
// cells follow each other along x in one row and slice of every face grid,
// or straddle two rows or slices, or lie one apart along x here and there;
// midpoints near the walls and beyond the band among them. Every stagger,
// both directions, whole rows.
TEST(AdvectionRK2Tile, SmoothFlowsMatchPerSampleTracer) {
  const int nx = 70, ny = 12, nz = 10;
  using Flow = float (*)(int, float, float, float);  // component, x, y, z
  const Flow flows[] = {
      [](int c, float, float, float) { return c == 0   ? 0.6f
                                              : c == 1 ? -0.35f
                                                       : 0.2f; },
      // Varying along x: the rows and slices read change within a vector.
      [](int c, float x, float y, float z) {
        return c == 0   ? 1.2f * std::sin(0.05f * y + 0.1f * z)
               : c == 1 ? 0.9f * std::cos(0.11f * x)
                        : 0.7f * std::sin(0.13f * x + 0.2f * y);
      },
      // Fast along x: midpoints leave the band near the ends of the rows.
      [](int c, float x, float, float) { return c == 0   ? 2.5f + 0.01f * x
                                                : c == 1 ? 0.02f * x - 0.7f
                                                         : -0.015f * x; },
      // Swirling, every component varying along x: within a vector the
      // lanes' cells repeat or skip one along x and straddle rows and slices
      // at once, the cells lying near each other in any mix.
      [](int c, float x, float y, float z) {
        return c == 0   ? 1.6f * std::sin(0.35f * x + 0.2f * y) + 0.4f
               : c == 1 ? 1.1f * std::cos(0.3f * x + 0.25f * z)
                        : 0.9f * std::sin(0.28f * x - 0.3f * y + 0.1f * z);
      },
  };
  for (VectorIsa isa : runnable_widths())
    for (Flow flow : flows)
      for (int stagger = 0; stagger < 4; ++stagger)
        for (double dt : {1.0, -0.8}) {
          SCOPED_TRACE(::testing::Message() << vector_isa_name(isa) << " stagger " << stagger << " dt " << dt);
          Faces f(nx, ny, nz);
          FieldT<float>* g[3] = {&f.u, &f.v, &f.w};
          for (int c = 0; c < 3; ++c)
            for (int k = 0; k < g[c]->nz(); ++k)
              for (int j = 0; j < g[c]->ny(); ++j)
                for (int i = 0; i < g[c]->nx(); ++i) (*g[c])(i, j, k) = flow(c, float(i), float(j), float(k));
          const VelocityView vel = f.view();
          VectorT<int, 3> dims{{nx, ny, nz}};
          if (stagger < 3) dims[stagger] += 1;
          const RK2Tracer tr = make_tracer<RK2Tracer>(vel, dt, 1.0, 0.0, true, dims);
          auto check = [&](auto st) {
            constexpr int St = decltype(st)::value;
            if (St != stagger) return;
            for (int k = 1; k < dims[2] - 1; ++k)
              for (int j = 1; j < dims[1] - 1; ++j) {
                const int n = dims[0] - 2;
                std::vector<float> x(static_cast<size_t>(n)), y(x.size()), z(x.size());
                rk2_tile<St>(isa, tr, j, k, 1, n, x.data(), y.data(), z.data());
                for (int t = 0; t < n; ++t) {
                  float ex, ey, ez;
                  tr.trace<St>(1 + t, j, k, ex, ey, ez);
                  ASSERT_EQ(bits(x[size_t(t)]), bits(ex)) << "x at " << 1 + t << " " << j << " " << k;
                  ASSERT_EQ(bits(y[size_t(t)]), bits(ey)) << "y at " << 1 + t << " " << j << " " << k;
                  ASSERT_EQ(bits(z[size_t(t)]), bits(ez)) << "z at " << 1 + t << " " << j << " " << k;
                }
              }
          };
          check(std::integral_constant<int, 0>{});
          check(std::integral_constant<int, 1>{});
          check(std::integral_constant<int, 2>{});
          check(std::integral_constant<int, 3>{});
        }
}
