#pragma once
// The multigrid Poisson solver on the CUDA device of the calling thread: the
// device twin of MultigridSolver3D<float> (same levels, gaps, transfers,
// V-cycle and stopping rules), and the launchers of its level kernels.
#include <functional>
#include <memory>
#include <vector>

#include "Core/math/cuda_field.h"
#include "Core/math/multigrid_transfer.h"
#include "Core/math/vector.h"

namespace vlx {

// Which filling of the coefficient block: Gauss-Seidel smoothing or residual.
struct LGSstencil {};
struct LRstencil {};

// The coefficients of one level (spacing h, high gaps gx, gy, gz), computed
// in double and rounded. With T_a the sum of the two last-cell weights of
// axis a, the smoothing filling holds the reciprocals of the diagonals, the
// residual filling the diagonals themselves.
struct RBGSCoeffs {
  float bulk;       // 1/6 (smoothing) or 6 (residual)
  float scale;      // 1/h^2: right-hand side factor (smoothing) or h^2: operator factor (residual)
  float inner;      // 1/h^2: the weight of a neighbour off the last layer
  float x_hi, x_lo;  // the last x cell's high and low weights 2/(g(h+g)), 2/(h(h+g))
  float y_hi, y_lo;
  float z_hi, z_lo;
  float d_x, d_y, d_z;     // last on one axis: 4/h^2 + T_a
  float d_yz, d_xz, d_xy;  // last on two axes: 2/h^2 + T_a + T_b
  float d_xyz;             // the corner: T_x + T_y + T_z
};

RBGSCoeffs rbgs_coeffs(LGSstencil, double h, double gx, double gy, double gz);
RBGSCoeffs rbgs_coeffs(LRstencil, double h, double gx, double gy, double gz);

class CUDAMultigridSolver3D;

// Launchers of the level kernels. They compare no dimensions (the solver
// sizes its levels) and queue nothing for an empty field.
//
// count red-black iterations in place on x for the right-hand side b, each
// after the solver's boundary on x; nothing at all for a count below 1.
void cuda_redblack(int count, CUDAField& x, CUDAField& b, CUDAMultigridSolver3D& solver, double h, double gx, double gy,
                   double gz);
// r = b - L(x) on the interior cells.
void cuda_residual(CUDAField& r, CUDAField& x, CUDAField& b, double h, double gx, double gy, double gz);
// The coarse interior of the right-hand side from the fine residual by full
// weighting along each axis's transfer geometry (border cells not written).
void cuda_restrict(CUDAField& coarse, CUDAField& fine, const MgAxis& ax, const MgAxis& ay, const MgAxis& az);
// Every cell of fine, border cells included, takes the trilinear
// interpolation of coarse; r_a is the end weight of the last interior cell
// of an odd fine axis (0 elsewhere).
void cuda_prolongate(CUDAField& fine, CUDAField& coarse, double rx, double ry, double rz);

class CUDAMultigridSolver3D {
 public:
  explicit CUDAMultigridSolver3D(bool check_convergence);
  ~CUDAMultigridSolver3D();
  CUDAMultigridSolver3D(const CUDAMultigridSolver3D&) = delete;
  CUDAMultigridSolver3D& operator=(const CUDAMultigridSolver3D&) = delete;

  // Builds the hierarchy for a grid of nx x ny x nz cells (border cells
  // included); residual becomes the level-0 residual grid. All level grids
  // and the norm scratch get their device storage here, so a solve allocates
  // nothing. Earlier levels are freed first; a zero dimension gives none.
  void setup(int nx, int ny, int nz, CUDAField* residual);
  void free_levels();

  // The rules of MultigridSolver3D::solve: cycles on x for the right-hand
  // side b until the largest residual is at most tolerance, max_cycles have
  // run, the residual grows a third time (with check_convergence) or the
  // callback asks to abort. Returns the last measured norm (FLT_MAX when
  // none was), cycles receives the count. No hierarchy or dims other than
  // the level-0 residual's raise FieldDimensionMismatchException; an abort
  // inside a cycle raises AbortException.
  float solve(CUDAField& x, CUDAField& b, int& cycles, int max_cycles, std::function<bool()> abort_callback,
              float tolerance);

  void cycle(int l, int gamma, int pre, int post);
  // The correction step of a cycle on level l: the boundary of level l+1's
  // solution, its prolongation into level l's residual grid, and that
  // added to level l's solution.
  void add_coarse_correction(int l);
  // The interior counts of the next coarser level: each halved (at least
  // 1); false, and nothing changed, when all three are at most 1.
  static bool next_level_dims(int& nx, int& ny, int& nz);
  // Border cells of a grid from the six face types (x low, x high, y low, y
  // high, z low, z high; 1 copies the adjacent interior slice, else 0).
  void set_boundary(CUDAField& grid);

  int level_count() const { return int(residual_.size()); }

  // The six face types (order as in set_boundary); set before a solve.
  int (&boundary())[6] { return boundary_; }
  const int (&boundary() const)[6] { return boundary_; }
  // The residual-growth guard of solve().
  void set_check_convergence(bool check) { check_convergence_ = check; }
  // True while a solve holds the caller's abort callback.
  bool has_abort_callback() const { return bool(abort_callback_); }

  // The level grids (level 0's solution and right-hand side are bound only
  // during a solve) and each level's high-side gaps.
  const std::vector<CUDAField*>& solution_levels() const { return solution_; }
  const std::vector<CUDAField*>& rhs_levels() const { return rhs_; }
  const std::vector<CUDAField*>& residual_levels() const { return residual_; }
  const VectorT<double, 3>& high_gap(int l) const { return high_gap_[size_t(l)]; }

 private:
  struct Levels;
  friend struct Levels;

  MgAxis transfer_axis(int l, int axis, int fine, int coarse) const;

  int boundary_[6];
  std::function<bool()> abort_callback_;
  int cycles_done_;
  bool check_convergence_;
  CUDAField scratch_;
  std::vector<CUDAField*> solution_, rhs_, residual_;
  std::vector<VectorT<double, 3>> high_gap_;
  std::vector<std::unique_ptr<CUDAField>> owned_;
};

}  // namespace vlx
