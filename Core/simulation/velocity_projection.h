#pragma once
// The pressure projection: makes the staggered velocity divergence-free once
// per substep, or gives it the divergence that velocity emitters request,
// honouring the container's open and closed sides and moving solids.
#include <functional>

#include "Core/math/cuda_multigrid.h"
#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/math/multigrid_solver3d.h"
#include "Core/simulation/simulation_module.h"

namespace vlx {

struct SimulationParameters;

// What one pressure solve reported.
struct PressureSolveResult {
  float residual = 0.0f;  // of the main solve (largest finite float when unmeasured)
  int cycles = 0;         // of the main solve
  int solid_passes = 0;   // solid-coupling passes run
  // Wall time of the walls and right-hand sides, the solves and the
  // gradient corrections, summed over the passes and the main solve.
  double rhs_seconds = 0.0;
  double solve_seconds = 0.0;
  double gradient_seconds = 0.0;
};

class VelocityProjection : public SimulationModule {
 public:
  explicit VelocityProjection(ModuleContext* owner);
  ~VelocityProjection() override;

  void end_frame() override;
  void set_solid(MField* field) override;
  void set_solid_velocities(MField* u, MField* v, MField* w);

  // Projects the velocity field's u, v, w in place; false when there was
  // nothing to do (zero velocity, no divergence source, no moving solid).
  bool project(VelocityField& velocity, MField& divergence);

  // The manager's abort request, for the solver.
  bool is_solver_aborted() const;

  MultigridSolver3D<float> cpu_solver;
  CUDAMultigridSolver3D gpu_solver;
  MField* solid = nullptr;
  MField* solid_u = nullptr;
  MField* solid_v = nullptr;
  MField* solid_w = nullptr;
  // What the last projection's solve reported.
  PressureSolveResult last_solve;
};

// The six side flags for the solver, order -x, +x, -y, +y, -z, +z: 1 closed
// (zero pressure gradient), 0 open (pressure 0). A side is open when
// open_sides says so or when the grid box stops short of the container there.
void pressure_side_flags(const SimulationParameters& params, int flags[6]);

// The projection proper on CPU grids (absent grids null): constrains the
// faces at solids to the solid velocity (when the solid velocities hold
// data), then solves. The dimensions of every given grid are tested.
PressureSolveResult projectVelocity(MultigridSolver3D<float>& solver, const FieldT<float>* solid,
                                    const FieldT<float>* solid_u, const FieldT<float>* solid_v,
                                    const FieldT<float>* solid_w, FieldT<float>& u, FieldT<float>& v, FieldT<float>& w,
                                    const FieldT<float>* divergence, const SimulationParameters& params,
                                    const std::function<bool()>& aborted);

// The same on device grids with the device solver (a GPU thread's path).
// Every grid gets its device storage before the first launch, so running out
// of device memory leaves all of them unchanged.
PressureSolveResult projectVelocityDevice(CUDAMultigridSolver3D& solver, CUDAField* solid, CUDAField* solid_u,
                                          CUDAField* solid_v, CUDAField* solid_w, CUDAField& u, CUDAField& v,
                                          CUDAField& w, CUDAField* divergence, const SimulationParameters& params,
                                          const std::function<bool()>& aborted);

// The solid-coupling passes and the main solve on a set-up solver: pressure
// (zeroed by the caller, carried through all passes) and rhs are cell grids.
// Raises vlx::Exception "Floating point error during linear solving" for a
// NaN residual of the main solve.
PressureSolveResult solvePressure(MultigridSolver3D<float>& solver, const FieldT<float>* solid, FieldT<float>& u,
                                  FieldT<float>& v, FieldT<float>& w, const FieldT<float>* divergence,
                                  FieldT<float>& pressure, FieldT<float>& rhs, const SimulationParameters& params,
                                  const std::function<bool()>& aborted);

}  // namespace vlx
