/*
 * Corrects the staggered velocity in place by solving for a pressure and subtracting its gradient
 * from the faces. project() decides whether there is anything to solve, sets the side flags on
 * both solvers and hands the grids to either the device or the host routine. Both routes check
 * sizes, impose the solid velocities, set up their solver and then wrap their grid operations in a
 * small struct. One shared template drives that struct, so the order of walls, right-hand side,
 * solve and gradient is the same on both sides. The solid grids are borrowed pointers that last
 * until end_frame().
 */
#include "Core/simulation/velocity_projection.h"

#include <chrono>
#include <cmath>

#include "Core/math/cuda_field.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_ops.h"
#include "Core/math/field_pool.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/simulation/channel_inside_solid.h"
#include "Core/simulation/cuda_fluid_tools3d_kernels.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/fluid_system.h"
#include "Core/simulation/projection_operators.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/simulation/solid_velocity_constraint.h"
#include "Core/simulation/velocity_field.h"
#include "Core/util/exception.h"

namespace vlx {
namespace {

constexpr const char* kSource = "Core/simulation/fluid_tools3d";

bool has_dims(const FieldT<float>& f, int nx, int ny, int nz) { return f.nx() == nx && f.ny() == ny && f.nz() == nz; }

void apply_boundaries(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const SimulationParameters& p) {
  // The second argument is the component's own axis: 0 for u, 1 for v, 2 for w.
  set_velocity_boundary_cpu(u, 0, p);
  set_velocity_boundary_cpu(v, 1, p);
  set_velocity_boundary_cpu(w, 2, p);
}

// rhs = (1/h) x (inflow - outflow) (0 in solid cells) plus the request.
void build_rhs(FieldT<float>& rhs, const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w,
               const FieldT<float>* solid, const FieldT<float>* divergence, double h) {
  // NegDivergence leaves solid cells at 0, but the sum below does not look at the solid, so a
  // request stored in a solid cell still reaches the right-hand side. With h = 1, a cell whose
  // outflow exceeds its inflow by 3 and whose request is 5 gets -3 + 5 = 2, the divergence it
  // still lacks.
  NegDivergence(rhs, u, v, w, solid, 1.0 / h);
  if (divergence) axpy(rhs, *divergence, rhs, 1.0f);
}

// The grid of a field holder when it holds data, else null.
FieldT<float>* host_grid(MField* f) { return f && f->has_data() ? &f->cpu() : nullptr; }
CUDAField* device_grid(MField* f) { return f && f->has_data() ? &f->gpu() : nullptr; }

bool has_dims(const CUDAField& f, int nx, int ny, int nz) { return f.nx() == nx && f.ny() == ny && f.nz() == nz; }

// The solid-coupling passes and the main solve through the operations of one
// side (host or device grids): boundaries(), right_hand_side(), solve(cycle
// limit, tolerance, cycles out) returning the residual, gradient(with the
// solid or not) and nonfinite_pressure().
template <class Side>
PressureSolveResult solve_pressure_passes(Side& side, bool has_solid, const SimulationParameters& params) {
  PressureSolveResult result;
  // Adds to the total instead of setting it, so the coupling passes and the main solve build up
  // one sum per kind of work.
  auto timed = [](double& total, const auto& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  const double tol = params.pressure_tolerance;
  // Comparing twice the float tolerance with the double one is a test for a positive value that
  // float rounding cannot upset: 0.001 gives 0.002 > 0.001 and the coupling runs, while 0 gives 0
  // > 0 and -1 gives -2 > -1, both false.
  const float tolf = float(tol);
  int cycles = 0;

  // Solid coupling: single-cycle solves whose gradient moves only faces
  // between two fluid cells (a positive tolerance only).
  if (has_solid && 2.0f * tolf > tol) {
    // Each pass has to redo the walls and the right-hand side because the gradient step of the
    // pass before has moved faces. An iteration count of 0 goes straight to the main solve.
    for (int pass = 0; pass < params.pressure_solid_iterations; ++pass) {
      timed(result.rhs_seconds, [&] {
        side.boundaries();
        side.right_hand_side();
      });
      float r = 0.0f;
      timed(result.solve_seconds, [&] { r = side.solve(1, tolf, cycles); });
      timed(result.gradient_seconds, [&] { side.gradient(true); });
      ++result.solid_passes;
      // Written as a negation so that a NaN residual also ends the loop. With a tolerance of 0.01,
      // a residual of 0.05 asks for another pass and 0.005 stops; the pass that stops is already
      // counted.
      if (!(double(r) > tol)) break;
    }
  }

  // Needed even right after a coupling pass, whose gradient step has made the previous right-hand
  // side out of date.
  timed(result.rhs_seconds, [&] {
    side.boundaries();
    side.right_hand_side();
  });
  timed(result.solve_seconds, [&] { result.residual = side.solve(params.pressure_cycles, tolf, cycles); });
  result.cycles = cycles;
  // Without the solid the correction also moves faces that touch solid cells, unlike in the
  // coupling passes. The velocity has already been changed when the check below throws.
  timed(result.gradient_seconds, [&] { side.gradient(false); });
  // The residual's norm passes a NaN over when larger values follow it, so
  // the pressure itself is checked as well.
  if (std::isnan(result.residual) || side.nonfinite_pressure())
    throw Exception("Floating point error during linear solving", kSource, __LINE__, "Exception");
  return result;
}

}  // namespace

VelocityProjection::VelocityProjection(ModuleContext* owner)
    : SimulationModule(owner), cpu_solver(true), gpu_solver(true) {}

VelocityProjection::~VelocityProjection() = default;

// The pointers are not owned, so they are dropped before the fields behind them can change hands.
// They must be set again for the next frame, otherwise project() runs as if there were no solid.
void VelocityProjection::end_frame() {
  solid = nullptr;
  solid_u = solid_v = solid_w = nullptr;
}

// Keeps only the pointer; whether the field holds data is asked at each projection, so it may be
// filled or released in between.
void VelocityProjection::set_solid(MField* field) { solid = field; }

// The faces at solids are constrained only when all three components are given and hold data; a
// single missing one skips that step for every axis.
void VelocityProjection::set_solid_velocities(MField* u, MField* v, MField* w) {
  solid_u = u;
  solid_v = v;
  solid_w = w;
}

bool VelocityProjection::is_solver_aborted() const { return context->abort_asked(); }

void pressure_side_flags(const SimulationParameters& p, int flags[6]) {
  for (int a = 0; a < 3; ++a) {
    // A grid box that starts at voxel 4 in a container that starts at 0 ends in open space, not at
    // a wall, so that side counts as open even when its open_sides entry is 0.
    const bool open_lo = p.open_sides[2 * a] != 0 || p.voxel_bounds.min[a] > p.container_bounds.min[a];
    const bool open_hi = p.open_sides[2 * a + 1] != 0 || p.voxel_bounds.max[a] < p.container_bounds.max[a];
    flags[2 * a] = open_lo ? 0 : 1;
    flags[2 * a + 1] = open_hi ? 0 : 1;
  }
}

bool VelocityProjection::project(VelocityField& velocity, MField& divergence) {
  const SimulationParameters& p = context->parameters();
  // A solid field that no longer holds data (released between substeps)
  // counts as no solid.
  const bool has_solid = solid && solid->has_data();
  if (velocity.velocity_is_zero && !divergence.has_data()) {
    // With the fluid at rest and no request, only a moving solid can set it going. If none does,
    // the early return leaves the velocity and last_solve as they were.
    bool moving = false;
    if (has_solid)
      for (MField* f : {solid_u, solid_v, solid_w})
        if (f && infnorm(*f) > 0.0f) moving = true;
    if (!moving) return false;
  }
  // Has to come before the solve, because the right-hand side adds the request in solid cells as
  // well.
  if (has_solid && divergence.has_data()) set_channel_inside_solid(*solid, divergence, false);

  int flags[6];
  pressure_side_flags(p, flags);
  // Both solvers get the flags because the work below may end up on either side.
  for (int a = 0; a < 6; ++a) cpu_solver.boundary()[a] = gpu_solver.boundary()[a] = flags[a];
  const auto aborted = [this] { return is_solver_aborted(); };
  dispatch_field_op(
      [&] {
        // The solid velocities are only given up once the solve is done, so
        // that a switch to the CPU on the way still finds them.
        CUDAField* s = has_solid ? &solid->gpu() : nullptr;
        CUDAField* su = has_solid ? device_grid(solid_u) : nullptr;
        CUDAField* sv = has_solid ? device_grid(solid_v) : nullptr;
        CUDAField* sw = has_solid ? device_grid(solid_w) : nullptr;
        CUDAField* div = divergence.has_data() ? &divergence.gpu() : nullptr;
        CUDAField& du = velocity.u.gpu();
        CUDAField& dv = velocity.v.gpu();
        CUDAField& dw = velocity.w.gpu();
        last_solve = projectVelocityDevice(gpu_solver, s, su, sv, sw, du, dv, dw, div, p, aborted);
        // The thread is asked again after the solve: if it no longer uses the GPU, the solid
        // velocities are kept for the CPU branch. Once cleared they hold no data, so a further
        // projection skips the face constraint until they are filled again.
        if (thread_uses_gpu(current_thread_id()))
          for (MField* f : {solid_u, solid_v, solid_w})
            if (f) f->clear();
      },
      [&] {
        const FieldT<float>* s = has_solid ? &solid->cpu() : nullptr;
        const FieldT<float>* su = has_solid ? host_grid(solid_u) : nullptr;
        const FieldT<float>* sv = has_solid ? host_grid(solid_v) : nullptr;
        const FieldT<float>* sw = has_solid ? host_grid(solid_w) : nullptr;
        const FieldT<float>* div = divergence.has_data() ? &divergence.cpu() : nullptr;
        last_solve = projectVelocity(cpu_solver, s, su, sv, sw, velocity.u.cpu(), velocity.v.cpu(), velocity.w.cpu(),
                                     div, p, aborted);
      });
  // The last gradient step came after the last wall pass and may have moved wall faces, so the
  // boundaries are applied once more.
  set_velocity_boundary_u(velocity.u, p);
  set_velocity_boundary_v(velocity.v, p);
  set_velocity_boundary_w(velocity.w, p);
  return true;
}

PressureSolveResult projectVelocity(MultigridSolver3D<float>& solver, const FieldT<float>* solid,
                                    const FieldT<float>* su, const FieldT<float>* sv, const FieldT<float>* sw,
                                    FieldT<float>& u, FieldT<float>& v, FieldT<float>& w,
                                    const FieldT<float>* divergence, const SimulationParameters& params,
                                    const std::function<bool()>& aborted) {
  // A component has one extra face along its own axis, so each cell count is read from a component
  // of another axis. For 4 x 5 x 6 cells, u is 5 x 5 x 6, v is 4 x 6 x 6 and w is 4 x 5 x 7.
  const int nx = v.nx(), ny = u.ny(), nz = u.nz();
  const bool faces = has_dims(u, nx + 1, ny, nz) && has_dims(v, nx, ny + 1, nz) && has_dims(w, nx, ny, nz + 1);
  const bool cells = (!divergence || has_dims(*divergence, nx, ny, nz)) && (!solid || has_dims(*solid, nx, ny, nz));
  const bool solid_faces = (!su || has_dims(*su, nx + 1, ny, nz)) && (!sv || has_dims(*sv, nx, ny + 1, nz)) &&
                           (!sw || has_dims(*sw, nx, ny, nz + 1));
  if (!faces || !cells || !solid_faces) throw FieldDimensionMismatchException(kSource, __LINE__);
  // A grid under 3 cells on some axis is left untouched and reports a default result with residual
  // 0; project() still returns true for it.
  if (nx < 3 || ny < 3 || nz < 3) return PressureSolveResult{};

  // Faces that touch a solid take its velocity (skipped when the solid
  // velocities are missing).
  if (solid && su && sv && sw) constrainBoundaryVelocity(*solid, *su, *sv, *sw, u, v, w);

  const VectorT<int, 3> dims{{nx, ny, nz}};
  PooledFieldGuardT<FieldT<float>> rhs, pressure, residual, arena;
  rhs.acquire(dims);
  pressure.acquire(dims);
  residual.acquire(dims);
  arena.acquire_nodim();
  set(*pressure, 0.0f);
  solver.setup(unsigned(nx), unsigned(ny), unsigned(nz), residual.get(), arena.get());
  // No solver memory outlives the projection, however it ends.
  struct Levels {
    MultigridSolver3D<float>& s;
    // The guard is declared after the pooled grids and so is destroyed before them: the solver
    // lets go of its levels while the residual and arena it was given are still held.
    ~Levels() { s.free_levels(); }
  } levels{solver};
  return solvePressure(solver, solid, u, v, w, divergence, *pressure, *rhs, params, aborted);
}

PressureSolveResult solvePressure(MultigridSolver3D<float>& solver, const FieldT<float>* solid, FieldT<float>& u,
                                  FieldT<float>& v, FieldT<float>& w, const FieldT<float>* divergence,
                                  FieldT<float>& pressure, FieldT<float>& rhs, const SimulationParameters& params,
                                  const std::function<bool()>& aborted) {
  // Repeated here because this function can also be called directly with a solver set up
  // elsewhere.
  if (pressure.nx() < 3 || pressure.ny() < 3 || pressure.nz() < 3) return PressureSolveResult{};
  const double h = params.voxel_size;
  // Supplies the operations that solve_pressure_passes calls by name. The grids are held by
  // reference, so each step sees what the step before wrote. Device below must offer the same set
  // with the same meaning.
  struct Host {
    MultigridSolver3D<float>& solver;
    const FieldT<float>* solid;
    FieldT<float>& u;
    FieldT<float>& v;
    FieldT<float>& w;
    const FieldT<float>* divergence;
    FieldT<float>& pressure;
    FieldT<float>& rhs;
    const SimulationParameters& params;
    const std::function<bool()>& aborted;
    double h;
    void boundaries() { apply_boundaries(u, v, w, params); }
    void right_hand_side() { build_rhs(rhs, u, v, w, solid, divergence, h); }
    float solve(int limit, float tol, int& cycles) { return solver.solve(pressure, rhs, cycles, limit, aborted, tol); }
    void gradient(bool with_solid) {
      subtractPressureGradient(u, v, w, pressure, with_solid ? solid : nullptr, float(h));
    }
    bool nonfinite_pressure() { return field_has_naninf(pressure); }
  } side{solver, solid, u, v, w, divergence, pressure, rhs, params, aborted, h};
  return solve_pressure_passes(side, solid != nullptr, params);
}

PressureSolveResult projectVelocityDevice(CUDAMultigridSolver3D& solver, CUDAField* solid, CUDAField* su,
                                          CUDAField* sv, CUDAField* sw, CUDAField& u, CUDAField& v, CUDAField& w,
                                          CUDAField* divergence, const SimulationParameters& params,
                                          const std::function<bool()>& aborted) {
  const int nx = v.nx(), ny = u.ny(), nz = u.nz();
  const bool faces = has_dims(u, nx + 1, ny, nz) && has_dims(v, nx, ny + 1, nz) && has_dims(w, nx, ny, nz + 1);
  const bool cells = (!divergence || has_dims(*divergence, nx, ny, nz)) && (!solid || has_dims(*solid, nx, ny, nz));
  const bool solid_faces = (!su || has_dims(*su, nx + 1, ny, nz)) && (!sv || has_dims(*sv, nx, ny + 1, nz)) &&
                           (!sw || has_dims(*sw, nx, ny, nz + 1));
  if (!faces || !cells || !solid_faces) throw FieldDimensionMismatchException(kSource, __LINE__);
  // Tested before any storage is requested, so a grid this small costs no device memory.
  if (nx < 3 || ny < 3 || nz < 3) return PressureSolveResult{};

  // Every grid gets its device storage before the first launch: an
  // out-of-memory failure then leaves the operands as they were for the CPU.
  for (CUDAField* f : {solid, su, sv, sw, divergence, &u, &v, &w})
    if (f) f->linear();
  CUDAField rhs(nx, ny, nz), pressure(nx, ny, nz), residual(nx, ny, nz);
  rhs.linear();
  pressure.linear();
  residual.linear();
  struct Levels {
    CUDAMultigridSolver3D& s;
    ~Levels() { s.free_levels(); }
  } levels{solver};
  // The guard above already exists at this point, so levels are freed even when setup itself
  // throws.
  solver.setup(nx, ny, nz, &residual);

  // The first write to the velocity. It stands after the storage requests and the solver setup so
  // that a failure in those leaves u, v and w unchanged.
  if (solid && su && sv && sw) cuda_constrain_boundary_velocity(*solid, *su, *sv, *sw, u, v, w);
  cuda_set(pressure, 0.0f);
  const double h = params.voxel_size;
  struct Device {
    CUDAMultigridSolver3D& solver;
    CUDAField* solid;
    CUDAField& u;
    CUDAField& v;
    CUDAField& w;
    CUDAField* divergence;
    CUDAField& pressure;
    CUDAField& rhs;
    const SimulationParameters& params;
    const std::function<bool()>& aborted;
    double h;
    void boundaries() {
      set_velocity_boundary_gpu(u, 0, params);
      set_velocity_boundary_gpu(v, 1, params);
      set_velocity_boundary_gpu(w, 2, params);
    }
    // Must build the same right-hand side as build_rhs does on the host, including the request
    // added on top of solid cells.
    void right_hand_side() {
      cuda_neg_divergence(rhs, u, v, w, solid, 1.0 / h);
      if (divergence) cuda_axpy(rhs, *divergence, rhs, 1.0f);
    }
    float solve(int limit, float tol, int& cycles) { return solver.solve(pressure, rhs, cycles, limit, aborted, tol); }
    void gradient(bool with_solid) {
      cuda_subtract_pressure_gradient(u, v, w, pressure, with_solid ? solid : nullptr, float(h));
    }
    bool nonfinite_pressure() { return pressure.has_naninf(); }
  } side{solver, solid, u, v, w, divergence, pressure, rhs, params, aborted, h};
  // Coupling passes depend on a solid being given, not on its velocities: without them the passes
  // still run, only the face constraint is skipped.
  return solve_pressure_passes(side, solid != nullptr, params);
}

}  // namespace vlx
