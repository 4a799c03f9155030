#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Core/math/field.h"
#include "Core/math/multigrid_solver3d.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "device_support.h"

using vlx::FieldT;
using Solver = vlx::MultigridSolver3D<float>;

namespace {

using test_support::fill_random;
using test_support::read_log;

// Log text written since construction.
struct LogTail {
  size_t start = read_log().size();
  std::string text() const { return read_log().substr(start); }
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}


// The value of border cell `n` of interior cell `c` under the boundary types,
// read from a plain copy of x: copy types take the value of c itself (the
// adjacent interior cell of a face neighbour), zero types give 0.
double neighbour(const FieldT<float>& x, const int b[6], int cx, int cy, int cz, int dx, int dy, int dz) {
  const int nx = cx + dx, ny = cy + dy, nz = cz + dz;
  int side = -1;
  if (nx == 0) side = 0;
  if (nx == x.nx() - 1) side = 1;
  if (ny == 0) side = 2;
  if (ny == x.ny() - 1) side = 3;
  if (nz == 0) side = 4;
  if (nz == x.nz() - 1) side = 5;
  if (side < 0) return x(nx, ny, nz);
  return b[side] == 1 ? double(x(cx, cy, cz)) : 0.0;
}

// Largest |b - (6 x - sum of neighbours)| over the interior, in double.
double discrete_residual(const FieldT<float>& x, const FieldT<float>& rhs, const int b[6]) {
  double worst = 0.0;
  for (int z = 1; z < x.nz() - 1; ++z)
    for (int y = 1; y < x.ny() - 1; ++y)
      for (int c = 1; c < x.nx() - 1; ++c) {
        double s = 0.0;
        const int d[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        for (auto& o : d) s += neighbour(x, b, c, y, z, o[0], o[1], o[2]);
        worst = std::max(worst, std::fabs(double(rhs(c, y, z)) - (6.0 * x(c, y, z) - s)));
      }
  return worst;
}

// Dense Gaussian elimination with partial pivoting for the same system.
std::vector<double> direct_solve(const FieldT<float>& rhs, const int b[6]) {
  const int ix = rhs.nx() - 2, iy = rhs.ny() - 2, iz = rhs.nz() - 2;
  const int n = ix * iy * iz;
  auto id = [&](int x, int y, int z) { return (x - 1) + ix * ((y - 1) + iy * (z - 1)); };
  std::vector<double> A(size_t(n) * n, 0.0), v(n);
  for (int z = 1; z <= iz; ++z)
    for (int y = 1; y <= iy; ++y)
      for (int x = 1; x <= ix; ++x) {
        const int r = id(x, y, z);
        v[r] = rhs(x, y, z);
        A[size_t(r) * n + r] += 6.0;
        const int d[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        for (int s = 0; s < 6; ++s) {
          const int X = x + d[s][0], Y = y + d[s][1], Z = z + d[s][2];
          const bool border = X == 0 || Y == 0 || Z == 0 || X == ix + 1 || Y == iy + 1 || Z == iz + 1;
          if (!border)
            A[size_t(r) * n + id(X, Y, Z)] -= 1.0;
          else if (b[s] == 1)
            A[size_t(r) * n + r] -= 1.0;
        }
      }
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A[size_t(r) * n + c]) > std::fabs(A[size_t(p) * n + c])) p = r;
    if (p != c) {
      for (int k = 0; k < n; ++k) std::swap(A[size_t(c) * n + k], A[size_t(p) * n + k]);
      std::swap(v[c], v[p]);
    }
    for (int r = c + 1; r < n; ++r) {
      const double f = A[size_t(r) * n + c] / A[size_t(c) * n + c];
      for (int k = c; k < n; ++k) A[size_t(r) * n + k] -= f * A[size_t(c) * n + k];
      v[r] -= f * v[c];
    }
  }
  std::vector<double> x(n);
  for (int r = n - 1; r >= 0; --r) {
    double s = v[r];
    for (int k = r + 1; k < n; ++k) s -= A[size_t(r) * n + k] * x[k];
    x[r] = s / A[size_t(r) * n + r];
  }
  return x;
}

// A solver with its hierarchy, level-0 residual and arena for one size.
struct Problem {
  Solver solver{true};
  FieldT<float> x, b, r0, arena;
  Problem(int nx, int ny, int nz, const int types[6]) : x(nx, ny, nz), b(nx, ny, nz), r0(nx, ny, nz) {
    for (int s = 0; s < 6; ++s) solver.boundary()[s] = types[s];
    solver.setup(unsigned(nx), unsigned(ny), unsigned(nz), &r0, &arena);
    for (size_t i = 0; i < x.padded_size(); ++i) x.data()[i] = 0.f;
  }
};

}  // namespace

TEST(MultigridHierarchy, LevelsGapsAndArena) {
  struct Case {
    int n[3];
    std::vector<std::vector<int>> interior;
    std::vector<std::vector<double>> gaps;
  };
  const Case cases[] = {
      {{9, 9, 9}, {{7, 7, 7}, {3, 3, 3}, {1, 1, 1}}, {{1, 1, 1}, {2, 2, 2}, {4, 4, 4}}},
      {{66, 34, 18},
       {{64, 32, 16}, {32, 16, 8}, {16, 8, 4}, {8, 4, 2}, {4, 2, 1}, {2, 1, 1}, {1, 1, 1}},
       std::vector<std::vector<double>>(7, {1, 1, 1})},
      {{7, 3, 3}, {{5, 1, 1}, {2, 1, 1}, {1, 1, 1}}, {{1, 1, 1}, {2, 1, 1}, {2, 1, 1}}},
      {{3, 3, 3}, {{1, 1, 1}}, {{1, 1, 1}}},
  };
  for (const Case& c : cases) {
    Solver s(true);
    FieldT<float> r0(c.n[0], c.n[1], c.n[2]), arena;
    s.setup(unsigned(c.n[0]), unsigned(c.n[1]), unsigned(c.n[2]), &r0, &arena);
    ASSERT_EQ(s.level_count(), int(c.interior.size())) << c.n[0];
    EXPECT_EQ(s.residual_levels()[0], &r0);
    size_t floats = 0;
    for (int l = 0; l < s.level_count(); ++l) {
      for (int a = 0; a < 3; ++a) EXPECT_EQ(s.high_gap(l)[a], c.gaps[l][a]) << c.n[0] << " level " << l;
      if (l == 0) continue;
      const FieldT<float>* g[3] = {s.solution_levels()[l], s.rhs_levels()[l], s.residual_levels()[l]};
      for (const FieldT<float>* f : g) {
        EXPECT_EQ(f->nx(), c.interior[l][0] + 2);
        EXPECT_EQ(f->ny(), c.interior[l][1] + 2);
        EXPECT_EQ(f->nz(), c.interior[l][2] + 2);
        EXPECT_EQ(f->allocation(), nullptr);
        EXPECT_EQ(f->data(), arena.data() + floats);  // consecutive views in the arena
        floats += f->padded_size();
      }
    }
    EXPECT_EQ(Solver::arena_size(unsigned(c.n[0]), unsigned(c.n[1]), unsigned(c.n[2])), floats);
    if (floats == 0) EXPECT_EQ(arena.capacity(), 0u);  // a single level leaves the arena alone
    else EXPECT_EQ(arena.nx(), int(floats));
    s.free_levels();
    EXPECT_EQ(s.level_count(), 0);
  }
  EXPECT_EQ(Solver::arena_size(9, 9, 9), 6528u);
}

// Dimensions that do not match the level-0 residual grid, or an axis without
// an interior cell, are refused before the present hierarchy changes.
TEST(MultigridHierarchy, SetupRefusesDimensionsItsGridsDoNotHave) {
  struct Case {
    unsigned n[3];
    int r[3];
  };
  const Case cases[] = {
      {{64, 64, 64}, {16, 16, 16}},  // larger than the residual grid
      {{9, 9, 9}, {9, 9, 10}},       // one axis off
      {{9, 2, 9}, {9, 2, 9}},        // an axis below 3 (index -1 would be read)
      {{1, 1, 1}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    Solver s(false);
    FieldT<float> r9(9, 9, 9), arena;
    s.setup(9, 9, 9, &r9, &arena);
    ASSERT_EQ(s.level_count(), 3);
    FieldT<float> r0(c.r[0], c.r[1], c.r[2]);
    EXPECT_THROW(s.setup(c.n[0], c.n[1], c.n[2], &r0, &arena), vlx::FieldDimensionMismatchException)
        << c.n[0] << "x" << c.n[1] << "x" << c.n[2];
    EXPECT_EQ(s.level_count(), 3);  // the earlier hierarchy is still usable
    EXPECT_EQ(s.residual_levels()[0], &r9);
  }
  Solver s(false);
  FieldT<float> arena;
  EXPECT_THROW(s.setup(9, 9, 9, nullptr, &arena), vlx::FieldDimensionMismatchException);
}

// free_levels and setup on another thread wait until a running solve ends
// instead of freeing the levels under it.
TEST(MultigridHierarchy, FreeAndSetupDuringASolveWaitForIt) {
  for (int op = 0; op < 2; ++op) {
    const int zero[6] = {0, 0, 0, 0, 0, 0};
    Problem p(17, 17, 17, zero);
    fill_random(p.b, 31);
    std::atomic<bool> started{false}, other_done{false}, overlapped{false};
    std::thread other([&] {
      while (!started) std::this_thread::yield();
      if (op == 0)
        p.solver.free_levels();
      else
        p.solver.setup(17, 17, 17, &p.r0, &p.arena);
      other_done = true;
    });
    bool first = true;
    auto callback = [&] {
      if (first) {
        first = false;
        started = true;
        // Give the other thread time to get in.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!other_done && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      }
      if (other_done) overlapped = true;
      return bool(overlapped);  // stop before touching freed levels
    };
    int cycles = 0;
    float r = 0.f;
    EXPECT_NO_THROW(r = p.solver.solve(p.x, p.b, cycles, 40, callback, 1e-4f)) << op;
    other.join();
    EXPECT_FALSE(overlapped) << op;
    EXPECT_LE(r, 1e-4f) << op;
    EXPECT_EQ(p.solver.level_count(), op == 0 ? 0 : 4);
  }
}

TEST(MultigridHierarchy, LargeEnoughArenaIsKeptAndZeroSizeGivesNoLevels) {
  Solver s(false);
  FieldT<float> r0(9, 9, 9), arena(100, 100, 1);
  const float* before = arena.data();
  s.setup(9, 9, 9, &r0, &arena);
  EXPECT_EQ(arena.data(), before);
  EXPECT_EQ(arena.nx(), 100);
  s.setup(0, 9, 9, &r0, &arena);
  EXPECT_EQ(s.level_count(), 0);
  FieldT<float> x(9, 9, 9), b(9, 9, 9);
  int cycles = -1;
  EXPECT_THROW(s.solve(x, b, cycles, 3, nullptr, 0.f), vlx::FieldDimensionMismatchException);
}

// The returned residual is that of the discrete equation, for every
// boundary type on every side, on odd and even sizes.
TEST(MultigridSolve, SatisfiesDiscreteEquationForEveryBoundaryType) {
  std::vector<std::vector<int>> configs;
  configs.push_back({0, 0, 0, 0, 0, 0});
  for (int s = 0; s < 6; ++s) {  // one copy side among zeros, one zero side among copies
    std::vector<int> a(6, 0), b(6, 1);
    a[s] = 1;
    b[s] = 0;
    configs.push_back(a);
    configs.push_back(b);
  }
  configs.push_back({1, 0, 1, 0, 1, 0});
  const int sizes[][3] = {{18, 17, 16}, {13, 14, 11}};
  unsigned seed = 1;
  for (const auto& size : sizes)
    for (const auto& t : configs) {
      Problem p(size[0], size[1], size[2], t.data());
      fill_random(p.b, seed++);
      int cycles = 0;
      const float tol = 1e-4f;
      const float r = p.solver.solve(p.x, p.b, cycles, 100, nullptr, tol);
      SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1] << "x" << size[2] << " types " << t[0] << t[1]
                                        << t[2] << t[3] << t[4] << t[5]);
      EXPECT_LE(r, tol);
      EXPECT_LT(cycles, 100);
      EXPECT_GT(cycles, 0);
      const double mine = discrete_residual(p.x, p.b, t.data());
      EXPECT_NEAR(mine, r, 1e-6 + 1e-3 * r);
      // The outermost layer of the level-0 residual is cleared.
      for (int z = 0; z < size[2]; ++z)
        for (int y = 0; y < size[1]; ++y) {
          EXPECT_EQ(p.r0(0, y, z), 0.f);
          EXPECT_EQ(p.r0(size[0] - 1, y, z), 0.f);
        }
    }
}

TEST(MultigridSolve, AgreesWithDenseDirectSolve) {
  const int configs[][6] = {{0, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 1, 0}, {0, 1, 1, 1, 1, 1}};
  const int sizes[][3] = {{7, 6, 8}, {6, 9, 5}};
  for (const auto& size : sizes)
    for (const auto& t : configs) {
      Problem p(size[0], size[1], size[2], t);
      fill_random(p.b, 77);
      int cycles = 0;
      p.solver.solve(p.x, p.b, cycles, 200, nullptr, 1e-6f);
      const std::vector<double> ref = direct_solve(p.b, t);
      double scale = 0.0, worst = 0.0;
      const int ix = size[0] - 2, iy = size[1] - 2;
      for (int z = 1; z < size[2] - 1; ++z)
        for (int y = 1; y < size[1] - 1; ++y)
          for (int x = 1; x < size[0] - 1; ++x) {
            const double e = ref[size_t((x - 1) + ix * ((y - 1) + iy * (z - 1)))];
            scale = std::max(scale, std::fabs(e));
            worst = std::max(worst, std::fabs(e - p.x(x, y, z)));
          }
      EXPECT_LT(worst, 1e-4 * scale) << size[0] << " " << t[1];
    }
}

TEST(MultigridSolve, CycleLimitsAndToleranceRules) {
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  struct Case {
    int max_cycles;
    float tolerance;
    int cycles;
    bool flt_max;
    bool x_zero;
  };
  const Case cases[] = {
      {1, 1e-9f, 1, true, false},      // the last permitted cycle is not measured
      {0, 1e-9f, 0, true, true},       // no cycle runs
      {-3, 1e-9f, 0, true, true},
      {5, FLT_MAX, 0, true, true},     // tolerance not below FLT_MAX
      {5, NAN, 0, true, true},
      {4, -1.f, 4, false, false},      // a negative tolerance runs every cycle
  };
  for (const Case& c : cases) {
    Problem p(10, 9, 8, zero);
    fill_random(p.b, 3);
    fill_random(p.x, 4);
    int cycles = -7;
    const float r = p.solver.solve(p.x, p.b, cycles, c.max_cycles, nullptr, c.tolerance);
    EXPECT_EQ(cycles, c.cycles) << c.max_cycles;
    EXPECT_EQ(r == FLT_MAX, c.flt_max) << c.max_cycles;
    bool all_zero = true;
    for (size_t i = 0; i < p.x.padded_size(); ++i) all_zero = all_zero && p.x.data()[i] == 0.f;
    EXPECT_EQ(all_zero, c.x_zero) << c.max_cycles;
    EXPECT_EQ(p.solver.solution_levels()[0], nullptr);  // unbound after the solve
  }
  // Convergence before the limit: the residual measured after the last cycle.
  Problem p(10, 9, 8, zero);
  fill_random(p.b, 5);
  int cycles = 0;
  const float r = p.solver.solve(p.x, p.b, cycles, 50, nullptr, 1e-3f);
  EXPECT_LT(cycles, 50);
  EXPECT_LE(r, 1e-3f);
  EXPECT_NEAR(discrete_residual(p.x, p.b, zero), r, 1e-6);
}

TEST(MultigridSolve, DimensionMismatchIsRejectedBeforeAnyChange) {
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  Problem p(8, 8, 8, zero);
  FieldT<float> other(8, 8, 9);
  p.x(3, 3, 3) = 5.f;
  int cycles = 0;
  try {
    p.solver.solve(p.x, other, cycles, 3, nullptr, 0.f);
    FAIL();
  } catch (const vlx::FieldDimensionMismatchException& e) {
    EXPECT_STREQ(e.what(), "FieldDimensionMismatchException in Core/math/multigrid_solver3d:162: ");
  }
  EXPECT_THROW(p.solver.solve(other, other, cycles, 3, nullptr, 0.f), vlx::FieldDimensionMismatchException);
  EXPECT_EQ(p.x(3, 3, 3), 5.f);
}

// Residuals 1, 2, 1.5, 3, 2.5, 4 after cycles 1 to 6 (written into the
// level-0 residual by the callback after each cycle, before it is measured).
TEST(MultigridSolve, GrowthGuardEndsTheSolveAtTheThirdGrowth) {
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  const float seq[] = {1.0f, 2.0f, 1.5f, 3.0f, 2.5f, 4.0f, 0.5f, 0.5f, 0.5f, 0.5f};
  for (bool guard : {true, false}) {
    Problem p(3, 3, 3, zero);
    p.solver.set_check_convergence(guard);
    p.b(1, 1, 1) = 1.f;
    int calls = 0;
    auto cb = [&] {
      // A 3x3x3 grid has one level: calls alternate between the cycle's entry
      // and the check after the cycle.
      if (calls % 2 == 1) p.r0(1, 1, 1) = seq[calls / 2];
      ++calls;
      return false;
    };
    LogTail log;
    int cycles = 0;
    const float r = p.solver.solve(p.x, p.b, cycles, 10, cb, 0.1f);
    const std::string text = log.text();
    if (guard) {
      EXPECT_EQ(r, 4.0f);
      EXPECT_EQ(cycles, 6);
      EXPECT_EQ(count_of(text, "MS #"), 3u);
      EXPECT_NE(text.find("MS #2 new = 2 prev = 1\n"), std::string::npos);
      EXPECT_NE(text.find("MS #4 new = 3 prev = 1.5\n"), std::string::npos);
      EXPECT_NE(text.find("MS #6 new = 4 prev = 2.5\n"), std::string::npos);
      EXPECT_NE(text.find("MS: bad convergence, aborting"), std::string::npos);
    } else {
      // Runs on: cycle 7 measures 0.5, cycles 8 to 10 stay above 0.1, the
      // tenth (last permitted) cycle is not measured.
      EXPECT_EQ(cycles, 10);
      EXPECT_EQ(r, 0.5f);
      EXPECT_EQ(count_of(text, "MS"), 0u);
    }
  }
}

TEST(MultigridSolve, AbortPaths) {
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  {  // true from the start: thrown before x changes, cycles not written
    Problem p(9, 9, 9, zero);
    fill_random(p.b, 8);
    p.x(4, 4, 4) = 3.f;
    int cycles = -5;
    try {
      p.solver.solve(p.x, p.b, cycles, 10, [] { return true; }, 0.f);
      FAIL();
    } catch (const vlx::AbortException& e) {
      EXPECT_STREQ(e.what(), "AbortException in Core/math/multigrid_solver3d:281: ");
    }
    EXPECT_EQ(cycles, -5);
    EXPECT_EQ(p.x(4, 4, 4), 3.f);
    EXPECT_FALSE(p.solver.has_abort_callback());
    // The hierarchy stays valid for the next solve.
    EXPECT_LE(p.solver.solve(p.x, p.b, cycles, 50, nullptr, 1e-3f), 1e-3f);
  }
  {  // true on entering level 1: thrown from the coarse recursion
    Problem p(9, 9, 9, zero);
    fill_random(p.b, 9);
    int calls = 0;
    int cycles = 0;
    EXPECT_THROW(p.solver.solve(p.x, p.b, cycles, 10, [&] { return ++calls == 2; }, 0.f), vlx::AbortException);
    EXPECT_EQ(calls, 2);
  }
  {  // true at the check after the first cycle: returns, x zeroed
    Problem p(9, 9, 9, zero);
    fill_random(p.b, 10);
    int calls = 0;
    LogTail log;
    int cycles = -1;
    // 3 levels: the first cycle makes 3 entry calls, the 4th call is the check.
    const float r = p.solver.solve(p.x, p.b, cycles, 10, [&] { return ++calls == 4; }, 0.f);
    EXPECT_EQ(r, FLT_MAX);
    EXPECT_EQ(cycles, 0);
    EXPECT_EQ(p.x(4, 4, 4), 0.f);
    EXPECT_NE(log.text().find("Solver aborted!"), std::string::npos);
  }
  {  // after the second cycle: keeps the residual measured after the first
    Problem p(9, 9, 9, zero);
    fill_random(p.b, 11);
    int calls = 0;
    int cycles = 0;
    const float r = p.solver.solve(p.x, p.b, cycles, 10, [&] { return ++calls == 8; }, 0.f);
    EXPECT_EQ(cycles, 1);
    EXPECT_LT(r, FLT_MAX);
    EXPECT_GT(r, 0.f);
  }
}

TEST(MultigridKernels, SingleCellSweepsAndCoefficients) {
  Solver s(false);
  FieldT<float> x(3, 3, 3), b(3, 3, 3);
  for (size_t i = 0; i < x.padded_size(); ++i) x.data()[i] = 0.f;
  b(1, 1, 1) = 12.f;
  s.RBGS3D(1, x, b, 1.0, 1.0, 1.0, 1.0);
  EXPECT_FLOAT_EQ(x(1, 1, 1), 2.f);  // (b + 0) / 6 with zero borders
  // Types 1 everywhere: the borders take the old value p = 2.
  for (int& t : s.boundary()) t = 1;
  s.RBGS3D(1, x, b, 1.0, 1.0, 1.0, 1.0);
  EXPECT_FLOAT_EQ(x(1, 1, 1), (12.f + 6.f * 2.f) / 6.f);
  // h = 2, gx = 1, gy = gz = 2: A_x = 1/3, B_x = 2/3, u = 1/4, D = 2. Only
  // the x-high border copies (value p); the others are 0.
  for (int& t : s.boundary()) t = 0;
  s.boundary()[1] = 1;
  x(1, 1, 1) = 3.f;
  b(1, 1, 1) = 8.f;
  s.RBGS3D(1, x, b, 2.0, 1.0, 2.0, 2.0);
  EXPECT_NEAR(x(1, 1, 1), (0.25 * 8.0 + (2.0 / 3.0) * 3.0) / 2.0, 1e-6);
  // Zero sweeps do nothing.
  x(1, 1, 1) = 42.f;
  s.RBGS3D(0, x, b, 1.0, 1.0, 1.0, 1.0);
  EXPECT_EQ(x(1, 1, 1), 42.f);
}

TEST(MultigridKernels, SweepKeepsZeroAndConstantSolutions) {
  Solver s(false);
  FieldT<float> x(8, 7, 6), b(8, 7, 6);
  for (size_t i = 0; i < x.padded_size(); ++i) x.data()[i] = 0.f, b.data()[i] = 0.f;
  s.RBGS3D(1, x, b, 1.0, 1.0, 1.0, 1.0);
  for (size_t i = 0; i < x.padded_size(); ++i) ASSERT_EQ(x.data()[i], 0.f);
  for (int& t : s.boundary()) t = 1;
  for (size_t i = 0; i < x.padded_size(); ++i) x.data()[i] = 2.5f;
  s.RBGS3D(1, x, b, 1.0, 1.0, 1.0, 1.0);
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 7; ++y)
      for (int c = 0; c < 8; ++c) ASSERT_EQ(x(c, y, z), 2.5f);
}

TEST(MultigridKernels, SetBoundaryLaterSideWinsOnEdges) {
  Solver s(false);
  FieldT<float> g(4, 4, 4);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) g(x, y, z) = float(100 * x + 10 * y + z);
  for (int& t : s.boundary()) t = 1;
  s.set_boundary(g);
  EXPECT_EQ(g(0, 0, 2), g(1, 1, 2));  // all copy: (0,0,z) ends as (1,1,z)
  EXPECT_EQ(g(0, 2, 1), 100.f + 20.f + 1.f);
  EXPECT_EQ(g(3, 2, 1), 200.f + 20.f + 1.f);
  s.boundary()[2] = 0;  // x low copies, y low zero
  s.set_boundary(g);
  EXPECT_EQ(g(0, 0, 2), 0.f);
  EXPECT_EQ(g(2, 0, 2), 0.f);
}

TEST(MultigridKernels, RestrictionAndProlongation) {
  {  // Full weighting of a residual of 1 gives 4 (the coarse stencil is four
    // times the fine one on a smooth field) times a factor per axis: 1 in
    // the bulk and at zeroed sides; 1.25 next to a copied side, where the
    // coarse cell also takes the rest of the fine cell that interpolates the
    // border cell (the fine wall lies half a fine cell further out). Border
    // cells are never read.
    struct Case {
      int n, type;
      std::vector<double> axis;  // per coarse interior index
    };
    const Case cases[] = {
        {9, 0, {1, 1, 1}}, {9, 1, {1.25, 1, 1.25}}, {10, 0, {1, 1, 1, 1}}, {10, 1, {1.25, 1, 1, 1}}};
    for (const Case& c : cases) {
      Solver s(false);
      for (int& t : s.boundary()) t = c.type;
      FieldT<float> r0(c.n, c.n, c.n), arena;
      s.setup(unsigned(c.n), unsigned(c.n), unsigned(c.n), &r0, &arena);
      FieldT<float>& coarse = *s.rhs_levels()[1];
      const int m = coarse.nx();
      ASSERT_EQ(m, int(c.axis.size()) + 2);
      for (int z = 0; z < c.n; ++z)
        for (int y = 0; y < c.n; ++y)
          for (int x = 0; x < c.n; ++x) {
            const bool border = x == 0 || y == 0 || z == 0 || x == c.n - 1 || y == c.n - 1 || z == c.n - 1;
            r0(x, y, z) = border ? NAN : 1.f;
          }
      for (size_t i = 0; i < coarse.padded_size(); ++i) coarse.data()[i] = -1.f;
      s.restrict(0, r0, coarse);
      for (int z = 0; z < m; ++z)
        for (int y = 0; y < m; ++y)
          for (int x = 0; x < m; ++x) {
            const bool interior = x > 0 && y > 0 && z > 0 && x < m - 1 && y < m - 1 && z < m - 1;
            const double expect =
                interior ? 4.0 * c.axis[size_t(x - 1)] * c.axis[size_t(y - 1)] * c.axis[size_t(z - 1)] : -1.0;
            EXPECT_FLOAT_EQ(coarse(x, y, z), float(expect)) << c.n << " type " << c.type << " at " << x << y << z;
          }
    }
  }
  struct Case {
    int nx;
    std::vector<float> expect;  // target row x = 0 .. nx-1 at y = z = 1
  };
  // Coarse interior values 10, 20 on x (zero x borders): fine interior 4
  // receives 0,10,20,0 at x = 0,2,4,5 with means between; fine interior 5
  // receives them at x = 0,2,4,6, and x = 5 = nx-2 the end weight 1 - 1/2.
  const Case cases[] = {{6, {0.f, 5.f, 10.f, 15.f, 20.f, 0.f}}, {7, {0.f, 5.f, 10.f, 15.f, 20.f, 10.f, 0.f}}};
  for (const Case& c : cases) {
    Solver s(false);
    FieldT<float> r0(c.nx, 3, 3), arena;
    s.setup(unsigned(c.nx), 3, 3, &r0, &arena);
    FieldT<float>& coarse = *s.solution_levels()[1];
    ASSERT_EQ(coarse.nx(), 4);
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 3; ++y) {
        coarse(1, y, z) = 10.f;
        coarse(2, y, z) = 20.f;
      }
    FieldT<float> target(c.nx, 3, 3);
    s.prolongate(0, coarse, target);
    for (int x = 0; x < c.nx; ++x) EXPECT_FLOAT_EQ(target(x, 1, 1), c.expect[size_t(x)]) << c.nx << " x " << x;
  }
}

// The restriction is the transpose of the prolongation over the interior
// cells, each cell weighted by the length its stencil stands for (the
// spacing; spacing and gap averaged for the last interior cell), times 4:
// <R r, e>_coarse = 4 <r, P e>_fine for any fine residual r and coarse
// correction e, on every boundary type and on odd, even and unhalved axes.
TEST(MultigridKernels, RestrictionIsTheWeightedTransposeOfProlongation) {
  const int configs[][6] = {{0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {1, 0, 0, 1, 1, 0}};
  const int sizes[][3] = {{11, 10, 7}, {12, 9, 3}, {9, 9, 9}};
  for (const auto& size : sizes)
    for (const auto& t : configs)
      for (int l = 0; l < 2; ++l) {
        Solver s(false);
        for (int k = 0; k < 6; ++k) s.boundary()[k] = t[k];
        FieldT<float> r0(size[0], size[1], size[2]), arena;
        s.setup(unsigned(size[0]), unsigned(size[1]), unsigned(size[2]), &r0, &arena);
        if (l + 1 >= s.level_count()) continue;
        FieldT<float>& fine = l == 0 ? r0 : *s.residual_levels()[size_t(l)];
        FieldT<float>& e = *s.solution_levels()[size_t(l) + 1];
        FieldT<float> rc(e.nx(), e.ny(), e.nz()), pe(fine.nx(), fine.ny(), fine.nz());
        fill_random(fine, 21);
        fill_random(e, 22);
        s.restrict(l, fine, rc);
        s.prolongate(l, e, pe);
        // Per-cell length products of a level.
        auto length = [&](int level, const FieldT<float>& g, int x, int y, int z) {
          const double h = std::ldexp(1.0, level);
          const int c[3] = {x, y, z}, n[3] = {g.nx(), g.ny(), g.nz()};
          double v = 1.0;
          for (int a = 0; a < 3; ++a) v *= c[a] == n[a] - 2 ? 0.5 * (h + s.high_gap(size_t(level))[a]) : h;
          return v;
        };
        auto weighted_dot = [&](int level, const FieldT<float>& a, const FieldT<float>& b) {
          double d = 0.0;
          for (int z = 1; z < a.nz() - 1; ++z)
            for (int y = 1; y < a.ny() - 1; ++y)
              for (int x = 1; x < a.nx() - 1; ++x)
                d += length(level, a, x, y, z) * double(a(x, y, z)) * double(b(x, y, z));
          return d;
        };
        const double lhs = weighted_dot(l + 1, rc, e);
        const double rhs = 4.0 * weighted_dot(l, fine, pe);
        EXPECT_NEAR(lhs, rhs, 1e-5 * (std::fabs(rhs) + 1.0)) << size[0] << "x" << size[1] << "x" << size[2] << " level "
                                                             << l << " types " << t[0] << t[1] << t[2] << t[3] << t[4]
                                                             << t[5];
      }
}

TEST(MultigridResult, NaNIsAFloatingPointError) {
  EXPECT_NO_THROW(vlx::check_linear_solve_result(0.5f));
  EXPECT_NO_THROW(vlx::check_linear_solve_result(FLT_MAX));  // nothing measured
  EXPECT_THROW(vlx::check_linear_solve_result(INFINITY), vlx::Exception);
  try {
    vlx::check_linear_solve_result(NAN);
    FAIL();
  } catch (const vlx::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Floating point error during linear solving"), std::string::npos);
  }
}

// A NaN or infinite value anywhere in the right-hand side ends the solve
// with a NaN residual, which the owner's check reports, whatever the
// position of the value in its row.
TEST(MultigridResult, NonFiniteRightHandSideIsAFloatingPointError) {
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  for (float bad : {NAN, INFINITY, -INFINITY})
    for (int x : {1, 2, 3, 4, 7}) {
      Problem p(10, 9, 8, zero);
      fill_random(p.b, 41);
      p.b(x, 4, 3) = bad;
      int cycles = 0;
      const float r = p.solver.solve(p.x, p.b, cycles, 20, nullptr, 1e-3f);
      EXPECT_TRUE(std::isnan(r)) << bad << " at x " << x << ": residual " << r << " after " << cycles;
      try {
        vlx::check_linear_solve_result(r);
        ADD_FAILURE() << bad << " at x " << x;
      } catch (const vlx::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Floating point error during linear solving"), std::string::npos);
      }
    }
}
