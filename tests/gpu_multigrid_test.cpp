// The device multigrid against the CPU solver on the emulated device: the
// coefficient block, the level geometry, each level kernel, whole solves for
// every boundary type on odd and even sizes, and the solve rules.
#include <gtest/gtest.h>

#include <functional>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_border.h"
#include "Core/math/cuda_multigrid.h"
#include "Core/math/field_ops.h"
#include "Core/math/multigrid_solver3d.h"
#include "gpu_support.h"

namespace {

using vlx::CUDAField;
using vlx::CUDAMultigridSolver3D;
using vlx::Field;
using test_support::random_grid;
using test_support::copy_of;
using test_support::to_host;
using test_support::upload;
using Cpu = vlx::MultigridSolver3D<float>;

class DeviceMultigrid : public test_support::EmulatedDevice {};

// Largest |a - b| over every cell and the largest |b|.
struct Diff {
  double worst = 0.0, scale = 0.0;
};
Diff diff(const Field& a, const Field& b) {
  Diff d;
  for (int z = 0; z < a.nz(); ++z)
    for (int y = 0; y < a.ny(); ++y)
      for (int x = 0; x < a.nx(); ++x) {
        d.worst = std::max(d.worst, std::fabs(double(a(x, y, z)) - double(b(x, y, z))));
        d.scale = std::max(d.scale, std::fabs(double(b(x, y, z))));
      }
  return d;
}
// Agreement to float rounding of the coefficients: within tol of each other,
// relative to the larger of 1 and the values (the inputs are about 1).
void expect_close(const Field& device, const Field& cpu, double tol) {
  ASSERT_TRUE(device.same_dims(cpu));
  const Diff d = diff(device, cpu);
  EXPECT_LE(d.worst, tol * std::max(1.0, d.scale))
      << "largest difference " << d.worst << " of values up to " << d.scale;
}
// Bit-for-bit agreement of the interior (with_border: every cell).
void expect_same(const Field& device, const Field& cpu, bool with_border) {
  ASSERT_TRUE(device.same_dims(cpu));
  const int m = with_border ? 0 : 1;
  for (int z = m; z < cpu.nz() - m; ++z)
    for (int y = m; y < cpu.ny() - m; ++y)
      for (int x = m; x < cpu.nx() - m; ++x)
        ASSERT_EQ(std::memcmp(&device(x, y, z), &cpu(x, y, z), sizeof(float)), 0)
            << "cell " << x << "," << y << "," << z << ": " << device(x, y, z) << " vs " << cpu(x, y, z);
}


// Both solvers set up for one grid and boundary.
struct Pair {
  Cpu cpu{true};
  CUDAMultigridSolver3D gpu{true};
  Field r0, arena;
  CUDAField d_r0;
  Pair(int nx, int ny, int nz, const int types[6]) : r0(nx, ny, nz), d_r0(nx, ny, nz) {
    for (int s = 0; s < 6; ++s) cpu.boundary()[s] = gpu.boundary()[s] = types[s];
    cpu.setup(unsigned(nx), unsigned(ny), unsigned(nz), &r0, &arena);
    gpu.setup(nx, ny, nz, &d_r0);
  }
  vlx::MgAxis axis(int l, int a, int fine, int coarse) const {
    return vlx::MgAxis{fine, coarse, std::ldexp(1.0, l), gpu.high_gap(l)[a], gpu.high_gap(l + 1)[a],
                       gpu.boundary()[2 * a] == 1, gpu.boundary()[2 * a + 1] == 1};
  }
};

// Boundary types: all zero, all copy, and mixed sides.
const int kTypes[][6] = {{0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {1, 0, 0, 1, 1, 0}, {0, 1, 1, 0, 0, 1}};
// Sizes with odd and even interiors, one-cell interiors and unequal axes.
const int kSizes[][3] = {{9, 9, 9}, {10, 8, 12}, {7, 12, 5}, {3, 6, 11}, {13, 4, 4}};

TEST_F(DeviceMultigrid, CoefficientBlockFillings) {
  // Level 0: every weight 1, the plain 7-point stencil.
  const vlx::RBGSCoeffs s0 = vlx::rbgs_coeffs(vlx::LGSstencil{}, 1.0, 1.0, 1.0, 1.0);
  EXPECT_EQ(s0.bulk, 1.0f / 6.0f);
  for (float w : {s0.scale, s0.inner, s0.x_hi, s0.x_lo, s0.y_hi, s0.y_lo, s0.z_hi, s0.z_lo}) EXPECT_EQ(w, 1.0f);
  for (float d : {s0.d_x, s0.d_y, s0.d_z, s0.d_yz, s0.d_xz, s0.d_xy, s0.d_xyz}) EXPECT_EQ(d, float(1.0 / 6.0));
  // Level 1 of an interior of 8 (gaps 1, h = 2): high 2/(1*3), low 2/(2*3).
  const double h = 2.0, g[3] = {1.0, 3.0, 1.0};
  const vlx::RBGSCoeffs s1 = vlx::rbgs_coeffs(vlx::LGSstencil{}, h, g[0], g[1], g[2]);
  const vlx::RBGSCoeffs r1 = vlx::rbgs_coeffs(vlx::LRstencil{}, h, g[0], g[1], g[2]);
  EXPECT_EQ(s1.x_hi, float(2.0 / 3.0));
  EXPECT_EQ(s1.x_lo, float(1.0 / 3.0));
  EXPECT_EQ(s1.y_hi, float(2.0 / 15.0));
  EXPECT_EQ(s1.y_lo, float(2.0 / 10.0));
  EXPECT_EQ(s1.scale, 0.25f);
  EXPECT_EQ(r1.scale, 4.0f);
  EXPECT_EQ(r1.bulk, 6.0f);
  // Diagonals from the per-axis sums T_a (independent formulas).
  double T[3];
  for (int a = 0; a < 3; ++a) T[a] = 2.0 / (g[a] * (h + g[a])) + 2.0 / (h * (h + g[a]));
  const double u = 1.0 / (h * h);
  const double diag[7] = {4 * u + T[0], 4 * u + T[1], 4 * u + T[2], 2 * u + T[1] + T[2],
                          2 * u + T[0] + T[2], 2 * u + T[0] + T[1], T[0] + T[1] + T[2]};
  const float sd[7] = {s1.d_x, s1.d_y, s1.d_z, s1.d_yz, s1.d_xz, s1.d_xy, s1.d_xyz};
  const float rd[7] = {r1.d_x, r1.d_y, r1.d_z, r1.d_yz, r1.d_xz, r1.d_xy, r1.d_xyz};
  for (int i = 0; i < 7; ++i) {
    EXPECT_FLOAT_EQ(rd[i], float(diag[i])) << i;
    EXPECT_FLOAT_EQ(sd[i], float(1.0 / diag[i])) << i;
  }
}

TEST_F(DeviceMultigrid, LevelsAndGapsAreTheCpuSolvers) {
  struct Case {
    int n[3];
    int levels;
  };
  const Case cases[] = {{{66, 66, 66}, 7}, {{5, 4, 4}, 2}, {{3, 3, 3}, 1}, {{3, 9, 4}, 3}, {{10, 8, 12}, 4},
                        {{7, 12, 5}, 4}};
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n[0] << "x" << c.n[1] << "x" << c.n[2]);
    Pair p(c.n[0], c.n[1], c.n[2], zero);
    ASSERT_EQ(p.gpu.level_count(), c.levels);
    ASSERT_EQ(p.cpu.level_count(), c.levels);
    EXPECT_EQ(p.gpu.residual_levels()[0], &p.d_r0);
    EXPECT_EQ(p.gpu.solution_levels()[0], nullptr);
    for (int l = 0; l < c.levels; ++l) {
      for (int a = 0; a < 3; ++a) EXPECT_EQ(p.gpu.high_gap(l)[a], p.cpu.high_gap(l)[a]) << "level " << l;
      if (l == 0) continue;
      for (auto* lists : {&p.gpu.solution_levels(), &p.gpu.rhs_levels(), &p.gpu.residual_levels()}) {
        CUDAField& f = *(*lists)[l];
        EXPECT_EQ(f.dims(), p.cpu.solution_levels()[l]->dims()) << "level " << l;
        EXPECT_TRUE(f.has_linear());
      }
    }
  }
  // The example of the geometry: interior (3, 2, 2) gives level 1 of (1, 1,
  // 1) with gaps (2, 1, 1); interior 64 halves down to 1.
  Pair p(5, 4, 4, zero);
  EXPECT_EQ(p.gpu.solution_levels()[1]->dims(), (vlx::Vec3i{{3, 3, 3}}));
  EXPECT_EQ(p.gpu.high_gap(1)[0], 2.0);
  EXPECT_EQ(p.gpu.high_gap(1)[1], 1.0);
  Pair q(66, 66, 66, zero);
  for (int l = 1; l < 7; ++l) EXPECT_EQ(q.gpu.solution_levels()[l]->nx(), (64 >> l) + 2);
  // free_levels and a zero dimension leave no levels.
  q.gpu.free_levels();
  EXPECT_EQ(q.gpu.level_count(), 0);
  q.gpu.setup(0, 5, 5, &q.d_r0);
  EXPECT_EQ(q.gpu.level_count(), 0);
}

TEST_F(DeviceMultigrid, LevelKernelsMatchTheCpuSolver) {
  for (const auto& types : kTypes) {
    for (const auto& n : kSizes) {
      SCOPED_TRACE(::testing::Message() << n[0] << "x" << n[1] << "x" << n[2] << " types " << types[0] << types[1]
                                        << types[2] << types[3] << types[4] << types[5]);
      Pair p(n[0], n[1], n[2], types);
      const int L = p.cpu.level_count();
      for (int l = 0; l < L; ++l) {
        const double h = std::ldexp(1.0, l);
        const auto& g = p.cpu.high_gap(l);
        const vlx::Vec3i d = l == 0 ? vlx::Vec3i{{n[0], n[1], n[2]}} : p.cpu.solution_levels()[l]->dims();
        const Field x0 = random_grid(d[0], d[1], d[2], -1.0f, 1.0f, 11 + l);
        const Field b = random_grid(d[0], d[1], d[2], -1.0f, 1.0f, 31 + l);
        auto pdx = upload(x0), pdb = upload(b);
        CUDAField &dx = *pdx, &db = *pdb, dr(d[0], d[1], d[2]);
        Field x = copy_of(x0), r(d[0], d[1], d[2]);
        // Smoothing: float coefficients against the CPU's doubles.
        p.cpu.RBGS3D(3, x, b, h, g[0], g[1], g[2]);
        vlx::cuda_redblack(3, dx, db, p.gpu, h, g[0], g[1], g[2]);
        expect_close(to_host(dx), x, 1e-5);
        // Residual of the same x.
        dx.upload(x);
        p.cpu.Residual3D(r, b, x, -1, -1, -1, h, g[0], g[1], g[2]);
        vlx::cuda_residual(dr, dx, db, h, g[0], g[1], g[2]);
        const Field got = to_host(dr);
        Field interior_cpu = copy_of(r), interior_gpu = copy_of(got);
        for (Field* f : {&interior_cpu, &interior_gpu}) vlx::set_border(*f, 0.0f, 0);
        expect_close(interior_gpu, interior_cpu, 1e-5);
        if (l + 1 >= L) continue;
        // Transfers: the shared formulas, bit for bit.
        const vlx::Vec3i c = p.cpu.solution_levels()[l + 1]->dims();
        Field coarse_cpu(c[0], c[1], c[2]);
        vlx::set(coarse_cpu, 0.0f);
        auto pcoarse = upload(coarse_cpu);
        CUDAField& coarse_gpu = *pcoarse;
        p.cpu.restrict(l, r, coarse_cpu);
        dr.upload(r);
        vlx::cuda_restrict(coarse_gpu, dr, p.axis(l, 0, d[0], c[0]), p.axis(l, 1, d[1], c[1]),
                           p.axis(l, 2, d[2], c[2]));
        expect_same(to_host(coarse_gpu), coarse_cpu, false);

        Field coarse = random_grid(c[0], c[1], c[2], -1.0f, 1.0f, 51 + l);
        auto pdc = upload(coarse);
        CUDAField& dc = *pdc;
        Field fine(d[0], d[1], d[2]);
        p.cpu.prolongate(l, coarse, fine);  // applies the boundary to coarse first
        p.gpu.set_boundary(dc);
        const auto& gc = p.cpu.high_gap(l + 1);
        vlx::cuda_prolongate(dr, dc, 1.0 - g[0] / gc[0], 1.0 - g[1] / gc[1], 1.0 - g[2] / gc[2]);
        expect_same(to_host(dr), fine, true);
      }
    }
  }
}

TEST_F(DeviceMultigrid, NextLevelDimsHalveDownToOne) {
  const struct {
    int in[3], out[3];
    bool more;
  } cases[] = {{{64, 64, 64}, {32, 32, 32}, true}, {{3, 2, 1}, {1, 1, 1}, true}, {{1, 1, 1}, {1, 1, 1}, false},
               {{0, 1, -3}, {0, 1, -3}, false},  {{5, 0, 1}, {2, 1, 1}, true},    {{1, 1, 2}, {1, 1, 1}, true}};
  for (const auto& c : cases) {
    int d[3] = {c.in[0], c.in[1], c.in[2]};
    EXPECT_EQ(CUDAMultigridSolver3D::next_level_dims(d[0], d[1], d[2]), c.more) << c.in[0] << " " << c.in[1];
    for (int a = 0; a < 3; ++a) EXPECT_EQ(d[a], c.out[a]) << c.in[0] << " " << c.in[1] << " axis " << a;
  }
}

// The correction step on its own: level l's solution gains the
// prolongation of level l+1's solution, after the boundary of the latter.
TEST_F(DeviceMultigrid, CoarseCorrectionAddsTheProlongedCoarseSolution) {
  const int types[6] = {1, 0, 0, 1, 1, 0};
  Pair p(10, 8, 12, types);
  ASSERT_GE(p.gpu.level_count(), 3);
  const int l = 1;
  const vlx::Vec3i d = p.gpu.solution_levels()[l]->dims(), c = p.gpu.solution_levels()[l + 1]->dims();
  const Field x = random_grid(d[0], d[1], d[2], -1.0f, 1.0f, 61), coarse = random_grid(c[0], c[1], c[2], -1.0f, 1.0f, 62);
  p.gpu.solution_levels()[l]->upload(x);
  p.gpu.solution_levels()[l + 1]->upload(coarse);
  p.gpu.add_coarse_correction(l);
  // The CPU solver's prolongation (boundary of the coarse grid first), added.
  Field coarse_cpu = copy_of(coarse), fine(d[0], d[1], d[2]);
  p.cpu.prolongate(l, coarse_cpu, fine);
  Field want = copy_of(x);
  vlx::axpy(want, fine, x, 1.0f);
  expect_same(to_host(*p.gpu.solution_levels()[l]), want, true);
  expect_same(to_host(*p.gpu.residual_levels()[l]), fine, true);
}

TEST_F(DeviceMultigrid, SetBoundaryIsTheCpuSolvers) {
  for (const auto& types : kTypes) {
    Pair p(6, 5, 7, types);
    Field f = random_grid(6, 5, 7, -1.0f, 1.0f, 3);
    auto pd = upload(f);
    CUDAField& d = *pd;
    p.cpu.set_boundary(f);
    p.gpu.set_boundary(d);
    expect_same(to_host(d), f, true);
  }
  // No sweep at all, the boundary included, for a count below 1.
  const int copy[6] = {1, 1, 1, 1, 1, 1};
  Pair p(6, 5, 7, copy);
  const Field f = random_grid(6, 5, 7, -1.0f, 1.0f, 4);
  auto pd = upload(f);
  const int launches = cuda_emu::launch_count();
  for (int count : {0, -2}) vlx::cuda_redblack(count, *pd, *pd, p.gpu, 1.0, 1.0, 1.0, 1.0);
  EXPECT_EQ(cuda_emu::launch_count(), launches);
  expect_same(to_host(*pd), f, true);
}

TEST_F(DeviceMultigrid, SolvesMatchTheCpuSolverCycleByCycle) {
  for (const auto& types : kTypes) {
    for (const auto& n : kSizes) {
      SCOPED_TRACE(::testing::Message() << n[0] << "x" << n[1] << "x" << n[2] << " types " << types[0] << types[1]
                                        << types[2] << types[3] << types[4] << types[5]);
      Pair p(n[0], n[1], n[2], types);
      const Field b = random_grid(n[0], n[1], n[2], -1.0f, 1.0f, 7);
      auto pdb = upload(b);
      CUDAField& db = *pdb;
      // The norm after cycle k is what a solve with a limit of k + 1 returns.
      for (int limit = 2; limit <= 5; ++limit) {
        Field x(n[0], n[1], n[2]);
        vlx::set(x, 0.0f);
        auto pdx = upload(x);
        CUDAField& dx = *pdx;
        int cc = -1, gc = -1;
        const float rc = p.cpu.solve(x, b, cc, limit, nullptr, 0.0f);
        const float rg = p.gpu.solve(dx, db, gc, limit, nullptr, 0.0f);
        EXPECT_EQ(gc, cc);
        EXPECT_NEAR(rg, rc, 1e-4 * std::max(1.0f, rc)) << "limit " << limit;
        expect_close(to_host(dx), x, 1e-4);
        EXPECT_EQ(p.gpu.solution_levels()[0], nullptr);
        EXPECT_FALSE(p.gpu.has_abort_callback());
      }
    }
  }
}

TEST_F(DeviceMultigrid, ToleranceAndCycleLimitRules) {
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  Pair p(9, 9, 9, zero);
  const Field b = random_grid(9, 9, 9, -1.0f, 1.0f, 5);
  auto pdb = upload(b);
  CUDAField& db = *pdb;
  const Field start = random_grid(9, 9, 9, -1.0f, 1.0f, 6);
  struct Case {
    float tolerance;
    int limit;
    float result;  // NaN: any measured norm
    int cycles;
    bool zero_x;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {FLT_MAX, 10, FLT_MAX, 0, true},  // tolerance FLT_MAX: no cycle, x zero
      {nan, 10, FLT_MAX, 0, true},      // so is NaN
      {0.0f, 0, FLT_MAX, 0, true},      // no cycle permitted
      {0.0f, -3, FLT_MAX, 0, true},
      {0.0f, 1, FLT_MAX, 1, false},     // one cycle, its norm not measured
      {1e30f, 10, nan, 1, false},       // met after the first measured cycle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tolerance " << c.tolerance << " limit " << c.limit);
    auto pdx = upload(start);
    CUDAField& dx = *pdx;
    int cycles = -7;
    const float r = p.gpu.solve(dx, db, cycles, c.limit, nullptr, c.tolerance);
    if (std::isnan(c.result))
      EXPECT_LT(r, 1e30f);
    else
      EXPECT_EQ(r, c.result);
    EXPECT_EQ(cycles, c.cycles);
    const Field x = to_host(dx);
    if (c.zero_x)
      for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 9; ++y)
          for (int i = 0; i < 9; ++i) ASSERT_EQ(x(i, y, z), 0.0f);
    else
      EXPECT_NE(x(4, 4, 4), start(4, 4, 4));
  }
}

TEST_F(DeviceMultigrid, ASolveWaitsOnlyForItsNorms) {
  // Queued work is never synchronised; each measured norm downloads at most
  // 1024 partials, and the last permitted cycle measures none.
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  Pair p(20, 18, 17, zero);
  const Field b = random_grid(20, 18, 17, -1.0f, 1.0f, 3);
  auto pdb = upload(b), pdx = upload(b);
  int cycles = 0;
  p.gpu.solve(*pdx, *pdb, cycles, 2, nullptr, 0.0f);  // attributes cached
  const int syncs = cuda_emu::synchronize_count(), queries = cuda_emu::attribute_queries();
  const size_t down = cuda_emu::device_to_host_bytes();
  p.gpu.solve(*pdx, *pdb, cycles, 5, nullptr, 0.0f);
  EXPECT_EQ(cycles, 5);
  EXPECT_EQ(cuda_emu::synchronize_count(), syncs);
  EXPECT_EQ(cuda_emu::attribute_queries(), queries);
  EXPECT_GT(cuda_emu::device_to_host_bytes(), down);
  EXPECT_LE(cuda_emu::device_to_host_bytes() - down, 4u * 1024u * sizeof(float));
}

TEST_F(DeviceMultigrid, GrowthGuardEndsTheSolveAtTheThirdGrowth) {
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  const float seq[] = {1.0f, 2.0f, 1.5f, 3.0f, 2.5f, 4.0f, 0.5f, 0.5f, 0.5f, 0.5f};
  for (bool guard : {true, false}) {
    Pair p(3, 3, 3, zero);
    p.gpu.set_check_convergence(guard);
    Field b(3, 3, 3);
    vlx::set(b, 0.0f);
    b(1, 1, 1) = 1.0f;
    auto pdb = upload(b), pdx = upload(Field(3, 3, 3));
    CUDAField &db = *pdb, &dx = *pdx;
    vlx::cuda_set(dx, 0.0f);
    int calls = 0;
    // One level: calls alternate between the cycle's entry and the check
    // after it, where the residual cell is overwritten before its norm.
    auto cb = [&] {
      if (calls % 2 == 1) {
        const vlx::CudaPitchedPtr s = p.d_r0.linear();
        float* cell = reinterpret_cast<float*>(static_cast<char*>(s.ptr) + s.pitch * (1 + 3));
        EXPECT_EQ(vlx::cuda::memcpy(cell + 1, &seq[calls / 2], sizeof(float), vlx::CudaCopyKind::HostToDevice), 0);
      }
      ++calls;
      return false;
    };
    const size_t start = test_support::read_log().size();
    int cycles = 0;
    const float r = p.gpu.solve(dx, db, cycles, 10, cb, 0.1f);
    const std::string text = test_support::read_log().substr(start);
    if (guard) {
      EXPECT_EQ(r, 4.0f);
      EXPECT_EQ(cycles, 6);
      EXPECT_EQ(test_support::count_of(text, "MS #"), 3);
      EXPECT_NE(text.find("MS #2 new = 2 prev = 1\n"), std::string::npos) << text;
      EXPECT_NE(text.find("MS #4 new = 3 prev = 1.5\n"), std::string::npos);
      EXPECT_NE(text.find("MS #6 new = 4 prev = 2.5\n"), std::string::npos);
      EXPECT_NE(text.find("MS: bad convergence, aborting"), std::string::npos);
    } else {
      EXPECT_EQ(cycles, 10);
      EXPECT_EQ(r, 0.5f);
      EXPECT_EQ(test_support::count_of(text, "MS"), 0);
    }
  }
}

TEST_F(DeviceMultigrid, AbortPaths) {
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  const Field b = random_grid(9, 9, 9, -1.0f, 1.0f, 8);
  {  // at the first level entry: raised before any sweep
    Pair p(9, 9, 9, zero);
    auto pdb = upload(b), pdx = upload(random_grid(9, 9, 9, -1.0f, 1.0f, 9));
    CUDAField &db = *pdb, &dx = *pdx;
    const Field before = to_host(dx);
    const int launches = cuda_emu::launch_count();
    int cycles = -5;
    try {
      p.gpu.solve(dx, db, cycles, 10, [] { return true; }, 0.0f);
      FAIL();
    } catch (const vlx::AbortException& e) {
      EXPECT_TRUE(test_support::contains(e.what(), "AbortException in Core/math/cuda_multigrid_solver3d:216: "))
          << e.what();
    }
    EXPECT_EQ(cuda_emu::launch_count(), launches);
    EXPECT_EQ(cycles, -5);
    EXPECT_TRUE(test_support::same_cells(to_host(dx), before));
    EXPECT_FALSE(p.gpu.has_abort_callback());
    EXPECT_EQ(p.gpu.solution_levels()[0], nullptr);
    EXPECT_LE(p.gpu.solve(dx, db, cycles, 50, nullptr, 1e-3f), 1e-3f);
  }
  {  // at the check after the first cycle (3 levels: the 4th call)
    Pair p(9, 9, 9, zero);
    auto pdb = upload(b), pdx = upload(random_grid(9, 9, 9, -1.0f, 1.0f, 9));
    CUDAField &db = *pdb, &dx = *pdx;
    int calls = 0, cycles = -1;
    const size_t start = test_support::read_log().size();
    const float r = p.gpu.solve(dx, db, cycles, 10, [&] { return ++calls == 4; }, 0.0f);
    EXPECT_EQ(r, FLT_MAX);
    EXPECT_EQ(cycles, 0);
    EXPECT_EQ(to_host(dx)(4, 4, 4), 0.0f);
    EXPECT_NE(test_support::read_log().substr(start).find("Solver aborted!"), std::string::npos);
  }
  {  // after the second cycle: the first cycle's norm and its x
    Pair p(9, 9, 9, zero);
    auto pdb = upload(b), pdx = upload(Field(9, 9, 9));
    CUDAField &db = *pdb, &dx = *pdx;
    vlx::cuda_set(dx, 0.0f);
    int calls = 0, cycles = 0;
    const float r = p.gpu.solve(dx, db, cycles, 10, [&] { return ++calls == 8; }, 0.0f);
    EXPECT_EQ(cycles, 1);
    EXPECT_GT(r, 0.0f);
    EXPECT_LT(r, FLT_MAX);
  }
}

TEST_F(DeviceMultigrid, NaNAndDimensionErrors) {
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  Pair p(7, 7, 7, zero);
  Field b = random_grid(7, 7, 7, -1.0f, 1.0f, 4);
  b(3, 3, 3) = std::numeric_limits<float>::quiet_NaN();
  auto pdb = upload(b), pdx = upload(Field(7, 7, 7));
  CUDAField &db = *pdb, &dx = *pdx;
  vlx::cuda_set(dx, 0.0f);
  int cycles = 0;
  EXPECT_TRUE(std::isnan(p.gpu.solve(dx, db, cycles, 10, nullptr, 1e-3f)));
  EXPECT_EQ(cycles, 1);  // a NaN norm ends the loop
  EXPECT_THROW(vlx::check_linear_solve_result(p.gpu.solve(dx, db, cycles, 10, nullptr, 1e-3f)), vlx::Exception);

  // Other dims, no hierarchy, and a zero dimension: raised before any work.
  auto pwrong = upload(Field(7, 7, 8));
  CUDAField& wrong = *pwrong;
  const int launches = cuda_emu::launch_count();
  CUDAMultigridSolver3D fresh(true);
  auto refused = [](const std::function<void()>& solve) {
    try {
      solve();
    } catch (const vlx::FieldDimensionMismatchException& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  const std::string text = "FieldDimensionMismatchException in Core/math/cuda_multigrid_solver3d:143: ";
  EXPECT_EQ(refused([&] { p.gpu.solve(wrong, db, cycles, 10, nullptr, 1e-3f); }), text);
  EXPECT_EQ(refused([&] { p.gpu.solve(dx, wrong, cycles, 10, nullptr, 1e-3f); }), text);
  p.gpu.setup(0, 7, 7, &p.d_r0);
  EXPECT_EQ(refused([&] { p.gpu.solve(dx, db, cycles, 10, nullptr, 1e-3f); }), text);
  EXPECT_EQ(refused([&] { fresh.solve(dx, db, cycles, 10, nullptr, 1e-3f); }), text);
  EXPECT_EQ(cuda_emu::launch_count(), launches);
}

TEST_F(DeviceMultigrid, LevelStorageAndDeviceErrors) {
  const int zero[6] = {0, 0, 0, 0, 0, 0};
  const int live = cuda_emu::live_allocations();
  {
    // A failing level allocation leaves no level behind.
    CUDAMultigridSolver3D s(true);
    CUDAField r0(9, 9, 9);
    cuda_emu::fail_allocations_after(4);
    EXPECT_THROW(s.setup(9, 9, 9, &r0), vlx::CUDAException);
    cuda_emu::clear_faults();
    (void)vlx::cuda::get_last_error();  // taken by the recovery handler in a dispatcher
    EXPECT_EQ(s.level_count(), 0);
    EXPECT_EQ(cuda_emu::live_allocations(), live);
    // The levels live until free_levels; the scratch until the solver goes.
    s.setup(9, 9, 9, &r0);
    EXPECT_EQ(cuda_emu::live_allocations(), live + 3 * 2 + 1);
    s.free_levels();
    EXPECT_EQ(cuda_emu::live_allocations(), live + 1);
  }
  EXPECT_EQ(cuda_emu::live_allocations(), live);

  // A launch the device fails raises with its code and the launcher's unit.
  Pair p(9, 9, 9, zero);
  const Field b = random_grid(9, 9, 9, -1.0f, 1.0f, 2);
  auto pdb = upload(b), pdx = upload(b);
  CUDAField &db = *pdb, &dx = *pdx;
  int cycles = 0;
  p.gpu.solve(dx, db, cycles, 2, nullptr, 0.0f);  // attributes cached, storage made
  cuda_emu::fail_calls(vlx::cuda::kErrorLaunchConfig);
  try {
    p.gpu.solve(dx, db, cycles, 2, nullptr, 0.0f);
    FAIL() << "the failed launch went unnoticed";
  } catch (const vlx::CUDAException& e) {
    EXPECT_EQ(e.code(), vlx::cuda::kErrorLaunchConfig);
    EXPECT_TRUE(test_support::contains(e.what(), "Core/math/cuda_")) << e.what();
  }
  EXPECT_EQ(p.gpu.solution_levels()[0], nullptr);
  // ... also from a level kernel's own launcher, whose output stays as it was.
  CUDAField dr(9, 9, 9);
  vlx::cuda_residual(dr, dx, db, 1.0, 1.0, 1.0, 1.0);
  const Field before = to_host(dr);
  cuda_emu::fail_calls(vlx::cuda::kErrorLaunchConfig);
  try {
    vlx::cuda_residual(dr, dx, db, 1.0, 1.0, 1.0, 1.0);
    FAIL() << "the failed launch went unnoticed";
  } catch (const vlx::CUDAException& e) {
    EXPECT_EQ(e.code(), vlx::cuda::kErrorLaunchConfig);
    EXPECT_TRUE(test_support::contains(e.what(), "Core/math/cuda_multigrid:")) << e.what();
  }
  expect_same(to_host(dr), before, true);
}

}  // namespace
