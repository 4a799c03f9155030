// Errors raised here name the unit "Core/math/cuda_multigrid".
#define VLX_SOURCE_UNIT "Core/math/cuda_multigrid"
// Device multigrid: the level kernels (red-black smoother, residual, full
// weighting restriction, trilinear prolongation) and the solver that drives
// them. The per-cell formulas are the CPU solver's (multigrid_stencil.h,
// multigrid_transfer.h); the smoother and residual take their weights from a
// float coefficient block, the CPU solver from doubles, so those two agree
// to float rounding while the transfers agree bit for bit.
#include "Core/math/cuda_multigrid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <locale>
#include <sstream>

#include "Core/math/cuda_field_kernels.h"
#include "Core/math/multigrid_cycle.h"
#include "Core/math/multigrid_stencil.h"
#include "Core/util/cuda_launch.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

constexpr const char* kUnit = "Core/math/cuda_multigrid";
// The solver's own errors name its unit and lines.
constexpr const char* kSolverUnit = "Core/math/cuda_multigrid_solver3d";
constexpr int kSolveDimsLine = 143, kCycleAbortLine = 216;

LaunchSite site(int line) { return LaunchSite{kUnit, line}; }

// The weights and diagonal slot of an interior cell from the layers it is
// last on.
struct CellStencil {
  float lo[3], hi[3];
  float diag;  // the block's diagonal entry (reciprocal in the smoothing filling)
  bool bulk;
};

VLX_HD inline CellStencil cell_stencil(const RBGSCoeffs& c, bool lx, bool ly, bool lz) {
  CellStencil s;
  s.lo[0] = lx ? c.x_lo : c.inner;
  s.hi[0] = lx ? c.x_hi : c.inner;
  s.lo[1] = ly ? c.y_lo : c.inner;
  s.hi[1] = ly ? c.y_hi : c.inner;
  s.lo[2] = lz ? c.z_lo : c.inner;
  s.hi[2] = lz ? c.z_hi : c.inner;
  s.bulk = !lx && !ly && !lz;
  const int n = int(lx) + int(ly) + int(lz);
  if (n == 3)
    s.diag = c.d_xyz;
  else if (n == 2)
    s.diag = !lx ? c.d_yz : (!ly ? c.d_xz : c.d_xy);
  else
    s.diag = lx ? c.d_x : (ly ? c.d_y : c.d_z);
  return s;
}

VLX_HD inline bool interior_cell(const CUDAFieldPtr& f, int x, int y, int z) {
  return x >= 1 && y >= 1 && z >= 1 && x <= f.nx - 2 && y <= f.ny - 2 && z <= f.nz - 2;
}

// The stencil kernels: with the smoothing coefficients one colour of a
// red-black sweep (colour 0 red, 1 black), with the residual coefficients
// (colour 2) the residual.
template <class Stencil, int Colour>
struct redblack_d;

// One colour of a red-black sweep: each thread holds two x-cells, one of
// each colour, and updates the one of its colour.
template <int Colour>
struct redblack_d<LGSstencil, Colour> {
  CUDAFieldPtr x, b;
  RBGSCoeffs c;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int y = li.global_y(), z = li.global_z();
    const int x0 = 2 * li.global_x();
    const int i = x0 + ((x0 + y + z + Colour) & 1);
    if (!interior_cell(x, i, y, z)) return;
    const long sy = x.pitch, sz = long(x.pitch) * x.ny;
    const long at = long(x.index(i, y, z));
    const double bv = double(b.at(i, y, z));
    const CellStencil s = cell_stencil(c, i == x.nx - 2, y == x.ny - 2, z == x.nz - 2);
    x.ptr[at] = s.bulk ? float(mg_smooth_bulk(bv, mg_neighbour_sum(x.ptr, at, sy, sz), c.bulk))
                       : float(mg_smooth_region(bv, mg_weighted_neighbours(x.ptr, at, sy, sz, s.lo, s.hi), c.scale,
                                                s.diag));
  }
};

template <>
struct redblack_d<LRstencil, 2> {
  CUDAFieldPtr r, x, b;
  RBGSCoeffs c;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), y = li.global_y(), z = li.global_z();
    if (!interior_cell(x, i, y, z)) return;
    const long sy = x.pitch, sz = long(x.pitch) * x.ny;
    const long at = long(x.index(i, y, z));
    const double bv = double(b.at(i, y, z)), xv = double(x.ptr[at]);
    const CellStencil s = cell_stencil(c, i == x.nx - 2, y == x.ny - 2, z == x.nz - 2);
    r.at(i, y, z) = s.bulk ? float(mg_residual_bulk(bv, xv, mg_neighbour_sum(x.ptr, at, sy, sz), c.bulk))
                           : float(mg_residual_region(bv, xv, mg_weighted_neighbours(x.ptr, at, sy, sz, s.lo, s.hi),
                                                      c.scale, s.diag));
  }
};

// One thread per coarse cell; only the interior is written.
struct restrict_d {
  CUDAFieldPtr coarse, fine;
  MgAxis ax, ay, az;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int I = li.global_x(), J = li.global_y(), K = li.global_z();
    if (!interior_cell(coarse, I, J, K)) return;
    coarse.at(I, J, K) = mg_restrict_cell(fine.ptr, fine.pitch, long(fine.pitch) * fine.ny, mg_restrict_tap(I, ax),
                                          mg_restrict_tap(J, ay), mg_restrict_tap(K, az));
  }
};

// One thread per fine cell, border cells included.
struct prolongate_d {
  CUDAFieldPtr fine, coarse;
  double rx, ry, rz;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y(), z = li.global_z();
    if (x >= fine.nx || y >= fine.ny || z >= fine.nz) return;
    const long sy = coarse.pitch, sz = long(coarse.pitch) * coarse.ny;
    fine.at(x, y, z) = mg_prolong_cell(coarse.ptr, sy, sz, mg_prolong_tap(x, fine.nx, coarse.nx, rx),
                                       mg_prolong_tap(y, fine.ny, coarse.ny, ry), mg_prolong_tap(z, fine.nz, coarse.nz, rz));
  }
};

// Weights of one level in double: 1/h^2 and per axis the last-cell pair.
struct LevelWeights {
  double u, hi[3], lo[3], t[3];
  LevelWeights(double h, double gx, double gy, double gz) {
    u = 1.0 / (h * h);
    const double g[3] = {gx, gy, gz};
    for (int a = 0; a < 3; ++a) {
      hi[a] = 2.0 / (g[a] * (h + g[a]));
      lo[a] = 2.0 / (h * (h + g[a]));
      t[a] = hi[a] + lo[a];
    }
  }
};

template <class Diag>
RBGSCoeffs fill(const LevelWeights& w, double bulk, double scale, const Diag& diag) {
  const double two = w.u + w.u, four = two + two;
  RBGSCoeffs c;
  c.bulk = float(bulk);
  c.scale = float(scale);
  c.inner = float(w.u);
  c.x_hi = float(w.hi[0]);
  c.x_lo = float(w.lo[0]);
  c.y_hi = float(w.hi[1]);
  c.y_lo = float(w.lo[1]);
  c.z_hi = float(w.hi[2]);
  c.z_lo = float(w.lo[2]);
  c.d_x = float(diag(four + w.t[0]));
  c.d_y = float(diag(four + w.t[1]));
  c.d_z = float(diag(four + w.t[2]));
  c.d_yz = float(diag(two + w.t[1] + w.t[2]));
  c.d_xz = float(diag(two + w.t[0] + w.t[2]));
  c.d_xy = float(diag(two + w.t[0] + w.t[1]));
  c.d_xyz = float(diag(w.t[0] + w.t[1] + w.t[2]));
  return c;
}

}  // namespace

RBGSCoeffs rbgs_coeffs(LGSstencil, double h, double gx, double gy, double gz) {
  const LevelWeights w(h, gx, gy, gz);
  return fill(w, 1.0 / 6.0, w.u, [](double d) { return 1.0 / d; });
}

RBGSCoeffs rbgs_coeffs(LRstencil, double h, double gx, double gy, double gz) {
  const LevelWeights w(h, gx, gy, gz);
  return fill(w, 6.0, h * h, [](double d) { return d; });
}

void cuda_redblack(int count, CUDAField& x, CUDAField& b, CUDAMultigridSolver3D& solver, double h, double gx, double gy,
                   double gz) {
  if (count <= 0) return;
  const RBGSCoeffs c = rbgs_coeffs(LGSstencil{}, h, gx, gy, gz);
  for (int k = 0; k < count; ++k) {
    solver.set_boundary(x);
    if (x.empty()) continue;
    using Red = redblack_d<LGSstencil, 0>;
    using Black = redblack_d<LGSstencil, 1>;
    launch_over<Red>(x.dims(), Vec3i{{2, 1, 1}}, site(__LINE__), [&] {
      const CUDAFieldPtr px(x), pb(b);
      return Red{px, pb, c};
    });
    launch_over<Black>(x.dims(), Vec3i{{2, 1, 1}}, site(__LINE__), [&] {
      const CUDAFieldPtr px(x), pb(b);
      return Black{px, pb, c};
    });
  }
}

void cuda_residual(CUDAField& r, CUDAField& x, CUDAField& b, double h, double gx, double gy, double gz) {
  if (x.empty()) return;
  const RBGSCoeffs c = rbgs_coeffs(LRstencil{}, h, gx, gy, gz);
  using K = redblack_d<LRstencil, 2>;
  launch_over<K>(x.dims(), Vec3i{{1, 1, 1}}, site(__LINE__), [&] {
    const CUDAFieldPtr pr(r), px(x), pb(b);
    return K{pr, px, pb, c};
  });
}

void cuda_restrict(CUDAField& coarse, CUDAField& fine, const MgAxis& ax, const MgAxis& ay, const MgAxis& az) {
  if (coarse.empty()) return;
  launch_over<restrict_d>(coarse.dims(), Vec3i{{1, 1, 1}}, site(__LINE__), [&] {
    const CUDAFieldPtr pc(coarse), pf(fine);
    return restrict_d{pc, pf, ax, ay, az};
  });
}

void cuda_prolongate(CUDAField& fine, CUDAField& coarse, double rx, double ry, double rz) {
  if (fine.empty()) return;
  launch_over<prolongate_d>(fine.dims(), Vec3i{{1, 1, 1}}, site(__LINE__), [&] {
    const CUDAFieldPtr pf(fine), pc(coarse);
    return prolongate_d{pf, pc, rx, ry, rz};
  });
}

// ---- the solver ----------------------------------------------------------------

CUDAMultigridSolver3D::CUDAMultigridSolver3D(bool check)
    : boundary_{0, 0, 0, 0, 0, 0}, cycles_done_(0), check_convergence_(check) {}

CUDAMultigridSolver3D::~CUDAMultigridSolver3D() {
  free_levels();
  scratch_.free();
}

void CUDAMultigridSolver3D::free_levels() {
  owned_.clear();
  solution_.clear();
  rhs_.clear();
  residual_.clear();
  high_gap_.clear();
}

void CUDAMultigridSolver3D::setup(int nx, int ny, int nz, CUDAField* residual0) {
  free_levels();
  if (nx == 0 || ny == 0 || nz == 0) return;
  scratch_.resize(1024, 1, 1);
  int d = nx - 2, e = ny - 2, f = nz - 2;
  int levels = 1;
  if (nx > 3 || ny > 3 || nz > 3)
    for (int a = d, b = e, c = f; next_level_dims(a, b, c);) ++levels;
  solution_.assign(size_t(levels), nullptr);
  rhs_.assign(size_t(levels), nullptr);
  residual_.assign(size_t(levels), nullptr);
  high_gap_.assign(size_t(levels), VectorT<double, 3>{{1.0, 1.0, 1.0}});
  residual_[0] = residual0;
  try {
    for (int k = 0; k < levels; ++k) {
      if (k >= 1) {
        std::vector<CUDAField*>* lists[3] = {&solution_, &rhs_, &residual_};
        for (auto* list : lists) {
          owned_.push_back(std::make_unique<CUDAField>(d + 2, e + 2, f + 2));
          (*list)[size_t(k)] = owned_.back().get();
          owned_.back()->linear();
        }
      }
      if (k + 1 < levels) {
        const double step = std::ldexp(1.0, k);
        const int in[3] = {d, e, f};
        for (int a = 0; a < 3; ++a)
          high_gap_[size_t(k) + 1][a] = high_gap_[size_t(k)][a] + ((in[a] % 2 == 1 && in[a] != 1) ? step : 0.0);
      }
      next_level_dims(d, e, f);
    }
    scratch_.linear();
  } catch (...) {
    // A failed allocation leaves no levels behind.
    free_levels();
    throw;
  }
}

void CUDAMultigridSolver3D::set_boundary(CUDAField& g) {
  // x low, x high, y low, y high, z low, z high: a later face overwrites the
  // edges it shares with an earlier one.
  using Clamp = void (*)(CUDAField&);
  using Zero = void (*)(CUDAField&, int32_t, float);
  static constexpr Clamp clamp[6] = {cuda_clamp_border_x_low, cuda_clamp_border_x_high, cuda_clamp_border_y_low,
                                     cuda_clamp_border_y_high, cuda_clamp_border_z_low, cuda_clamp_border_z_high};
  static constexpr Zero zero[6] = {cuda_set_border_x_low, cuda_set_border_x_high, cuda_set_border_y_low,
                                   cuda_set_border_y_high, cuda_set_border_z_low, cuda_set_border_z_high};
  for (int s = 0; s < 6; ++s) {
    if (boundary_[s] == 1)
      clamp[s](g);
    else
      zero[s](g, 0, 0.0f);
  }
}

MgAxis CUDAMultigridSolver3D::transfer_axis(int l, int axis, int fine, int coarse) const {
  return MgAxis{fine,
                coarse,
                std::ldexp(1.0, l),
                high_gap_[size_t(l)][axis],
                high_gap_[size_t(l) + 1][axis],
                boundary_[2 * axis] == 1,
                boundary_[2 * axis + 1] == 1};
}

bool CUDAMultigridSolver3D::next_level_dims(int& nx, int& ny, int& nz) {
  if (nx <= 1 && ny <= 1 && nz <= 1) return false;
  nx = std::max(nx / 2, 1);
  ny = std::max(ny / 2, 1);
  nz = std::max(nz / 2, 1);
  return true;
}

void CUDAMultigridSolver3D::add_coarse_correction(int l) {
  const VectorT<double, 3>& g = high_gap_[size_t(l)];
  const VectorT<double, 3>& gc = high_gap_[size_t(l) + 1];
  CUDAField& x = *solution_[size_t(l)];
  CUDAField& r = *residual_[size_t(l)];
  CUDAField& xc = *solution_[size_t(l) + 1];
  set_boundary(xc);
  cuda_prolongate(r, xc, 1.0 - g[0] / gc[0], 1.0 - g[1] / gc[1], 1.0 - g[2] / gc[2]);
  cuda_axpy(x, r, x, 1.0f);
}

// The level operations the cycle runner calls.
struct CUDAMultigridSolver3D::Levels {
  CUDAMultigridSolver3D& s;

  int level_count() const { return s.level_count(); }
  void check_abort() {
    if (abort_requested()) throw AbortException(kSolverUnit, kCycleAbortLine);
  }
  bool abort_requested() { return s.abort_callback_ && s.abort_callback_(); }
  void smooth(int l, int sweeps) {
    const VectorT<double, 3>& g = s.high_gap_[size_t(l)];
    cuda_redblack(sweeps, *s.solution_[size_t(l)], *s.rhs_[size_t(l)], s, std::ldexp(1.0, l), g[0], g[1], g[2]);
  }
  void restrict_residual(int l) {
    const VectorT<double, 3>& g = s.high_gap_[size_t(l)];
    CUDAField& x = *s.solution_[size_t(l)];
    CUDAField& r = *s.residual_[size_t(l)];
    CUDAField& xc = *s.solution_[size_t(l) + 1];
    s.set_boundary(x);
    cuda_residual(r, x, *s.rhs_[size_t(l)], std::ldexp(1.0, l), g[0], g[1], g[2]);
    cuda_restrict(*s.rhs_[size_t(l) + 1], r, s.transfer_axis(l, 0, r.nx(), xc.nx()),
                  s.transfer_axis(l, 1, r.ny(), xc.ny()), s.transfer_axis(l, 2, r.nz(), xc.nz()));
    cuda_set(xc, 0.0f);
  }
  void add_coarse_correction(int l) { s.add_coarse_correction(l); }
  void update_residual() {
    CUDAField& x = *s.solution_[0];
    CUDAField& r0 = *s.residual_[0];
    s.set_boundary(x);
    cuda_residual(r0, x, *s.rhs_[0], 1.0, 1.0, 1.0, 1.0);
    cuda_set_border(r0, 0, 0.0f);
  }
  float residual_norm() { return cuda_infnorm(*s.residual_[0], &s.scratch_); }
  void clear_solution() { cuda_set(*s.solution_[0], 0.0f); }
};

void CUDAMultigridSolver3D::cycle(int l, int gamma, int pre, int post) {
  Levels levels{*this};
  multigrid_cycle(levels, l, gamma, pre, post);
}

float CUDAMultigridSolver3D::solve(CUDAField& x, CUDAField& b, int& cycles, int max_cycles,
                                   std::function<bool()> callback, float tolerance) {
  auto same = [](const CUDAField& p, const CUDAField& q) { return p.dims() == q.dims(); };
  if (level_count() == 0 || !residual_[0] || !same(*residual_[0], x) || !same(x, b))
    throw FieldDimensionMismatchException(kSolverUnit, kSolveDimsLine);
  // The level-0 grids and the callback are the caller's only for this call,
  // however it ends (an abort inside a cycle included).
  struct Binding {
    CUDAMultigridSolver3D& s;
    ~Binding() {
      s.solution_[0] = nullptr;
      s.rhs_[0] = nullptr;
      s.abort_callback_ = nullptr;
    }
  } binding{*this};
  abort_callback_ = std::move(callback);
  solution_[0] = &x;
  rhs_[0] = &b;
  Levels levels{*this};
  const float r = run_multigrid_cycles(levels, max_cycles, tolerance, check_convergence_, cycles_done_);
  cycles = cycles_done_;
  return r;
}

}  // namespace vlx
