// Pressure projection: the requested divergence is met inside the grid at
// open and closed sides and with moving solids, the pressure equals a direct
// sparse solve, the module's early out and fall-backs, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Core/math/field_border.h"
#include "Core/math/field_ops.h"
#include "Core/math/multigrid_solver3d.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/velocity_field.h"
#include "Core/simulation/velocity_projection.h"
#include "Core/util/exception.h"
#include "solver_support.h"

using namespace vlx;
using namespace solvertest;

namespace {

struct Faces : Staggered {
  using Staggered::Staggered;
  // Zeroes the two face layers of every closed side, as the walls do.
  void close_walls(const int open[6]) {
    FieldT<float>* g[3] = {&u, &v, &w};
    for (int a = 0; a < 3; ++a) {
      // The number of face layers along the field's own axis, one more than the cells. For 11
      // cells in x, u has layers 0..11 and those treated are 0, 1, 10 and 11: the outer face and
      // the one between border cell and interior on either side.
      const int n = a == 0 ? g[a]->nx() : a == 1 ? g[a]->ny() : g[a]->nz();
      for (int layer : {0, 1, n - 2, n - 1}) {
        const bool low = layer < 2;
        if (open[2 * a + (low ? 0 : 1)] != 0) continue;
        slice_set(*g[a], a, layer, 0.0f);
      }
    }
  }
};

// Boxes include both corners, hence the n - 1. The grid fills its container exactly, so each side
// lies on a container wall and `open_sides` decides how it behaves. A grid that stopped short
// would count as open there whatever the flags say.
SimulationParameters box_params(int nx, int ny, int nz, const int open[6], int cycles = 1, double tolerance = 0.01) {
  SimulationParameters p;
  p.pressure_cycles = cycles;
  p.pressure_tolerance = tolerance;
  p.container_bounds = box(0, 0, 0, nx - 1, ny - 1, nz - 1);
  p.voxel_bounds = p.container_bounds;
  for (int i = 0; i < 6; ++i) p.open_sides[i] = open[i];
  return p;
}

void apply_walls(Faces& f, const SimulationParameters& p) {
  set_velocity_boundary_cpu(f.u, 0, p);
  set_velocity_boundary_cpu(f.v, 1, p);
  set_velocity_boundary_cpu(f.w, 2, p);
}

// Largest |(1/h)(outflow - inflow) - request| over the interior cells (plain
// loop in double).
double divergence_error(const Faces& f, const FieldT<float>* request, double h) {
  // Cell counts are read from a component that is not staggered along that axis: v has nx layers
  // in x, while u has nx + 1. The border cells are skipped, since the solve has unknowns in the
  // interior alone. A null request stands for zero divergence.
  const int nx = f.v.nx(), ny = f.u.ny(), nz = f.u.nz();
  double worst = 0.0;
  for (int k = 1; k < nz - 1; ++k)
    for (int j = 1; j < ny - 1; ++j)
      for (int i = 1; i < nx - 1; ++i) {
        // Each pair starts with a cast, so the differences are taken in double and the measure
        // adds no float rounding of its own.
        const double out = double(f.u(i + 1, j, k)) - f.u(i, j, k) + double(f.v(i, j + 1, k)) - f.v(i, j, k) +
                           double(f.w(i, j, k + 1)) - f.w(i, j, k);
        const double want = request ? double((*request)(i, j, k)) : 0.0;
        worst = std::max(worst, std::fabs(out / h - want));
      }
  return worst;
}

float largest_change(const FieldT<float>& a, const FieldT<float>& b) {
  float m = 0.0f;
  for (int k = 0; k < a.nz(); ++k)
    for (int j = 0; j < a.ny(); ++j)
      for (int i = 0; i < a.nx(); ++i) m = std::max(m, std::fabs(a(i, j, k) - b(i, j, k)));
  return m;
}

std::function<bool()> never() {
  return [] { return false; };
}

// A solver with the side flags of a parameter record.
struct SideSolver : MultigridSolver3D<float> {
  // The flags are written straight into the solver's boundary array and mean the reverse of
  // `open_sides`: 1 is closed and 0 is open. They must be in place before the solver is used.
  explicit SideSolver(const SimulationParameters& p) : MultigridSolver3D<float>(true) { pressure_side_flags(p, boundary()); }
};

// Projects without solids, then applies the walls as the module does.
PressureSolveResult project_plain(Faces& f, const FieldT<float>* request, const SimulationParameters& p) {
  // The four null pointers stand for the solid and its three velocity fields. The walls are
  // applied after the solve, so the divergence measured by callers is that of the final faces,
  // wall values included.
  SideSolver solver(p);
  const PressureSolveResult r =
      projectVelocity(solver, nullptr, nullptr, nullptr, nullptr, f.u, f.v, f.w, request, p, never());
  apply_walls(f, p);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// The projection proper

struct SideCase {
  const char* name;
  int open[6];
  bool request;  // a requested divergence (zero-sum when every side is closed)
};

TEST(Projection, MeetsRequestedDivergenceAtOpenAndClosedSides) {
  const SideCase cases[] = {
      {"all open", {1, 1, 1, 1, 1, 1}, true},
      {"all closed", {0, 0, 0, 0, 0, 0}, false},
      {"all closed, zero-sum request", {0, 0, 0, 0, 0, 0}, true},
      {"closed floor and walls, open ceiling", {0, 0, 0, 1, 0, 0}, true},
      {"closed top only", {1, 1, 1, 1, 1, 0}, true},
  };
  // Three different sizes, so a swapped axis shows up as a wrong result and does not pass by
  // symmetry. The voxel size differs from 1 for the same reason, as it scales the divergence.
  const int nx = 14, ny = 11, nz = 9;
  const double h = 0.5;
  for (const SideCase& c : cases) {
    SCOPED_TRACE(c.name);
    SimulationParameters p = box_params(nx, ny, nz, c.open, 60, 1e-3);
    p.voxel_size = h;
    Faces f(nx, ny, nz, 11);
    FieldT<float> request(nx, ny, nz);
    fill(request, random_fn(5, -0.5f, 0.5f));
    // Border cells are not solved for, so a request there could not be met and is cleared.
    set_border(request, 0.0f, 0);
    const bool closed = std::count(c.open, c.open + 6, 0) == 6;
    if (closed) {
      // A closed box holds no net expansion.
      double mean = 0.0;
      for (int k = 1; k < nz - 1; ++k)
        for (int j = 1; j < ny - 1; ++j)
          for (int i = 1; i < nx - 1; ++i) mean += request(i, j, k);
      // With no open side, the outflow summed over all cells is zero, so a request can be met only
      // if it sums to zero too. The mean over the 12 * 9 * 7 = 756 interior cells is taken off
      // each of them.
      mean /= double((nx - 2) * (ny - 2) * (nz - 2));
      for (int k = 1; k < nz - 1; ++k)
        for (int j = 1; j < ny - 1; ++j)
          for (int i = 1; i < nx - 1; ++i) request(i, j, k) -= float(mean);
    }
    const FieldT<float>* req = c.request ? &request : nullptr;
    const PressureSolveResult r = project_plain(f, req, p);
    EXPECT_LE(r.residual, p.pressure_tolerance);
    // Fewer cycles than allowed means the solve ended because it met the tolerance and not because
    // it ran out. The small extra in the next check leaves room for float rounding in the faces.
    EXPECT_LT(r.cycles, p.pressure_cycles);
    EXPECT_LE(divergence_error(f, req, h), p.pressure_tolerance + 1e-5);
    // No closed wall passes flow.
    float wall_flow = 0.0f;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j) {
        // The wall is the face between the border cell and the first interior cell: 1 on the low
        // side and nx - 1 on the high side, so 1 and 13 for 14 cells. The walls write zeros there,
        // which is why the largest value is compared with exactly 0.
        if (c.open[0] == 0) wall_flow = std::max(wall_flow, std::fabs(f.u(1, j, k)));
        if (c.open[1] == 0) wall_flow = std::max(wall_flow, std::fabs(f.u(nx - 1, j, k)));
      }
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        if (c.open[4] == 0) wall_flow = std::max(wall_flow, std::fabs(f.w(i, j, 1)));
        if (c.open[5] == 0) wall_flow = std::max(wall_flow, std::fabs(f.w(i, j, nz - 1)));
      }
    EXPECT_EQ(wall_flow, 0.0f);
  }
}

TEST(Projection, PressureMatchesDirectSparseSolve) {
  const int nx = 11, ny = 9, nz = 8;
  const int open[6] = {1, 0, 0, 1, 0, 1};
  const double h = 0.25;
  SimulationParameters p = box_params(nx, ny, nz, open, 200, 2e-5);
  p.voxel_size = h;
  Faces f(nx, ny, nz, 31);
  // The script forms its right-hand side from the faces as written, without any wall rule. Zeroing
  // the closed sides first gives both solvers the same flow through the walls, namely none.
  f.close_walls(open);
  const std::string dir = scratch_dir("pressure");
  write_grid(dir + "/u.bin", f.u);
  write_grid(dir + "/v.bin", f.v);
  write_grid(dir + "/w.bin", f.w);

  SideSolver solver(p);
  FieldT<float> pressure(nx, ny, nz), rhs(nx, ny, nz), residual(nx, ny, nz), arena;
  set(pressure, 0.0f);
  // The solver works in the residual and arena fields handed to it here, so both have to live
  // until `free_levels` is called.
  solver.setup(nx, ny, nz, &residual, &arena);
  const PressureSolveResult r = solvePressure(solver, nullptr, f.u, f.v, f.w, nullptr, pressure, rhs, p, never());
  solver.free_levels();
  ASSERT_LE(r.residual, p.pressure_tolerance);

  // Builds the seven-point system and solves it directly. A neighbour past an open side has
  // pressure zero and adds no entry; past a closed side it equals the cell, which takes one off
  // the diagonal. Cell (1,1,1) touches open -x and closed -y and -z, so its diagonal is 6 - 2 = 4
  // with three neighbours. Files hold three int32 sizes, 12 bytes, then floats with x running
  // fastest.
  const std::string script = R"PY(
import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as spl

def grid(name):
    raw = np.fromfile(name, dtype=np.int32, count=3)
    data = np.fromfile(name, dtype=np.float32, offset=12).astype(np.float64)
    return data.reshape(raw[2], raw[1], raw[0])  # [z, y, x]

u, v, w = grid('u.bin'), grid('v.bin'), grid('w.bin')
nz, ny, nx = v.shape[0], u.shape[1], v.shape[2]
h = %H%
closed = [%CLOSED%]  # -x, +x, -y, +y, -z, +z
# Unknowns: interior cells. Right-hand side: (1/h) (inflow - outflow).
ix = lambda i, j, k: ((k - 1) * (ny - 2) + (j - 1)) * (nx - 2) + (i - 1)
n = (nx - 2) * (ny - 2) * (nz - 2)
rows, cols, vals = [], [], []
b = np.zeros(n)
for k in range(1, nz - 1):
    for j in range(1, ny - 1):
        for i in range(1, nx - 1):
            r = ix(i, j, k)
            b[r] = (u[k, j, i] - u[k, j, i + 1] + v[k, j, i] - v[k, j + 1, i] + w[k, j, i] - w[k + 1, j, i]) / h
            diag = 6.0
            for (di, dj, dk, side) in ((-1, 0, 0, 0), (1, 0, 0, 1), (0, -1, 0, 2), (0, 1, 0, 3), (0, 0, -1, 4), (0, 0, 1, 5)):
                a, bb, c = i + di, j + dj, k + dk
                if 1 <= a <= nx - 2 and 1 <= bb <= ny - 2 and 1 <= c <= nz - 2:
                    rows.append(r); cols.append(ix(a, bb, c)); vals.append(-1.0)
                elif closed[side]:
                    diag -= 1.0  # the border copies this cell
            rows.append(r); cols.append(r); vals.append(diag)
A = sp.csr_matrix((vals, (rows, cols)), shape=(n, n))
p = spl.spsolve(A, b)
out = np.zeros((nz, ny, nx), dtype=np.float32)
for k in range(1, nz - 1):
    for j in range(1, ny - 1):
        for i in range(1, nx - 1):
            out[k, j, i] = p[ix(i, j, k)]
with open('p.bin', 'wb') as fh:
    np.array([nx, ny, nz], dtype=np.int32).tofile(fh)
    out.tofile(fh)
)PY";
  std::string s = script;
  // Replaces the first occurrence of a key. A key missing from the script makes `find` return npos
  // and `replace` throw, so a misspelt marker cannot go unnoticed.
  auto put = [&](const std::string& key, const std::string& value) { s.replace(s.find(key), key.size(), value); };
  put("%H%", "0.25");
  // The negation of `open` above in the same side order, and 0.25 repeats `h`. A change to either
  // value has to be made in both places, or the two solvers treat different problems.
  put("%CLOSED%", "False, True, True, False, True, False");
  ASSERT_TRUE(run_python(dir, s)) << "python3 with numpy and scipy is needed (scripts/setup.sh installs them)";
  FieldT<float> ref;
  ASSERT_TRUE(read_grid(dir + "/p.bin", ref));
  double worst = 0.0, scale = 0.0;
  for (int k = 1; k < nz - 1; ++k)
    for (int j = 1; j < ny - 1; ++j)
      for (int i = 1; i < nx - 1; ++i) {
        worst = std::max(worst, double(std::fabs(pressure(i, j, k) - ref(i, j, k))));
        scale = std::max(scale, double(std::fabs(ref(i, j, k))));
      }
  // A pressure close to zero everywhere would make the relative comparison meaningless, so the
  // reference must reach a useful size first.
  EXPECT_GT(scale, 0.1);
  EXPECT_LT(worst, 1e-3 * scale);
}

TEST(Projection, UniformFlowInClosedBoxIsRemoved) {
  const int nx = 12, ny = 12, nz = 12;
  const int closed[6] = {0, 0, 0, 0, 0, 0};
  SimulationParameters p = box_params(nx, ny, nz, closed, 80, 1e-5);
  Faces f(nx, ny, nz, 1);
  // A uniform flow has no divergence inside, so the closed walls are what drives this solve. It is
  // also the gradient of a linear pressure, so nothing of it should survive: in a closed box
  // without rotation the only possible flow is rest.
  fill(f.u, constant(0.8f));
  fill(f.v, constant(-0.4f));
  fill(f.w, constant(0.3f));
  project_plain(f, nullptr, p);
  float largest = 0.0f;
  for (const FieldT<float>* g : {&f.u, &f.v, &f.w}) largest = std::max(largest, infnorm(*g));
  EXPECT_LT(largest, 1e-3f);
}

TEST(Projection, ProjectingAgainChangesNothingBeyondTolerance) {
  const int nx = 16, ny = 12, nz = 10;
  const int open[6] = {1, 1, 0, 1, 0, 0};
  SimulationParameters p = box_params(nx, ny, nz, open, 40, 1e-4);
  Faces f(nx, ny, nz, 77);
  project_plain(f, nullptr, p);
  // The first result is copied before the second run, because the projection changes the faces in
  // place. A field that already meets the tolerance may then move by no more than that tolerance.
  FieldT<float> u0(nx + 1, ny, nz), v0(nx, ny + 1, nz), w0(nx, ny, nz + 1);
  copy_field(u0, f.u);
  copy_field(v0, f.v);
  copy_field(w0, f.w);
  project_plain(f, nullptr, p);
  const float change = std::max({largest_change(u0, f.u), largest_change(v0, f.v), largest_change(w0, f.w)});
  EXPECT_LE(change, p.pressure_tolerance);
  EXPECT_LE(divergence_error(f, nullptr, 1.0), p.pressure_tolerance + 1e-5);
}

// A block moving along +x inside an open box: faces at the block take its
// velocity before the solve, the coupling passes run, and the fluid cells
// meet the request (which solid cells do not get).
TEST(Projection, MovingSolidCouplesAndMeetsDivergence) {
  const int nx = 14, ny = 12, nz = 12;
  const int open[6] = {1, 1, 1, 1, 1, 1};
  SimulationParameters p = box_params(nx, ny, nz, open, 60, 1e-3);
  Faces f(nx, ny, nz, 3);
  FieldT<float> solid(nx, ny, nz), su(nx + 1, ny, nz), sv(nx, ny + 1, nz), sw(nx, ny, nz + 1);
  // Negative values mark solid cells and positive ones fluid. The block covers i 5..8 and j, k
  // 4..7, so 4^3 cells, well away from the sides.
  fill(solid, [](int i, int j, int k) { return (i >= 5 && i <= 8 && j >= 4 && j <= 7 && k >= 4 && k <= 7) ? -1.0f : 1.0f; });
  fill(su, constant(0.5f));
  fill(sv, constant(0.0f));
  fill(sw, constant(0.0f));
  FieldT<float> request(nx, ny, nz);
  // The request is 0.2 in fluid cells and 0 in solid ones. The error is measured over solid cells
  // too, and zero fits there because faces that all carry the block's velocity of 0.5 have no net
  // outflow.
  fill(request, [&](int i, int j, int k) { return solid(i, j, k) > 0 ? 0.2f : 0.0f; });
  set_border(request, 0.0f, 0);
  MultigridSolver3D<float> solver(true);
  const PressureSolveResult r =
      projectVelocity(solver, &solid, &su, &sv, &sw, f.u, f.v, f.w, &request, p, never());
  apply_walls(f, p);
  // All the coupling passes allowed by the parameters are used, which shows that the solid took
  // part in the solve.
  EXPECT_EQ(r.solid_passes, p.pressure_solid_iterations);
  EXPECT_LE(divergence_error(f, &request, 1.0), p.pressure_tolerance + 1e-5);

  // Without a positive tolerance there are no coupling passes.
  Faces g(nx, ny, nz, 3);
  p.pressure_tolerance = 0.0;
  p.pressure_cycles = 3;
  EXPECT_EQ(projectVelocity(solver, &solid, &su, &sv, &sw, g.u, g.v, g.w, nullptr, p, never()).solid_passes, 0);
}

TEST(Projection, RejectsMismatchedGridsAndReportsFailures) {
  const int open[6] = {1, 1, 1, 1, 1, 1};
  SimulationParameters p = box_params(8, 8, 8, open);
  p.pressure_cycles = 5;
  MultigridSolver3D<float> solver(true);
  Faces f(8, 8, 8, 9);
  // Each field is off by one layer at most. `wrong` lacks one in z and serves both as request and
  // as solid, while `short_w` has 8 layers in z where 8 cells need 9 faces.
  FieldT<float> wrong(8, 8, 7), su(9, 8, 8), sv(8, 9, 8), sw(8, 8, 9);
  // Divergence, solid and velocity grids are all tested.
  EXPECT_THROW(projectVelocity(solver, nullptr, nullptr, nullptr, nullptr, f.u, f.v, f.w, &wrong, p, never()),
               FieldDimensionMismatchException);
  EXPECT_THROW(projectVelocity(solver, &wrong, &su, &sv, &sw, f.u, f.v, f.w, nullptr, p, never()),
               FieldDimensionMismatchException);
  FieldT<float> short_w(8, 8, 8);
  EXPECT_THROW(projectVelocity(solver, nullptr, nullptr, nullptr, nullptr, f.u, f.v, short_w, nullptr, p, never()),
               FieldDimensionMismatchException);
  // A stop request ends the solve.
  EXPECT_THROW(projectVelocity(solver, nullptr, nullptr, nullptr, nullptr, f.u, f.v, f.w, nullptr, p, [] { return true; }),
               AbortException);
  // A NaN reaches the residual.
  f.u(4, 4, 4) = std::numeric_limits<float>::quiet_NaN();
  try {
    projectVelocity(solver, nullptr, nullptr, nullptr, nullptr, f.u, f.v, f.w, nullptr, p, never());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // Searches for the text inside the message, so anything put around it does not matter. An
    // exception of another type is not caught here and fails the test by itself.
    EXPECT_NE(std::string(e.what()).find("Floating point error during linear solving"), std::string::npos);
  }
}

TEST(Projection, SideFlagsFollowWallsAndTheAdaptiveBox) {
  const int closed[6] = {0, 0, 0, 0, 0, 0};
  SimulationParameters p = box_params(20, 20, 20, closed);
  p.open_sides[3] = 1;
  // The grid starts at z 2 while the container starts at 0, so its low z side lies in open space
  // and not on the wall. It gets 0 although the wall is closed. Side 3 gets 0 because it is open,
  // and the remaining four get 1.
  p.voxel_bounds = box(0, 0, 2, 19, 19, 19);  // stops short of the low z side
  int flags[6];
  pressure_side_flags(p, flags);
  const int expect[6] = {1, 1, 1, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(flags[i], expect[i]) << i;
}

// ---------------------------------------------------------------------------
// The module

namespace {

struct ModuleRun : ContainerRun {
  explicit ModuleRun(int n) : ContainerRun(n) {}
  VelocityField& vel() { return *m.get_velocity(); }
  VelocityProjection& prj() { return *m.velocity_projection(); }
};

}  // namespace

TEST(ProjectionModule, NothingToDoLeavesVelocityUntouched) {
  ModuleRun run(8);
  VelocityField& vel = run.vel();
  vel.u.cpu()(0, 3, 3) = 5.0f;  // a border value the walls would change
  // The flag, not the values, tells the module that there is no flow. The 5 written above would be
  // set to zero by the walls, as inflow at an open low side is, so finding it unchanged shows that
  // the early return comes before the walls.
  vel.velocity_is_zero = true;
  MField none;
  EXPECT_FALSE(run.prj().project(vel, none));
  EXPECT_EQ(vel.u.cpu()(0, 3, 3), 5.0f);

  // A resting solid (zero solid velocity) changes nothing either; a moving
  // one makes the projection run.
  MField solid(grid(8, 8, 8, constant(-1.0f)));
  MField su(grid(9, 8, 8, constant(0.0f))), sv(grid(8, 9, 8, constant(0.0f))), sw(grid(8, 8, 9, constant(0.0f)));
  run.prj().set_solid(&solid);
  run.prj().set_solid_velocities(&su, &sv, &sw);
  EXPECT_FALSE(run.prj().project(vel, none));
  // The module was given pointers, so this edit reaches it without another `set_solid_velocities`
  // call. One nonzero solid face is enough to make the projection run. The fields must therefore
  // outlive their use by the module.
  su.cpu()(4, 4, 4) = 1.0f;
  EXPECT_TRUE(run.prj().project(vel, none));
}

TEST(ProjectionModule, ReleasedSolidCountsAsNone) {
  ModuleRun with_solid(10), plain(10);
  // Both runs get the same random faces from the same seeds, so any difference between them
  // afterwards can only come from the solid.
  for (ModuleRun* r : {&with_solid, &plain}) {
    fill(r->vel().u.cpu(), random_fn(4));
    fill(r->vel().v.cpu(), random_fn(5));
    fill(r->vel().w.cpu(), random_fn(6));
    r->vel().velocity_is_zero = false;
  }
  // The solid of an earlier substep was released before this projection.
  MField solid(grid(10, 10, 10, constant(-1.0f)));
  MField su(grid(11, 10, 10, constant(2.0f))), sv(grid(10, 11, 10, constant(2.0f))), sw(grid(10, 10, 11, constant(2.0f)));
  with_solid.prj().set_solid(&solid);
  with_solid.prj().set_solid_velocities(&su, &sv, &sw);
  // The module still holds the address, but the field behind it is now empty and has to be treated
  // as no solid. Two of the solid velocity fields keep their data, which must not matter. The
  // results are compared for exact equality, as both runs should take the same path.
  solid.clear();
  su.clear();
  MField none;
  EXPECT_TRUE(with_solid.prj().project(with_solid.vel(), none));
  EXPECT_TRUE(plain.prj().project(plain.vel(), none));
  EXPECT_EQ(largest_change(with_solid.vel().u.cpu(), plain.vel().u.cpu()), 0.0f);
  EXPECT_EQ(largest_change(with_solid.vel().w.cpu(), plain.vel().w.cpu()), 0.0f);
  // end_frame forgets the solid.
  with_solid.prj().end_frame();
  // The pointers are set to null at the end of the frame, so a solid of one frame cannot be read
  // in the next, when its field may be gone.
  EXPECT_EQ(with_solid.prj().solid, nullptr);
  EXPECT_EQ(with_solid.prj().solid_w, nullptr);
}

TEST(ProjectionModule, TinyGridOnlyGetsItsWalls) {
  // With two cells per side every cell is a border cell, so there is no unknown to solve for. The
  // module still returns true, because the walls were applied.
  ModuleRun run(2);
  VelocityField& vel = run.vel();
  fill(vel.u.cpu(), constant(3.0f));
  vel.velocity_is_zero = false;
  MField none;
  EXPECT_TRUE(run.prj().project(vel, none));
  // Open sides without wind stop inflow at the low side.
  EXPECT_EQ(vel.u.cpu()(0, 0, 0), 0.0f);
  // On the high side a positive u leaves the grid, and outflow through an open side is kept. The
  // same 3 at the low side would enter the grid and is set to zero.
  EXPECT_EQ(vel.u.cpu()(2, 1, 1), 3.0f);
}
