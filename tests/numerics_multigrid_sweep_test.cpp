// The multigrid's level kernels (border fill, red-black sweep, residual) and
// its cycle against plain serial loops that apply the boundary types slice by
// slice and visit the cells region by region: the solver's row-parallel
// passes must give the same bits at one thread and at several, on grids
// large enough to be split between threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Core/math/field.h"
#include "Core/math/field_border.h"
#include "Core/math/field_ops.h"
#include "Core/math/multigrid_solver3d.h"
#include "Core/math/multigrid_stencil.h"
#include "Core/util/parallel.h"

using vlx::FieldT;
using Solver = vlx::MultigridSolver3D<float>;

namespace {

// Every stored value of the grids' valid cells equal, bit for bit.
::testing::AssertionResult same_bits(const FieldT<float>& got, const FieldT<float>& want) {
  for (int z = 0; z < want.nz(); ++z)
    for (int y = 0; y < want.ny(); ++y)
      for (int x = 0; x < want.nx(); ++x) {
        const float a = got(x, y, z), b = want(x, y, z);
        if (std::memcmp(&a, &b, sizeof a) != 0)
          return ::testing::AssertionFailure() << "(" << x << "," << y << "," << z << "): " << a << " != " << b;
      }
  return ::testing::AssertionSuccess();
}

FieldT<float> random_grid(int nx, int ny, int nz, unsigned seed) {
  FieldT<float> f(nx, ny, nz);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) f(x, y, z) = d(rng);
  return f;
}

FieldT<float> copy_of(const FieldT<float>& f) {
  FieldT<float> c(f.nx(), f.ny(), f.nz());
  vlx::copy_field(c, f);
  return c;
}

// The six border slices one after the other: x low, x high, y low, y high,
// z low, z high, each copying the cell one step inward or writing 0.
void plain_boundary(FieldT<float>& f, const int types[6]) {
  const int n[3] = {f.nx(), f.ny(), f.nz()};
  for (int s = 0; s < 6; ++s) {
    const int axis = s / 2, index = s % 2 == 0 ? 0 : n[axis] - 1, step = s % 2 == 0 ? 1 : -1;
    for (int z = 0; z < n[2]; ++z)
      for (int y = 0; y < n[1]; ++y)
        for (int x = 0; x < n[0]; ++x) {
          int c[3] = {x, y, z};
          if (c[axis] != index) continue;
          c[axis] += step;
          f(x, y, z) = types[s] == 1 ? f(c[0], c[1], c[2]) : 0.0f;
        }
  }
}

// The stencil of a cell from its last-layer axes: 1/h^2 on both sides of
// an axis, 2/(h(h+g)) and 2/(g(h+g)) along an axis whose last interior cell
// it is; the diagonal is the sum of the six weights in axis order.
struct PlainStencil {
  double wlo[3], whi[3], diag;
  PlainStencil(double h, const double g[3], const bool last[3]) {
    diag = 0.0;
    for (int a = 0; a < 3; ++a) {
      wlo[a] = last[a] ? 2.0 / (h * (h + g[a])) : 1.0 / (h * h);
      whi[a] = last[a] ? 2.0 / (g[a] * (h + g[a])) : 1.0 / (h * h);
      diag += wlo[a] + whi[a];
    }
  }
};

struct Cell {
  long i;
  bool bulk;
  PlainStencil s;
};

Cell cell_at(const FieldT<float>& f, int x, int y, int z, double h, const double g[3]) {
  const bool last[3] = {x == f.nx() - 2, y == f.ny() - 2, z == f.nz() - 2};
  return Cell{long(&f(x, y, z) - f.data()), !last[0] && !last[1] && !last[2], PlainStencil(h, g, last)};
}

// Red-black Gauss-Seidel: per sweep the boundary, the red cells (x + y + z
// even) but the high corner, the corner, then the black cells.
void plain_sweeps(FieldT<float>& xf, const FieldT<float>& bf, int sweeps, double h, const double g[3],
                  const int types[6]) {
  float* p = xf.data();
  const float* b = bf.data();
  const long sy = xf.stride(), sz = long(xf.stride()) * xf.ny();
  const int cx = xf.nx() - 2, cy = xf.ny() - 2, cz = xf.nz() - 2;
  auto update = [&](int x, int y, int z) {
    const Cell c = cell_at(xf, x, y, z, h, g);
    if (c.bulk)
      p[c.i] = float(vlx::mg_smooth_bulk(double(b[c.i]), vlx::mg_neighbour_sum(p, c.i, sy, sz), 1.0 / 6.0));
    else
      p[c.i] = float(vlx::mg_smooth_region(double(b[c.i]),
                                           vlx::mg_weighted_neighbours(p, c.i, sy, sz, c.s.wlo, c.s.whi),
                                           1.0 / (h * h), 1.0 / c.s.diag));
  };
  for (int k = 0; k < sweeps; ++k) {
    plain_boundary(xf, types);
    for (int colour = 0; colour < 2; ++colour) {
      for (int z = 1; z <= cz; ++z)
        for (int y = 1; y <= cy; ++y)
          for (int x = 1; x <= cx; ++x)
            if ((x + y + z + colour) % 2 == 0 && !(x == cx && y == cy && z == cz)) update(x, y, z);
      if (colour == 0) update(cx, cy, cz);
    }
  }
}

// r = b - L(x) over the interior.
void plain_residual(FieldT<float>& rf, const FieldT<float>& bf, const FieldT<float>& xf, double h, const double g[3]) {
  const float* p = xf.data();
  const long sy = xf.stride(), sz = long(xf.stride()) * xf.ny();
  for (int z = 1; z < xf.nz() - 1; ++z)
    for (int y = 1; y < xf.ny() - 1; ++y)
      for (int x = 1; x < xf.nx() - 1; ++x) {
        const Cell c = cell_at(xf, x, y, z, h, g);
        const double bi = bf.data()[c.i], xi = p[c.i];
        rf.data()[c.i] =
            c.bulk ? float(vlx::mg_residual_bulk(bi, xi, vlx::mg_neighbour_sum(p, c.i, sy, sz), 6.0))
                   : float(vlx::mg_residual_region(bi, xi, vlx::mg_weighted_neighbours(p, c.i, sy, sz, c.s.wlo, c.s.whi),
                                                   h * h, c.s.diag));
      }
}

// Runs f at one thread and at up to eight.
template <class F>
void at_thread_counts(const F& f) {
  const int saved = vlx::parallel_max_threads();
  for (int threads : {1, 8}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    vlx::set_parallel_max_threads(threads);
    f();
  }
  vlx::set_parallel_max_threads(saved);
}

// Sizes: single interior cells, odd and even interiors, and grids whose
// level 0 rows are split between threads.
const int kSizes[][3] = {{3, 3, 3}, {3, 5, 4}, {7, 4, 9}, {10, 11, 12}, {66, 67, 65}};
const int kTypes[][6] = {{1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 1, 0}, {0, 1, 1, 0, 0, 1}};

struct Hierarchy {
  Solver solver{false};
  FieldT<float> r0, arena;
  Hierarchy(const int n[3], const int types[6]) : r0(n[0], n[1], n[2]) {
    for (int s = 0; s < 6; ++s) solver.boundary()[s] = types[s];
    solver.setup(unsigned(n[0]), unsigned(n[1]), unsigned(n[2]), &r0, &arena);
  }
};

TEST(MultigridLevelPasses, BorderSweepAndResidualMatchPlainLoopsOnEveryLevel) {
  at_thread_counts([] {
    for (const auto& types : kTypes)
      for (const auto& n : kSizes) {
        SCOPED_TRACE(::testing::Message() << n[0] << "x" << n[1] << "x" << n[2] << " types " << types[0]
                                          << types[1] << types[2] << types[3] << types[4] << types[5]);
        Hierarchy hy(n, types);
        Solver& s = hy.solver;
        for (int l = 0; l < s.level_count(); ++l) {
          const FieldT<float>& shape = l == 0 ? hy.r0 : *s.solution_levels()[size_t(l)];
          const double h = std::ldexp(1.0, l);
          const double g[3] = {s.high_gap(l)[0], s.high_gap(l)[1], s.high_gap(l)[2]};
          const FieldT<float> x0 = random_grid(shape.nx(), shape.ny(), shape.nz(), 7u + unsigned(l));
          const FieldT<float> b = random_grid(shape.nx(), shape.ny(), shape.nz(), 17u + unsigned(l));

          FieldT<float> border = copy_of(x0), border_want = copy_of(x0);
          s.set_boundary(border);
          plain_boundary(border_want, types);
          EXPECT_TRUE(same_bits(border, border_want)) << "border, level " << l;

          FieldT<float> x = copy_of(x0), x_want = copy_of(x0);
          s.RBGS3D(2, x, b, h, g[0], g[1], g[2]);
          plain_sweeps(x_want, b, 2, h, g, types);
          EXPECT_TRUE(same_bits(x, x_want)) << "sweeps, level " << l;

          FieldT<float> r(shape.nx(), shape.ny(), shape.nz()), r_want(shape.nx(), shape.ny(), shape.nz());
          vlx::set(r, 5.0f);
          vlx::set(r_want, 5.0f);
          s.Residual3D(r, b, x, -1, -1, -1, h, g[0], g[1], g[2]);
          plain_residual(r_want, b, x, h, g);
          EXPECT_TRUE(same_bits(r, r_want)) << "residual, level " << l;  // border cells untouched
        }
      }
  });
}

// The V-cycle from a coarse level l >= 1 (pre and post sweeps of 2, one
// sweep on the coarsest level), composed of the kernels.
void composed_cycle(Solver& s, int l) {
  const int L = s.level_count();
  FieldT<float>& x = *s.solution_levels()[size_t(l)];
  const FieldT<float>& b = *s.rhs_levels()[size_t(l)];
  const double h = std::ldexp(1.0, l);
  const auto& g = s.high_gap(l);
  if (l == L - 1) {
    s.RBGS3D(1, x, b, h, g[0], g[1], g[2]);
    return;
  }
  FieldT<float>& r = *s.residual_levels()[size_t(l)];
  s.RBGS3D(2, x, b, h, g[0], g[1], g[2]);
  s.set_boundary(x);
  s.Residual3D(r, b, x, 0, 0, 0, h, g[0], g[1], g[2]);
  s.restrict(l, r, *s.rhs_levels()[size_t(l) + 1]);
  vlx::set(*s.solution_levels()[size_t(l) + 1], 0.0f);
  composed_cycle(s, l + 1);
  s.prolongate(l, *s.solution_levels()[size_t(l) + 1], r);
  vlx::axpy(x, r, x, 1.0f);
  s.RBGS3D(2, x, b, h, g[0], g[1], g[2]);
}

TEST(MultigridLevelPasses, SolveIsTheComposedKernelsCycleByCycle) {
  at_thread_counts([] {
    for (const auto& types : kTypes)
      for (const auto& n : {kSizes[2], kSizes[4]}) {
        SCOPED_TRACE(::testing::Message() << n[0] << "x" << n[1] << "x" << n[2] << " types " << types[0]
                                          << types[1] << types[2] << types[3] << types[4] << types[5]);
        const FieldT<float> b = random_grid(n[0], n[1], n[2], 3u);
        for (int limit : {1, 3}) {
          Hierarchy solved(n, types);
          FieldT<float> x(n[0], n[1], n[2]);
          vlx::set(x, 0.0f);
          int cycles = -1;
          solved.solver.solve(x, b, cycles, limit, nullptr, 0.0f);
          ASSERT_EQ(cycles, limit);

          // The same cycles through the kernels on a second hierarchy; level
          // 0, which the solver's lists hold only during a solve, by hand.
          Hierarchy composed(n, types);
          Solver& s = composed.solver;
          FieldT<float> want(n[0], n[1], n[2]);
          vlx::set(want, 0.0f);
          const FieldT<float> rhs = copy_of(b);
          const std::vector<FieldT<float>*> sol = s.solution_levels(), rh = s.rhs_levels();
          for (int c = 0; c < limit; ++c) {
            const double g0[3] = {s.high_gap(0)[0], s.high_gap(0)[1], s.high_gap(0)[2]};
            s.RBGS3D(2, want, rhs, 1.0, g0[0], g0[1], g0[2]);
            s.set_boundary(want);
            s.Residual3D(composed.r0, rhs, want, 0, 0, 0, 1.0, g0[0], g0[1], g0[2]);
            s.restrict(0, composed.r0, *rh[1]);
            vlx::set(*sol[1], 0.0f);
            composed_cycle(s, 1);
            s.prolongate(0, *sol[1], composed.r0);
            vlx::axpy(want, composed.r0, want, 1.0f);
            s.RBGS3D(2, want, rhs, 1.0, g0[0], g0[1], g0[2]);
            s.set_boundary(want);
            s.Residual3D(composed.r0, rhs, want, -1, -1, -1, 1.0, g0[0], g0[1], g0[2]);
            vlx::set_border(composed.r0, 0.0f, 0);
          }
          EXPECT_TRUE(same_bits(x, want)) << "solution after " << limit << " cycles";
          EXPECT_TRUE(same_bits(solved.r0, composed.r0)) << "level-0 residual after " << limit << " cycles";
        }
      }
  });
}

}  // namespace
