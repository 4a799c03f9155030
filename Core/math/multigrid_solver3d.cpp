#include "Core/math/multigrid_solver3d.h"

#include <cfloat>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "Core/math/field_border.h"
#include "Core/math/field_ops.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

constexpr const char* kSource = "Core/math/multigrid_solver3d";

// Below this many cells a loop runs on the calling thread: on the coarse
// levels the start of a parallel region costs more than the work.
constexpr long kParallelCells = 16384;

// Inclusive index range with a step; empty when hi < lo.
struct Range {
  int lo, hi, step;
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
  Range bulk(int a, int step = 1) const { return {step, n[a] - 3, step}; }
  Range last(int a) const { return {n[a] - 2, n[a] - 2, 1}; }
};

// Sum of the weighted neighbours of one cell.
template <typename T>
inline double weighted_neighbours(const T* p, ptrdiff_t i, const Geometry& g, const Stencil& s) {
  return s.wlo[0] * double(p[i - 1]) + s.whi[0] * double(p[i + 1]) + s.wlo[1] * double(p[i - g.off[1]]) +
         s.whi[1] * double(p[i + g.off[1]]) + s.wlo[2] * double(p[i - g.off[2]]) +
         s.whi[2] * double(p[i + g.off[2]]);
}

template <typename T>
inline double neighbour_sum(const T* p, ptrdiff_t i, const Geometry& g) {
  return (double(p[i - 1]) + double(p[i + 1])) + (double(p[i - g.off[1]]) + double(p[i + g.off[1]])) +
         (double(p[i - g.off[2]]) + double(p[i + g.off[2]]));
}

// Visits the cells of the box rx x ry x rz with (x + y + z) % 2 == colour
// on the calling thread (x, y, z ascending).
template <typename F>
inline void colour_rows(const Range& rx, int y, int z, int colour, const Geometry& g, F&& f) {
  int x = rx.lo + ((rx.lo + y + z + colour) & 1);
  const ptrdiff_t base = g.index(0, y, z);
  for (; x <= rx.hi; x += 2) f(base + x);
}

// One group of a red or black pass: a parallel loop over z (over_y false)
// or over y (over_y true).
template <typename F>
void colour_group(const Range& rx, const Range& ry, const Range& rz, int colour, bool over_y, const Geometry& g,
                  F f) {
  if (rx.hi < rx.lo || ry.hi < ry.lo || rz.hi < rz.lo) return;
  const bool par = long(rx.hi - rx.lo + 1) * (ry.hi - ry.lo + 1) * (rz.hi - rz.lo + 1) >= 2 * kParallelCells;
  if (!over_y) {
#pragma omp parallel for schedule(static) if (par)
    for (int z = rz.lo; z <= rz.hi; ++z)
      for (int y = ry.lo; y <= ry.hi; ++y) colour_rows(rx, y, z, colour, g, f);
  } else {
#pragma omp parallel for schedule(static) if (par)
    for (int y = ry.lo; y <= ry.hi; ++y)
      for (int z = rz.lo; z <= rz.hi; ++z) colour_rows(rx, y, z, colour, g, f);
  }
}

// Cells of a box taken with the ranges' steps, on the calling thread.
template <typename F>
inline void stepped_box(const Range& rx, const Range& ry, const Range& rz, const Geometry& g, F&& f) {
  for (int z = rz.lo; z <= rz.hi; z += rz.step)
    for (int y = ry.lo; y <= ry.hi; y += ry.step) {
      const ptrdiff_t base = g.index(0, y, z);
      for (int x = rx.lo; x <= rx.hi; x += rx.step) f(base + x);
    }
}

template <typename F>
void stepped_group(const Range& rx, const Range& ry, const Range& rz, bool over_y, const Geometry& g, F f) {
  if (rx.hi < rx.lo || ry.hi < ry.lo || rz.hi < rz.lo) return;
  const bool par = long((rx.hi - rx.lo) / rx.step + 1) * ((ry.hi - ry.lo) / ry.step + 1) *
                       ((rz.hi - rz.lo) / rz.step + 1) >=
                   kParallelCells;
  if (!over_y) {
    const int count = (rz.hi - rz.lo) / rz.step + 1;
#pragma omp parallel for schedule(static) if (par)
    for (int iz = 0; iz < count; ++iz) {
      const int z = rz.lo + iz * rz.step;
      stepped_box(rx, ry, Range{z, z, 1}, g, f);
    }
  } else {
    const int count = (ry.hi - ry.lo) / ry.step + 1;
#pragma omp parallel for schedule(static) if (par)
    for (int iy = 0; iy < count; ++iy) {
      const int y = ry.lo + iy * ry.step;
      stepped_box(rx, Range{y, y, 1}, rz, g, f);
    }
  }
}

}  // namespace

template <typename T>
MultigridSolver3D<T>::MultigridSolver3D(bool check) : boundary{0, 0, 0, 0, 0, 0}, cycles_done(0), check_convergence(check) {}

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
  free_levels();
  std::lock_guard<std::mutex> lock(levels_mutex);
  if (nx == 0 || ny == 0 || nz == 0) return;

  const std::vector<VectorT<long, 3>> interior = level_interiors(nx, ny, nz);
  const size_t L = interior.size();
  const size_t total = arena_size(nx, ny, nz);

  solution.assign(L, nullptr);
  rhs.assign(L, nullptr);
  residual.assign(L, nullptr);
  high_gap.assign(L, VectorT<double, 3>{{1.0, 1.0, 1.0}});

  if (arena->capacity() < total) arena->resize(int32_t(total), 1, 1);
  residual[0] = residual0;

  T* base = arena->data();
  const size_t available = arena->capacity();
  size_t offset = 0;
  for (size_t l = 1; l < L; ++l) {
    const int32_t dx = int32_t(interior[l][0] + 2), dy = int32_t(interior[l][1] + 2), dz = int32_t(interior[l][2] + 2);
    const size_t count = level_elements<T>(interior[l]);
    std::vector<FieldT<T>*>* lists[3] = {&solution, &rhs, &residual};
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
          delete solution[m];
          delete rhs[m];
          delete residual[m];
        }
        solution.resize(l);
        rhs.resize(l);
        residual.resize(l);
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
      high_gap[l + 1][a] = high_gap[l][a] + ((s % 2 == 1 && s != 1) ? spacing : 0.0);
    }
  }
}

template <typename T>
void MultigridSolver3D<T>::free_levels() {
  std::lock_guard<std::mutex> lock(levels_mutex);
  for (size_t l = 1; l < residual.size(); ++l) {
    delete solution[l];
    delete rhs[l];
    delete residual[l];
  }
  solution.clear();
  rhs.clear();
  residual.clear();
}

template <typename T>
void MultigridSolver3D<T>::set_boundary(FieldT<T>& grid) {
  const int nx = grid.nx(), ny = grid.ny(), nz = grid.nz();
  if (grid.empty()) return;
  const ptrdiff_t sy = grid.stride(), sz = ptrdiff_t(grid.stride()) * ny;
  // Per side: the slice index and the offset of the cell one step inward.
  struct Side {
    int axis, index;
    ptrdiff_t inward;
  };
  const Side sides[6] = {{0, 0, 1}, {0, nx - 1, -1}, {1, 0, sy}, {1, ny - 1, -sy}, {2, 0, sz}, {2, nz - 1, -sz}};
  // One slice loop per side (x and y slices parallel over z, z slices over
  // y), on the calling thread for small grids.
  const bool par = long(nx) * ny * nz >= 4 * kParallelCells;
  for (int s = 0; s < 6; ++s) {
    const Side& side = sides[s];
    const bool copy = boundary[s] == 1;
    const ptrdiff_t inward = side.inward;
    auto op = [copy, inward](T& e) { e = copy ? *(&e + inward) : T(0); };
    if (side.axis == 0) {
#pragma omp parallel for schedule(static) if (par)
      for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y) op(grid(side.index, y, z));
    } else if (side.axis == 1) {
#pragma omp parallel for schedule(static) if (par)
      for (int z = 0; z < nz; ++z) {
        T* row = grid.row(side.index, z);
        for (int x = 0; x < nx; ++x) op(row[x]);
      }
    } else {
#pragma omp parallel for schedule(static) if (par)
      for (int y = 0; y < ny; ++y) {
        T* row = grid.row(y, side.index);
        for (int x = 0; x < nx; ++x) op(row[x]);
      }
    }
  }
}

template <typename T>
void MultigridSolver3D<T>::RBGS3D(int sweeps, FieldT<T>& x, const FieldT<T>& b, double h, double gx, double gy,
                                  double gz) {
  const double gaps[3] = {gx, gy, gz};
  const LevelCoefficients c(h, gaps);
  const Geometry g(x);
  T* p = x.data();
  const T* bb = b.data();
  const double u = c.u;
  const LevelStencils st(c);

  auto bulk_cell = [p, bb, &g](ptrdiff_t i) { p[i] = T((double(bb[i]) + neighbour_sum(p, i, g)) * (1.0 / 6.0)); };
  auto region_cell = [p, bb, &g, u](const Stencil& s) {
    return [p, bb, &g, u, &s](ptrdiff_t i) {
      p[i] = T((u * double(bb[i]) + weighted_neighbours(p, i, g, s)) * s.inv_diag);
    };
  };

  const bool edge_par = long(g.n[0]) + g.n[1] + g.n[2] >= 1024;
  for (int k = 0; k < sweeps; ++k) {
    set_boundary(x);
    for (int colour = 0; colour < 2; ++colour) {
      colour_group(g.bulk(0), g.bulk(1), g.bulk(2), colour, false, g, bulk_cell);
      colour_group(g.last(0), g.bulk(1), g.bulk(2), colour, false, g, region_cell(st.face_x));
      colour_group(g.bulk(0), g.last(1), g.bulk(2), colour, false, g, region_cell(st.face_y));
      colour_group(g.bulk(0), g.bulk(1), g.last(2), colour, true, g, region_cell(st.face_z));
      // The three high edges, one loop iteration each.
#pragma omp parallel for schedule(static) if (edge_par)
      for (int e = 0; e < 3; ++e) {
        if (e == 0)
          for (int z = 1; z <= g.n[2] - 3; ++z)
            colour_rows(g.last(0), g.n[1] - 2, z, colour, g, region_cell(st.edge_xy));
        else if (e == 1)
          for (int y = 1; y <= g.n[1] - 3; ++y)
            colour_rows(g.last(0), y, g.n[2] - 2, colour, g, region_cell(st.edge_xz));
        else
          colour_rows(g.bulk(0), g.n[1] - 2, g.n[2] - 2, colour, g, region_cell(st.edge_yz));
      }
      if (colour == 0) region_cell(st.corner)(g.index(g.n[0] - 2, g.n[1] - 2, g.n[2] - 2));
    }
  }
}

template <typename T>
void MultigridSolver3D<T>::Residual3D(FieldT<T>& r, const FieldT<T>& b, const FieldT<T>& x, int cnx, int cny,
                                      int cnz, double h, double gx, double gy, double gz) {
  const double gaps[3] = {gx, gy, gz};
  const LevelCoefficients c(h, gaps);
  const Geometry g(x);
  const T* p = x.data();
  const T* bb = b.data();
  T* rr = r.data();
  int step[3] = {1, 1, 1};
  if (!(cnx < 1 || cny < 1 || cnz < 1)) {
    const int cn[3] = {cnx, cny, cnz};
    for (int a = 0; a < 3; ++a) step[a] = cn[a] == g.n[a] ? 1 : 2;
  }
  const double h2 = c.h2;
  auto bulk_cell = [p, bb, rr, &g](ptrdiff_t i) {
    rr[i] = T(double(bb[i]) - (6.0 * double(p[i]) - neighbour_sum(p, i, g)));
  };
  auto region_cell = [p, bb, rr, &g, h2](const Stencil& s) {
    return [p, bb, rr, &g, h2, &s](ptrdiff_t i) {
      rr[i] = T(double(bb[i]) - h2 * (s.diag * double(p[i]) - weighted_neighbours(p, i, g, s)));
    };
  };
  const LevelStencils st(c);
  const Range bx = g.bulk(0, step[0]), by = g.bulk(1, step[1]), bz = g.bulk(2, step[2]);
  const Range lx = g.last(0), ly = g.last(1), lz = g.last(2);

  const bool edge_par = long(g.n[0]) + g.n[1] + g.n[2] >= 1024;
  stepped_group(bx, by, bz, false, g, bulk_cell);
  stepped_group(lx, by, bz, false, g, region_cell(st.face_x));
  stepped_group(bx, ly, bz, false, g, region_cell(st.face_y));
  stepped_group(bx, by, lz, true, g, region_cell(st.face_z));
#pragma omp parallel for schedule(static) if (edge_par)
  for (int e = 0; e < 3; ++e) {
    if (e == 0)
      stepped_box(lx, ly, bz, g, region_cell(st.edge_xy));
    else if (e == 1)
      stepped_box(lx, by, lz, g, region_cell(st.edge_xz));
    else
      stepped_box(bx, ly, lz, g, region_cell(st.edge_yz));
  }
  region_cell(st.corner)(g.index(g.n[0] - 2, g.n[1] - 2, g.n[2] - 2));
}

template <typename T>
void MultigridSolver3D<T>::restrict(const FieldT<T>& fine, FieldT<T>& coarse) {
  const int cx = coarse.nx(), cy = coarse.ny(), cz = coarse.nz();
  const int fx = cx == fine.nx() ? 1 : 2, fy = cy == fine.ny() ? 1 : 2, fz = cz == fine.nz() ? 1 : 2;
  const bool par = long(cx) * cy * cz >= kParallelCells;
#pragma omp parallel for schedule(static) if (par)
  for (int K = 1; K <= cz - 2; ++K)
    for (int J = 1; J <= cy - 2; ++J) {
      T* out = coarse.row(J, K);
      const T* in = fine.row(fy * J, fz * K);
      for (int I = 1; I <= cx - 2; ++I) out[I] = T(2) * in[fx * I];
    }
}

template <typename T>
void MultigridSolver3D<T>::prolongate(int l, FieldT<T>& coarse, FieldT<T>& t) {
  set_boundary(coarse);
  const int nx = t.nx(), ny = t.ny(), nz = t.nz();
  const int cx = coarse.nx(), cy = coarse.ny(), cz = coarse.nz();
  const int fx = cx == nx ? 1 : 2, fy = cy == ny ? 1 : 2, fz = cz == nz ? 1 : 2;
  const VectorT<double, 3>& gf = high_gap[l];
  const VectorT<double, 3>& gc = high_gap[l + 1];
  const double wx = 1.0 - gf[0] / gc[0], wy = 1.0 - gf[1] / gc[1], wz = 1.0 - gf[2] / gc[2];
  const ptrdiff_t sy = t.stride(), sz = ptrdiff_t(t.stride()) * ny;
  const bool par = long(nx) * ny * nz >= 2 * kParallelCells;

  // Scatter every coarse cell, border cells included.
#pragma omp parallel for schedule(static) if (par)
  for (int K = 0; K < cz; ++K) {
    const int z = fz * K < nz - 1 ? fz * K : nz - 1;
    for (int J = 0; J < cy; ++J) {
      const int y = fy * J < ny - 1 ? fy * J : ny - 1;
      const T* in = coarse.row(J, K);
      T* out = t.row(y, z);
      for (int I = 0; I < cx; ++I) out[fx * I < nx - 1 ? fx * I : nx - 1] = in[I];
    }
  }
  // Interpolation of the odd cells along a line of n cells at offset `step`.
  auto line = [](T* a, ptrdiff_t step, int n, double w) {
    for (int i = 1; i < n - 2; i += 2) a[i * step] = T((double(a[(i - 1) * step]) + double(a[(i + 1) * step])) * 0.5);
    if (n % 2 == 1) {
      const int i = n - 2;
      const double lo = a[(i - 1) * step], hi = a[(i + 1) * step];
      a[i * step] = T(lo + (hi - lo) * w);
    }
  };
  if (fx == 2 && nx > 3) {
    const int zc = (nz + fz - 1) / fz;
#pragma omp parallel for schedule(static) if (par)
    for (int iz = 0; iz < zc; ++iz)
      for (int y = 0; y < ny; y += fy) line(t.row(y, iz * fz), 1, nx, wx);
  }
  if (fy == 2 && ny > 3) {
    const int zc = (nz + fz - 1) / fz;
#pragma omp parallel for schedule(static) if (par)
    for (int iz = 0; iz < zc; ++iz)
      for (int x = 0; x < nx; ++x) line(t.row(0, iz * fz) + x, sy, ny, wy);
  }
  if (fz == 2 && nz > 3) {
#pragma omp parallel for schedule(static) if (par)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) line(t.row(y, 0) + x, sz, nz, wz);
  }
}

template <typename T>
void MultigridSolver3D<T>::check_abort() {
  if (abort_callback && abort_callback()) throw AbortException(kSource, 281);
}

template <typename T>
void MultigridSolver3D<T>::cycle(int l, int gamma, int pre, int post) {
  check_abort();
  const int L = level_count();
  const double h = std::ldexp(1.0, l);
  const VectorT<double, 3>& gp = high_gap[l];
  FieldT<T>& x = *solution[l];
  FieldT<T>& b = *rhs[l];
  if (l == L - 1) {
    RBGS3D(1, x, b, h, gp[0], gp[1], gp[2]);
    return;
  }
  FieldT<T>& r = *residual[l];
  FieldT<T>& xc = *solution[l + 1];
  RBGS3D(pre, x, b, h, gp[0], gp[1], gp[2]);
  set_boundary(x);
  Residual3D(r, b, x, xc.nx(), xc.ny(), xc.nz(), h, gp[0], gp[1], gp[2]);
  restrict(r, *rhs[l + 1]);
  set(xc, T(0));
  for (int k = 0; k < gamma; ++k) cycle(l + 1, gamma, pre, post);
  prolongate(l, xc, r);
  axpy(x, r, x, T(1));
  RBGS3D(post, x, b, h, gp[0], gp[1], gp[2]);
}

template <typename T>
void MultigridSolver3D<T>::smooth_level(int l, int sweeps) {
  const VectorT<double, 3>& gp = high_gap[l];
  RBGS3D(sweeps, *solution[l], *rhs[l], std::ldexp(1.0, l), gp[0], gp[1], gp[2]);
}

template <typename T>
void MultigridSolver3D<T>::level_residual(int l, bool restriction) {
  const VectorT<double, 3>& gp = high_gap[l];
  set_boundary(*solution[l]);
  int c[3] = {-1, -1, -1};
  if (restriction && l + 1 < level_count()) {
    c[0] = solution[l + 1]->nx();
    c[1] = solution[l + 1]->ny();
    c[2] = solution[l + 1]->nz();
  }
  Residual3D(*residual[l], *rhs[l], *solution[l], c[0], c[1], c[2], std::ldexp(1.0, l), gp[0], gp[1], gp[2]);
}

template <typename T>
T MultigridSolver3D<T>::solve(FieldT<T>& x, const FieldT<T>& b, int& cycles, int max_cycles,
                              std::function<bool()> callback, T tolerance) {
  if (level_count() == 0 || !residual[0]->same_dims(x) || !x.same_dims(b))
    throw FieldDimensionMismatchException(kSource, 162);

  // Unbinds the level-0 grids and drops the callback however solve leaves.
  struct Binding {
    MultigridSolver3D& s;
    ~Binding() {
      s.solution[0] = nullptr;
      s.rhs[0] = nullptr;
      s.abort_callback = nullptr;
    }
  } binding{*this};
  abort_callback = std::move(callback);
  solution[0] = &x;
  rhs[0] = const_cast<FieldT<T>*>(&b);
  cycles_done = 0;

  FieldT<T>& r0 = *residual[0];
  T r = FLT_MAX;
  if (!(tolerance < T(FLT_MAX))) {
    set(x, T(0));
  } else {
    T prev = FLT_MAX;
    int growths = 0;
    while (cycles_done < max_cycles) {
      if (cycles_done > 0 && check_convergence) {
        if (r > prev) {
          std::ostringstream os;
          os.imbue(std::locale::classic());
          os << "MS #" << cycles_done << " new = " << r << " prev = " << prev;
          log_message(os.str(), 0);
          if (growths >= 2) {
            log_message("MS: bad convergence, aborting", 0);
            break;
          }
          ++growths;
        }
        prev = r;
      }
      cycle(0, 1, 2, 2);
      set_boundary(x);
      Residual3D(r0, b, x, -1, -1, -1, 1.0, 1.0, 1.0, 1.0);
      set_border(r0, T(0), 0);
      if (abort_callback && abort_callback()) {
        log_message("Solver aborted!", 0);
        break;
      }
      if (cycles_done + 1 < max_cycles) r = infnorm(r0);
      ++cycles_done;
      if (!(r > tolerance)) break;
    }
    if (cycles_done == 0) set(x, T(0));
  }
  cycles = cycles_done;
  return r;
}

void check_linear_solve_result(float residual) {
  if (std::isnan(residual)) throw Exception("Floating point error during linear solving", kSource, __LINE__, "Exception");
}

template class MultigridSolver3D<float>;

}  // namespace vlx
