#pragma once
#include <functional>
#include <mutex>
#include <vector>

#include "Core/math/field.h"
#include "Core/math/multigrid_transfer.h"
#include "Core/math/vector.h"

namespace vlx {

// Multigrid V-cycle solver of the dimensionless Poisson equation
//   6 x(c) - sum of the six face neighbours of c = b(c)
// on the interior cells of a cell-centred grid with one layer of border cells
// on every side. The border cells are set from per-side boundary types before
// every use. Level 0 is the caller's grid; the coarser levels are views into
// one arena grid that the caller provides and that only grows.
//
// Use: set `boundary`, call setup() with the grid's dimensions, a level-0
// residual grid and the arena, call solve() one or more times, free_levels().
template <typename T>
class MultigridSolver3D {
 public:
  explicit MultigridSolver3D(bool check_convergence);
  ~MultigridSolver3D();
  MultigridSolver3D(const MultigridSolver3D&) = delete;
  MultigridSolver3D& operator=(const MultigridSolver3D&) = delete;

  // Builds the level hierarchy for a level-0 grid of nx x ny x nz cells.
  // residual0 must have these dimensions, each at least 3, else
  // FieldDimensionMismatchException before anything changes (a zero
  // dimension gives no levels); arena is resized when too small. Waits for a
  // solve running on another thread.
  void setup(unsigned int nx, unsigned int ny, unsigned int nz, FieldT<T>* residual0, FieldT<T>* arena);
  // Releases the hierarchy (the arena's memory stays the arena's); waits for
  // a solve running on another thread.
  void free_levels();

  // Improves x in place until the largest absolute residual is at most
  // tolerance, max_cycles cycles have run, the residual keeps growing (with
  // check_convergence), or the callback asks to abort. Returns the last
  // measured residual (FLT_MAX when none was measured); cycles receives the
  // number of counted cycles. A callback that turns true inside a cycle
  // raises AbortException. Holds the levels' lock while it runs.
  T solve(FieldT<T>& x, const FieldT<T>& b, int& cycles, int max_cycles, std::function<bool()> abort_callback,
          T tolerance);

  // One multigrid cycle from level l: gamma coarse visits, pre and post sweeps.
  void cycle(int l, int gamma, int pre, int post);

  // Conveniences: smoothing sweeps on a level, and a level's residual
  // (in restriction mode for the next coarser level when restriction is set).
  void smooth_level(int l, int sweeps);
  void level_residual(int l, bool restriction);

  // --- Kernels of one level (spacing h, high-side gaps gx, gy, gz) ---------
  // Red-black Gauss-Seidel sweeps on x for the right-hand side b.
  void RBGS3D(int sweeps, FieldT<T>& x, const FieldT<T>& b, double h, double gx, double gy, double gz);
  // r = b - L(x) over the interior. The coarse dimensions (-1 without a
  // coarser level) name the restriction mode, which covers the whole
  // interior too: the full-weighting restriction reads every interior cell.
  void Residual3D(FieldT<T>& r, const FieldT<T>& b, const FieldT<T>& x, int cnx, int cny, int cnz, double h, double gx,
                  double gy, double gz);
  // Level l+1's right-hand side from level l's residual: full weighting
  // scaled to the coarse operator (multigrid_transfer.h). The coarse border
  // cells are not written.
  void restrict(int l, const FieldT<T>& fine_residual, FieldT<T>& coarse_rhs);
  // Applies the boundary types to level l+1's grid `coarse` and writes its
  // trilinear interpolation into every cell of level l's grid `target`.
  void prolongate(int l, FieldT<T>& coarse, FieldT<T>& target);
  // Writes the border cells of a grid from the six boundary types.
  void set_boundary(FieldT<T>& grid);

  // Number of levels (0 without a hierarchy).
  int level_count() const { return static_cast<int>(residual_.size()); }
  // Floats of arena storage that a level-0 grid of these dimensions needs.
  static size_t arena_size(unsigned int nx, unsigned int ny, unsigned int nz);

  // Per side, in the order x low, x high, y low, y high, z low, z high:
  // 1 copies the adjacent interior cell into the border cell, anything else
  // sets the border cell to 0. Set before a solve.
  int (&boundary())[6] { return boundary_; }
  const int (&boundary() const)[6] { return boundary_; }
  // The residual-growth guard of solve().
  void set_check_convergence(bool check) { check_convergence_ = check; }
  // True while a solve holds the caller's abort callback.
  bool has_abort_callback() const { return bool(abort_callback_); }

  // The level grids (level 0's solution and right-hand side are bound only
  // during a solve) and each level's high-side gaps.
  const std::vector<FieldT<T>*>& solution_levels() const { return solution_; }
  const std::vector<FieldT<T>*>& rhs_levels() const { return rhs_; }
  const std::vector<FieldT<T>*>& residual_levels() const { return residual_; }
  const VectorT<double, 3>& high_gap(int l) const { return high_gap_[size_t(l)]; }

 private:
  struct Levels;
  friend struct Levels;

  void check_abort();
  void release_levels();
  // The six boundary types as copy (true) or zero flags.
  void border_types(bool copy[6]) const;
  // Residual3D over the interior rows in one parallel loop; each row first
  // writes the border cells of x it feeds from the boundary types
  // (fill_x_border: set_boundary(x) folded in) and sets r's border cells it
  // owns to 0 (zero_r_border).
  void residual_pass(FieldT<T>& r, const FieldT<T>& b, FieldT<T>& x, double h, double gx, double gy, double gz,
                     bool fill_x_border, bool zero_r_border);
  // prolongate, and when sum is given each target row added to sum's row
  // (sum = target + sum) in the same loop.
  void prolongate_into(int l, FieldT<T>& coarse, FieldT<T>& target, FieldT<T>* sum);
  // The transfer geometry of one axis between level l (size fine) and level
  // l+1 (size coarse).
  MgAxis transfer_axis(int l, int axis, int fine, int coarse) const;

  int boundary_[6];
  std::function<bool()> abort_callback_;
  int cycles_done_;
  std::mutex levels_mutex_;
  bool check_convergence_;
  std::vector<FieldT<T>*> solution_, rhs_, residual_;
  std::vector<VectorT<double, 3>> high_gap_;
};

extern template class MultigridSolver3D<float>;

// The owner's check of a solve's result: a NaN or infinite residual raises
// vlx::Exception "Floating point error during linear solving".
void check_linear_solve_result(float residual);

}  // namespace vlx
