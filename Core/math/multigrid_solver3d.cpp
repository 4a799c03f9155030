#include "Core/math/multigrid_solver3d.h"

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Core/math/field_iteration.h"
#include "Core/math/field_operators.h"
#include "Core/math/field_ops.h"
#include "Core/math/multigrid_cycle.h"
#include "Core/math/multigrid_stencil.h"
#include "Core/math/multigrid_transfer.h"
#include "Core/util/parallel.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

constexpr const char* kSource = "Core/math/multigrid_solver3d";

// Inclusive index range; empty when hi < lo.
struct Range {
  int lo, hi;
  long size() const { return hi < lo ? 0 : long(hi) - lo + 1; }
};

// Neighbour weights and diagonal of one stencil region.
struct Stencil {
  double wlo[3], whi[3];  // low / high neighbour weight per axis
  double diag, inv_diag;
};

// Coefficients of one level: u = 1/h^2 and per axis the last-layer pair.
struct LevelCoefficients {
  double h2, u;
  double A[3], B[3];

  LevelCoefficients(double h, const double g[3]) {
    h2 = h * h;
    u = 1.0 / h2;
    for (int a = 0; a < 3; ++a) {
      A[a] = 2.0 / (h * (h + g[a]));
      B[a] = 2.0 / (g[a] * (h + g[a]));
    }
  }
  // Region with the given axes in their last interior layer.
  Stencil region(bool last_x, bool last_y, bool last_z) const {
    Stencil s;
    const bool last[3] = {last_x, last_y, last_z};
    s.diag = 0.0;
    for (int a = 0; a < 3; ++a) {
      s.wlo[a] = last[a] ? A[a] : u;
      s.whi[a] = last[a] ? B[a] : u;
      s.diag += s.wlo[a] + s.whi[a];
    }
    s.inv_diag = 1.0 / s.diag;
    return s;
  }
};

// The stencils of the last-layer regions of one level: three faces, three
// edges and the corner of the high sides.
struct LevelStencils {
  Stencil face_x, face_y, face_z, edge_xy, edge_xz, edge_yz, corner;
  explicit LevelStencils(const LevelCoefficients& c)
      : face_x(c.region(true, false, false)),
        face_y(c.region(false, true, false)),
        face_z(c.region(false, false, true)),
        edge_xy(c.region(true, true, false)),
        edge_xz(c.region(true, false, true)),
        edge_yz(c.region(false, true, true)),
        corner(c.region(true, true, true)) {}
};

// Interior sizes of the levels: level 0 is the grid's interior; each coarser
// level halves every axis (down to 1) until all axes are 1.
std::vector<VectorT<long, 3>> level_interiors(unsigned int nx, unsigned int ny, unsigned int nz) {
  std::vector<VectorT<long, 3>> levels;
  VectorT<long, 3> in{{long(nx) - 2, long(ny) - 2, long(nz) - 2}};
  levels.push_back(in);
  while (in[0] > 1 || in[1] > 1 || in[2] > 1) {
    for (int a = 0; a < 3; ++a) in[a] = in[a] / 2 < 1 ? 1 : in[a] / 2;
    levels.push_back(in);
  }
  return levels;
}

// Stored elements of a level grid with this interior (one border layer).
template <typename T>
size_t level_elements(const VectorT<long, 3>& in) {
  return size_t(FieldT<T>::stride_for(int32_t(in[0] + 2))) * size_t(in[1] + 2) * size_t(in[2] + 2);
}

// Geometry of one grid: element offsets of the axes and the sizes.
struct Geometry {
  int n[3];
  ptrdiff_t off[3];
  template <typename T>
  explicit Geometry(const FieldT<T>& f) {
    n[0] = f.nx();
    n[1] = f.ny();
    n[2] = f.nz();
    off[0] = 1;
    off[1] = f.stride();
    off[2] = ptrdiff_t(f.stride()) * f.ny();
  }
  ptrdiff_t index(int x, int y, int z) const { return x + off[1] * y + off[2] * z; }
  // Bulk (1 .. n-3) or last layer (n-2) of an axis.
  Range bulk(int a) const { return {1, n[a] - 3}; }
  Range last(int a) const { return {n[a] - 2, n[a] - 2}; }
};

// Sum of the weighted neighbours of one cell.
template <typename T>
inline double weighted_neighbours(const T* p, ptrdiff_t i, const Geometry& g, const Stencil& s) {
  return mg_weighted_neighbours(p, long(i), long(g.off[1]), long(g.off[2]), s.wlo, s.whi);
}

template <typename T>
inline double neighbour_sum(const T* p, ptrdiff_t i, const Geometry& g) {
  return mg_neighbour_sum(p, long(i), long(g.off[1]), long(g.off[2]));
}

// Writes the border cells whose values come from interior row (y, z) of p,
// from the row's present values: the row's two x ends, the border rows of
// the y and z sides next to it and, next to two sides, the corner row
// between them. copy[s] copies the adjacent cell on side s (x low, x high,
// y low, y high, z low, z high), else 0. Every border cell comes from
// exactly one interior row, so the rows can be filled in any order and in
// parallel; the values are those of the six slices written one after the
// other in side order (a later side wins on the edges).
template <typename T>
inline void fill_border_of_row(T* p, const Geometry& g, const bool copy[6], int y, int z) {
  const int nx = g.n[0], ny = g.n[1], nz = g.n[2];
  T* row = p + g.index(0, y, z);
  row[0] = copy[0] ? row[1] : T(0);
  row[nx - 1] = copy[1] ? row[nx - 2] : T(0);
  auto put = [nx](T* dst, const T* src, bool c) {
    if (c)
      std::copy(src, src + nx, dst);
    else
      std::fill(dst, dst + nx, T(0));
  };
  const T* side_rows[3] = {row, nullptr, nullptr};
  int count = 1;
  if (y == 1) {
    T* dst = p + g.index(0, 0, z);
    put(dst, row, copy[2]);
    side_rows[count++] = dst;
  }
  if (y == ny - 2) {
    T* dst = p + g.index(0, ny - 1, z);
    put(dst, row, copy[3]);
    side_rows[count++] = dst;
  }
  // The z sides take the row and the y border rows just written.
  for (int zs = 0; zs < 2; ++zs) {
    if (z != (zs == 0 ? 1 : nz - 2)) continue;
    const int zb = zs == 0 ? 0 : nz - 1;
    for (int k = 0; k < count; ++k) {
      const T* src = side_rows[k];
      const ptrdiff_t above = (src - p) - g.off[2] * z;  // the source's row offset within its slice
      put(p + g.off[2] * zb + above, src, copy[4 + zs]);
    }
  }
}

// The stencil kind of interior row (y, z): last layer on y, on z.
struct RowKind {
  bool last_y, last_z;
  RowKind(const Geometry& g, int y, int z) : last_y(y == g.n[1] - 2), last_z(z == g.n[2] - 2) {}
  bool bulk() const { return !last_y && !last_z; }
  // The stencil of the row's cells before its last x cell (not bulk rows).
  const Stencil& row_stencil(const LevelStencils& st) const {
    return last_y && last_z ? st.edge_yz : last_y ? st.face_y : st.face_z;
  }
  // The stencil of the row's last x cell; null for the high corner, which
  // the sweep updates on its own.
  const Stencil* last_stencil(const LevelStencils& st) const {
    if (last_y && last_z) return nullptr;
    return last_y ? &st.edge_xy : last_z ? &st.edge_xz : &st.face_x;
  }
};

// One pass over the interior rows, one parallel loop: per row first the
// border cells it feeds (when fill is given), then body(y, z). A row's
// border cells are read only by the row itself, so the fill sees the values
// from before the pass and the cells of the other rows are never touched.
template <typename T, typename F>
void interior_rows(T* p, const Geometry& g, const bool* fill, long per_row, const F& body) {
  if (g.n[0] < 3 || g.n[1] < 3 || g.n[2] < 3) return;
  parallel_for_rows(1, g.n[1] - 1, 1, g.n[2] - 1, per_row, [&](int y, int z) {
    if (fill) fill_border_of_row(p, g, fill, y, z);
    body(y, z);
  });
}

}  // namespace

template <typename T>
MultigridSolver3D<T>::MultigridSolver3D(bool check)
    : boundary_{0, 0, 0, 0, 0, 0}, cycles_done_(0), check_convergence_(check) {}

template <typename T>
MultigridSolver3D<T>::~MultigridSolver3D() {
  free_levels();
}

template <typename T>
size_t MultigridSolver3D<T>::arena_size(unsigned int nx, unsigned int ny, unsigned int nz) {
  if (nx == 0 || ny == 0 || nz == 0) return 0;
  const std::vector<VectorT<long, 3>> interior = level_interiors(nx, ny, nz);
  size_t total = 0;
  for (size_t l = 1; l < interior.size(); ++l) total += 3 * level_elements<T>(interior[l]);
  return total;
}

template <typename T>
void MultigridSolver3D<T>::setup(unsigned int nx, unsigned int ny, unsigned int nz, FieldT<T>* residual0,
                                 FieldT<T>* arena) {
  // Waits for a solve on another thread; the levels change only between
  // solves.
  std::lock_guard<std::mutex> lock(levels_mutex_);
  if (nx != 0 && ny != 0 && nz != 0) {
    // Every axis needs an interior cell, and the level-0 residual grid must
    // have the dimensions the hierarchy is built for.
    const bool fits = residual0 && arena && nx >= 3 && ny >= 3 && nz >= 3 && unsigned(residual0->nx()) == nx &&
                      unsigned(residual0->ny()) == ny && unsigned(residual0->nz()) == nz;
    if (!fits) throw FieldDimensionMismatchException(kSource, __LINE__);
  }
  release_levels();
  if (nx == 0 || ny == 0 || nz == 0) return;

  const std::vector<VectorT<long, 3>> interior = level_interiors(nx, ny, nz);
  const size_t L = interior.size();
  const size_t total = arena_size(nx, ny, nz);

  solution_.assign(L, nullptr);
  rhs_.assign(L, nullptr);
  residual_.assign(L, nullptr);
  high_gap_.assign(L, VectorT<double, 3>{{1.0, 1.0, 1.0}});

  if (arena->capacity() < total) arena->resize(int32_t(total), 1, 1);
  residual_[0] = residual0;

  T* base = arena->data();
  const size_t available = arena->capacity();
  size_t offset = 0;
  for (size_t l = 1; l < L; ++l) {
    const int32_t dx = int32_t(interior[l][0] + 2), dy = int32_t(interior[l][1] + 2), dz = int32_t(interior[l][2] + 2);
    const size_t count = level_elements<T>(interior[l]);
    std::vector<FieldT<T>*>* lists[3] = {&solution_, &rhs_, &residual_};
    for (int k = 0; k < 3; ++k) {
      // Each grid starts on the next 16-byte boundary (rows are whole
      // multiples of 256 bytes, so consecutive grids already are).
      offset = (offset + 3) & ~size_t(3);
      if (offset + count > available) {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << "MG buf too small for [" << nx << "," << ny << "," << nz << "] l " << l << " [" << interior[l][0] << ","
           << interior[l][1] << "," << interior[l][2] << "] (is [" << residual0->nx() << "," << residual0->ny() << ","
           << residual0->nz() << "] and [" << arena->nx() << "," << arena->ny() << "," << arena->nz() << "])";
        // Leave a consistent hierarchy: only the levels built so far.
        for (size_t m = l; m < L; ++m) {
          delete solution_[m];
          delete rhs_[m];
          delete residual_[m];
        }
        solution_.resize(l);
        rhs_.resize(l);
        residual_.resize(l);
        throw std::runtime_error(os.str());
      }
      auto* grid = new FieldT<T>();
      grid->set_view(base + offset, dx, dy, dz);
      (*lists[k])[l] = grid;
      offset += count;
    }
  }
  for (size_t l = 0; l + 1 < L; ++l) {
    const double spacing = std::ldexp(1.0, int(l));
    for (int a = 0; a < 3; ++a) {
      const long s = interior[l][a];
      high_gap_[l + 1][a] = high_gap_[l][a] + ((s % 2 == 1 && s != 1) ? spacing : 0.0);
    }
  }
}

template <typename T>
void MultigridSolver3D<T>::free_levels() {
  std::lock_guard<std::mutex> lock(levels_mutex_);
  release_levels();
}

template <typename T>
void MultigridSolver3D<T>::release_levels() {
  for (size_t l = 1; l < residual_.size(); ++l) {
    delete solution_[l];
    delete rhs_[l];
    delete residual_[l];
  }
  solution_.clear();
  rhs_.clear();
  residual_.clear();
}

template <typename T>
void MultigridSolver3D<T>::set_boundary(FieldT<T>& grid) {
  const int nx = grid.nx(), ny = grid.ny(), nz = grid.nz();
  if (grid.empty()) return;
  if (nx >= 3 && ny >= 3 && nz >= 3) {
    const bool copy[6] = {boundary_[0] == 1, boundary_[1] == 1, boundary_[2] == 1,
                          boundary_[3] == 1, boundary_[4] == 1, boundary_[5] == 1};
    const Geometry g(grid);
    interior_rows(grid.data(), g, copy, 8, [](int, int) {});
    return;
  }
  const long sy = grid.stride(), sz = long(grid.stride()) * ny;
  // Grids without an interior cell on some axis: per side the border slice
  // and the offset of the cell one step inward; a slice loop each, in the
  // order x low, x high, y low, y high, z low, z high.
  struct Side {
    int axis, index;
    long inward;
  };
  const Side sides[6] = {{0, 0, 1}, {0, nx - 1, -1}, {1, 0, sy}, {1, ny - 1, -sy}, {2, 0, sz}, {2, nz - 1, -sz}};
  for (int s = 0; s < 6; ++s) {
    const Side& side = sides[s];
    auto slice = [&](const auto& op) {
      if (side.axis == 0)
        iterate_x_slice(grid, side.index, op);
      else if (side.axis == 1)
        iterate_y_slice(grid, side.index, op);
      else
        iterate_z_slice(grid, side.index, op);
    };
    if (boundary_[s] == 1)
      slice(ClampBorderOper{side.inward});
    else
      slice(SetBorderOper{T(0)});
  }
}

template <typename T>
void MultigridSolver3D<T>::border_types(bool copy[6]) const {
  for (int s = 0; s < 6; ++s) copy[s] = boundary_[s] == 1;
}

template <typename T>
void MultigridSolver3D<T>::RBGS3D(int sweeps, FieldT<T>& x, const FieldT<T>& b, double h, double gx, double gy,
                                  double gz) {
  const double gaps[3] = {gx, gy, gz};
  const LevelCoefficients c(h, gaps);
  const Geometry g(x);
  if (g.n[0] < 3 || g.n[1] < 3 || g.n[2] < 3) return;
  T* p = x.data();
  const T* bb = b.data();
  const double u = c.u;
  const LevelStencils st(c);
  bool copy[6];
  border_types(copy);
  const int last_x = g.n[0] - 2, bulk_hi = g.n[0] - 3;

  // One colour of every interior row but the high corner: the row's cells
  // before its last x cell in one vector loop, then the last cell.
  auto colour_pass = [&](int colour, const bool* fill) {
    interior_rows(p, g, fill, (g.n[0] - 1) / 2, [&](int y, int z) {
      const RowKind kind(g, y, z);
      const ptrdiff_t base = g.index(0, y, z);
      const int first = 1 + ((1 + y + z + colour) & 1);
      if (kind.bulk()) {
#pragma omp simd
        for (int xi = first; xi <= bulk_hi; xi += 2) {
          const ptrdiff_t i = base + xi;
          p[i] = T(mg_smooth_bulk(double(bb[i]), neighbour_sum(p, i, g), 1.0 / 6.0));
        }
      } else {
        const Stencil& s = kind.row_stencil(st);
#pragma omp simd
        for (int xi = first; xi <= bulk_hi; xi += 2) {
          const ptrdiff_t i = base + xi;
          p[i] = T(mg_smooth_region(double(bb[i]), weighted_neighbours(p, i, g, s), u, s.inv_diag));
        }
      }
      const Stencil* s = kind.last_stencil(st);
      if (s && ((last_x + y + z + colour) & 1) == 0) {
        const ptrdiff_t i = base + last_x;
        p[i] = T(mg_smooth_region(double(bb[i]), weighted_neighbours(p, i, g, *s), u, s->inv_diag));
      }
    });
  };

  for (int k = 0; k < sweeps; ++k) {
    // The border from the values before the sweep, written by the rows the
    // red cells are updated in.
    colour_pass(0, copy);
    // The high corner after all red cells, whatever its colour.
    const ptrdiff_t i = g.index(last_x, g.n[1] - 2, g.n[2] - 2);
    p[i] = T(mg_smooth_region(double(bb[i]), weighted_neighbours(p, i, g, st.corner), u, st.corner.inv_diag));
    colour_pass(1, nullptr);
  }
}

template <typename T>
void MultigridSolver3D<T>::Residual3D(FieldT<T>& r, const FieldT<T>& b, const FieldT<T>& x, int cnx, int cny,
                                      int cnz, double h, double gx, double gy, double gz) {
  // The full-weighting restriction reads every fine interior cell, so the
  // restriction mode (coarse dimensions given) covers the whole interior too.
  (void)cnx;
  (void)cny;
  (void)cnz;
  residual_pass(r, b, const_cast<FieldT<T>&>(x), h, gx, gy, gz, false, false);
}

template <typename T>
void MultigridSolver3D<T>::residual_pass(FieldT<T>& r, const FieldT<T>& b, FieldT<T>& x, double h, double gx,
                                         double gy, double gz, bool fill_x_border, bool zero_r_border) {
  const double gaps[3] = {gx, gy, gz};
  const LevelCoefficients c(h, gaps);
  const Geometry g(x);
  if (g.n[0] < 3 || g.n[1] < 3 || g.n[2] < 3) return;
  T* p = x.data();
  const T* bb = b.data();
  T* rr = r.data();
  const double h2 = c.h2;
  const LevelStencils st(c);
  bool copy[6];
  border_types(copy);
  const bool zero[6] = {false, false, false, false, false, false};
  const int last_x = g.n[0] - 2, bulk_hi = g.n[0] - 3;
  interior_rows(p, g, fill_x_border ? copy : nullptr, g.n[0] - 2, [&](int y, int z) {
    if (zero_r_border) fill_border_of_row(rr, g, zero, y, z);
    const RowKind kind(g, y, z);
    const ptrdiff_t base = g.index(0, y, z);
    if (kind.bulk()) {
#pragma omp simd
      for (int xi = 1; xi <= bulk_hi; ++xi) {
        const ptrdiff_t i = base + xi;
        rr[i] = T(mg_residual_bulk(double(bb[i]), double(p[i]), neighbour_sum(p, i, g), 6.0));
      }
    } else {
      const Stencil& s = kind.row_stencil(st);
#pragma omp simd
      for (int xi = 1; xi <= bulk_hi; ++xi) {
        const ptrdiff_t i = base + xi;
        rr[i] = T(mg_residual_region(double(bb[i]), double(p[i]), weighted_neighbours(p, i, g, s), h2, s.diag));
      }
    }
    const Stencil* s = kind.last_stencil(st);
    if (!s) s = &st.corner;
    const ptrdiff_t i = base + last_x;
    rr[i] = T(mg_residual_region(double(bb[i]), double(p[i]), weighted_neighbours(p, i, g, *s), h2, s->diag));
  });
}

template <typename T>
MgAxis MultigridSolver3D<T>::transfer_axis(int l, int axis, int fine, int coarse) const {
  return MgAxis{fine,
                coarse,
                std::ldexp(1.0, l),
                high_gap_[size_t(l)][axis],
                high_gap_[size_t(l) + 1][axis],
                boundary_[2 * axis] == 1,
                boundary_[2 * axis + 1] == 1};
}

// Fine or coarse column values of one row, kept for the row's cells; rows
// longer than the buffer are evaluated per cell.
constexpr int kTransferColumns = 2048;

template <typename T>
void MultigridSolver3D<T>::restrict(int l, const FieldT<T>& fine, FieldT<T>& coarse) {
  const MgAxis ax = transfer_axis(l, 0, fine.nx(), coarse.nx());
  const MgAxis ay = transfer_axis(l, 1, fine.ny(), coarse.ny());
  const MgAxis az = transfer_axis(l, 2, fine.nz(), coarse.nz());
  const long sy = fine.stride(), sz = long(fine.stride()) * fine.ny();
  const T* in = fine.data();
  const int cx = coarse.nx(), fx = fine.nx();
  const int cy = coarse.ny(), cz = coarse.nz();
  // The x taps of the coarse columns, once per transfer.
  std::vector<MgRestrictTap> taps_x(size_t(std::max(cx, 1)));
  for (int I = 1; I <= cx - 2; ++I) taps_x[size_t(I)] = mg_restrict_tap(I, ax);
  const MgRestrictTap* tx = taps_x.data();
  if (fx > kTransferColumns) {
    parallel_for_rows(1, cy - 1, 1, cz - 1, 27L * cx, [&](int J, int K) {
      const MgRestrictTap ty = mg_restrict_tap(J, ay), tz = mg_restrict_tap(K, az);
      T* out = coarse.row(J, K);
      for (int I = 1; I <= cx - 2; ++I) out[I] = mg_restrict_cell(in, sy, sz, tx[I], ty, tz);
    });
    return;
  }
  // Per coarse y row J, K ascending: the y sums of the fine slices the z
  // taps read (a slice shared by two consecutive K is summed once), their z
  // sums per fine column, then the x taps of every coarse cell: the terms of
  // mg_restrict_column and mg_restrict_cell in their order.
  parallel_for(1, cy - 1, std::max(1L, kCellGrain / (9L * fx * cz)), [&](long j0, long j1) {
    double line[3][kTransferColumns], col[kTransferColumns];
    int slice_of[3] = {-1, -1, -1};
    for (int J = int(j0); J < int(j1); ++J) {
      const MgRestrictTap ty = mg_restrict_tap(J, ay);
      slice_of[0] = slice_of[1] = slice_of[2] = -1;
      for (int K = 1; K <= cz - 2; ++K) {
        const MgRestrictTap tz = mg_restrict_tap(K, az);
        const double* y_sum[3];
        for (int c = 0; c < tz.count; ++c) {
          const int k = tz.first + c;
          int slot = k % 3;
          if (slice_of[slot] != k) {
            const float* slice = in + sz * k;
            double* dst = line[slot];
#pragma omp simd
            for (int i = 1; i <= fx - 2; ++i) {
              double sum_y = 0.0;
              for (int bb = 0; bb < 3; ++bb)
                if (bb < ty.count) sum_y += ty.w[bb] * double(slice[sy * (ty.first + bb) + i]);
              dst[i] = sum_y;
            }
            slice_of[slot] = k;
          }
          y_sum[c] = line[slot];
        }
#pragma omp simd
        for (int i = 1; i <= fx - 2; ++i) {
          double s = 0.0;
          for (int c = 0; c < 3; ++c)
            if (c < tz.count) s += tz.w[c] * y_sum[c][i];
          col[i] = s;
        }
        T* out = coarse.row(J, K);
        auto column = [&col](int i) { return col[i]; };
        for (int I = 1; I <= cx - 2; ++I) out[I] = mg_restrict_from_columns(tx[I], column);
      }
    }
  });
}

template <typename T>
void MultigridSolver3D<T>::prolongate(int l, FieldT<T>& coarse, FieldT<T>& t) {
  prolongate_into(l, coarse, t, nullptr);
}

template <typename T>
void MultigridSolver3D<T>::prolongate_into(int l, FieldT<T>& coarse, FieldT<T>& t, FieldT<T>* sum) {
  set_boundary(coarse);
  const int nx = t.nx(), ny = t.ny(), nz = t.nz();
  const int cx = coarse.nx(), cy = coarse.ny(), cz = coarse.nz();
  const double wx = mg_end_weight(transfer_axis(l, 0, nx, cx));
  const double wy = mg_end_weight(transfer_axis(l, 1, ny, cy));
  const double wz = mg_end_weight(transfer_axis(l, 2, nz, cz));
  const long sy = coarse.stride(), sz = long(coarse.stride()) * cy;
  const T* in = coarse.data();
  // The x taps of the target columns, once per transfer.
  std::vector<MgProlongTap> taps_x(static_cast<size_t>(nx));
  for (int x = 0; x < nx; ++x) taps_x[size_t(x)] = mg_prolong_tap(x, nx, cx, wx);
  const MgProlongTap* txs = taps_x.data();
  // Every target cell, border cells included. Per target row: the y-z
  // values of the coarse columns, then the x interpolation of every cell
  // (the terms of mg_prolong_cell in its order).
  parallel_for_rows(0, ny, 0, nz, 3L * nx, [&](int y, int z) {
    const MgProlongTap ty = mg_prolong_tap(y, ny, cy, wy);
    const MgProlongTap tz = mg_prolong_tap(z, nz, cz, wz);
    T* out = t.row(y, z);
    if (cx > kTransferColumns) {
      for (int x = 0; x < nx; ++x) out[x] = mg_prolong_cell(in, sy, sz, txs[x], ty, tz);
    } else {
      double col[kTransferColumns];
#pragma omp simd
      for (int X = 0; X < cx; ++X) col[X] = mg_prolong_column(in, sy, sz, X, ty, tz);
      for (int x = 0; x < nx; ++x) {
        const MgProlongTap& tx = txs[x];
        out[x] = mg_prolong_x(col[tx.lo], col[tx.hi], tx);
      }
    }
    if (sum) {
      // The row added to the solution while it is in cache: axpy's a x + y
      // with a = 1.
      T* dst = sum->row(y, z);
      const AxpyOperator add{1.0f};
#pragma omp simd
      for (int x = 0; x < nx; ++x) dst[x] = add(out[x], dst[x]);
    }
  });
}

template <typename T>
void MultigridSolver3D<T>::check_abort() {
  if (abort_callback_ && abort_callback_()) throw AbortException(kSource, 281);
}

// The level operations the cycle runner calls.
template <typename T>
struct MultigridSolver3D<T>::Levels {
  MultigridSolver3D& s;

  int level_count() const { return s.level_count(); }
  void check_abort() { s.check_abort(); }
  bool abort_requested() { return s.abort_callback_ && s.abort_callback_(); }
  void smooth(int l, int sweeps) {
    const VectorT<double, 3>& g = s.high_gap_[size_t(l)];
    s.RBGS3D(sweeps, *s.solution_[size_t(l)], *s.rhs_[size_t(l)], std::ldexp(1.0, l), g[0], g[1], g[2]);
  }
  void restrict_residual(int l) {
    const VectorT<double, 3>& g = s.high_gap_[size_t(l)];
    FieldT<T>& x = *s.solution_[size_t(l)];
    FieldT<T>& r = *s.residual_[size_t(l)];
    FieldT<T>& xc = *s.solution_[size_t(l) + 1];
    s.residual_pass(r, *s.rhs_[size_t(l)], x, std::ldexp(1.0, l), g[0], g[1], g[2], true, false);
    s.restrict(l, r, *s.rhs_[size_t(l) + 1]);
    // Plain stores: the coarse level's sweeps read the grid next, from cache.
    T* d = xc.data();
    parallel_for(0, long(xc.padded_size()), kCellGrain, [d](long b, long e) { std::fill(d + b, d + e, T(0)); });
  }
  void add_coarse_correction(int l) {
    FieldT<T>& x = *s.solution_[size_t(l)];
    FieldT<T>& r = *s.residual_[size_t(l)];
    s.prolongate_into(l, *s.solution_[size_t(l) + 1], r, &x);
  }
  void update_residual() {
    FieldT<T>& x = *s.solution_[0];
    FieldT<T>& r0 = *s.residual_[0];
    s.residual_pass(r0, *s.rhs_[0], x, 1.0, 1.0, 1.0, 1.0, true, true);
  }
  T residual_norm() { return infnorm(*s.residual_[0]); }
  void clear_solution() { set(*s.solution_[0], T(0)); }
};

template <typename T>
void MultigridSolver3D<T>::cycle(int l, int gamma, int pre, int post) {
  Levels levels{*this};
  multigrid_cycle(levels, l, gamma, pre, post);
}

template <typename T>
void MultigridSolver3D<T>::smooth_level(int l, int sweeps) {
  std::lock_guard<std::mutex> lock(levels_mutex_);
  const VectorT<double, 3>& gp = high_gap_[l];
  RBGS3D(sweeps, *solution_[l], *rhs_[l], std::ldexp(1.0, l), gp[0], gp[1], gp[2]);
}

template <typename T>
void MultigridSolver3D<T>::level_residual(int l, bool restriction) {
  std::lock_guard<std::mutex> lock(levels_mutex_);
  const VectorT<double, 3>& gp = high_gap_[l];
  set_boundary(*solution_[l]);
  int c[3] = {-1, -1, -1};
  if (restriction && l + 1 < level_count()) {
    c[0] = solution_[l + 1]->nx();
    c[1] = solution_[l + 1]->ny();
    c[2] = solution_[l + 1]->nz();
  }
  Residual3D(*residual_[l], *rhs_[l], *solution_[l], c[0], c[1], c[2], std::ldexp(1.0, l), gp[0], gp[1], gp[2]);
}

template <typename T>
T MultigridSolver3D<T>::solve(FieldT<T>& x, const FieldT<T>& b, int& cycles, int max_cycles,
                              std::function<bool()> callback, T tolerance) {
  // setup and free_levels on other threads wait until the solve ends.
  std::lock_guard<std::mutex> lock(levels_mutex_);
  if (level_count() == 0 || !residual_[0]->same_dims(x) || !x.same_dims(b))
    throw FieldDimensionMismatchException(kSource, 162);

  // Unbinds the level-0 grids and drops the callback however solve leaves.
  struct Binding {
    MultigridSolver3D& s;
    ~Binding() {
      s.solution_[0] = nullptr;
      s.rhs_[0] = nullptr;
      s.abort_callback_ = nullptr;
    }
  } binding{*this};
  abort_callback_ = std::move(callback);
  solution_[0] = &x;
  rhs_[0] = const_cast<FieldT<T>*>(&b);
  Levels levels{*this};
  const T r = run_multigrid_cycles(levels, max_cycles, tolerance, check_convergence_, cycles_done_);
  cycles = cycles_done_;
  return r;
}

void check_linear_solve_result(float residual) {
  if (!std::isfinite(residual))
    throw Exception("Floating point error during linear solving", kSource, __LINE__, "Exception");
}

template class MultigridSolver3D<float>;

}  // namespace vlx
