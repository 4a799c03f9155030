#pragma once
// The RK2 tile kernel written once over a lane type L (8 lanes of AVX2 or 16
// of AVX-512), included only by the translation units built for those
// instruction sets. Everything here has internal linkage and touches only
// the intrinsics, so no function compiled for wide instructions can stand in
// for a shared one.
//
// L provides: F (floats), I (32-bit integers), M (lane mask), width, and
// load, store, set1, seti, lanes, add, sub, mul, iadd, isub, imul, ge, le,
// lt, band (mask and), all (mask), keep (m ? x : 0), select (m ? a : b),
// trunc (float to int), tofloat, gather (data + index), ior, zero (every
// lane 0), first_lane, all_equal (every lane equal to a number), min_lane,
// all_below (every lane at most the bound, unsigned), is_one (mask), any
// (mask), has_near (whether the near reads below pay); with has_pairs also
// pairs (the x-edges of the lanes picked from a window of 2 * width floats
// of one row); with has_edge_loads also store_index and edges (the x-edges
// of the lanes at their element indices, each read as two neighbouring
// floats), which stand in for the gathers.
//
// With has_near, where the lanes' cells lie near each other (along x each
// lane's cell that of the lane less a common start, or one further; along y
// and z in two neighbouring rows and slices, as the midpoints of
// neighbouring samples in all but the roughest flows), every face read is a
// plain load of the rows around the cells, the same for every lane, and each
// lane's values are picked by selects: no branch on how the cells lie.
// Elsewhere, and everywhere without has_near, the x-edges are plain row
// loads where the lanes' cells follow each other along x, else picked from
// row windows (has_pairs), read lane by lane (has_edge_loads) or gathered.
#include <algorithm>
#include <cstddef>

#include "Core/simulation/cpu_advection_rk2.h"

namespace vlx {
namespace {

// The shift from the index space of stagger St to that of component C along
// axis A (-0.5 on the stagger's own axis, +0.5 on the component's own axis).
template <int St, int C, int A>
constexpr float rk2_shift() {
  return (St == A ? -0.5f : 0.0f) - (C == A ? -0.5f : 0.0f);
}

template <class L>
struct Rk2Lanes {
  using F = typename L::F;
  using I = typename L::I;
  using M = typename L::M;

  __attribute__((always_inline)) static F lerp(F a, F b, F t) { return L::add(a, L::mul(L::sub(b, a), t)); }

  // Cell base (truncation clamped to [0, hi], below 1 or NaN giving 0) and
  // fraction of coordinates p.
  __attribute__((always_inline)) static void cell(F p, F one, F hi, I& base, F& frac) {
    F q = L::keep(L::ge(p, one), p);
    q = L::select(L::ge(q, hi), hi, q);
    base = L::trunc(q);
    frac = L::sub(p, L::tofloat(base));
  }

  // The x-edge pairs (a, b) of the four rows (y, z), (y+1, z), (y, z+1),
  // (y+1, z+1) of the lanes' cells.
  struct Edges {
    F a00, b00, a10, b10, a01, b01, a11, b11;
  };

  // The cell bases of the lanes along y or z: the lowest, the lanes one
  // above it, and whether every lane is one of those two.
  struct Span {
    I base;
    int lo = 0;
    M up{};
    bool two = false, ok = false;
  };
  __attribute__((always_inline)) static Span span(I base) {
    Span r;
    r.base = base;
    r.lo = L::first_lane(base);
    if (L::all_equal(base, r.lo)) {
      r.ok = true;
      return r;
    }
    r.lo = L::min_lane(base);
    const I d = L::isub(base, L::seti(r.lo));
    r.ok = L::all_below(d, 1);
    r.up = L::is_one(d);
    r.two = L::any(r.up);
    return r;
  }

  // The cell bases of the lanes along x, and whether the lanes' cells follow
  // each other (run: lane q's base is w0 + q) or else all lie in a window of
  // 2 * width floats of a row of `row_len` around sample i (where L has
  // pairs): the window's start and each lane's place in it.
  struct Window {
    I base;
    int w0 = 0;
    I rel{}, rel1{};
    bool ok = false, run = false;
  };
  __attribute__((always_inline)) static Window window(I base, int i, int row_len) {
    Window r;
    r.base = base;
    r.w0 = L::first_lane(base);
    if (L::all_equal(L::isub(base, L::lanes()), r.w0)) {
      r.ok = r.run = true;
      return r;
    }
    if constexpr (L::has_pairs) {
      if (row_len < 2 * L::width) return r;
      r.w0 = std::max(0, std::min(i - L::width / 2, row_len - 2 * L::width));
      r.rel = L::isub(base, L::seti(r.w0));
      r.rel1 = L::iadd(r.rel, L::seti(1));
      r.ok = L::all_below(r.rel, 2 * L::width - 2);
    } else {
      (void)i, (void)row_len;
    }
    return r;
  }

  // The x-edges (a, b) of the lanes' cells in the row at `row` (the row of
  // the window's start).
  __attribute__((always_inline)) static void edge_pairs(const float* row, const Window& x, F& a, F& b) {
    if (x.run) {
      a = L::load(row);
      b = L::load(row + 1);
    } else if constexpr (L::has_pairs) {
      L::pairs(row, x.rel, x.rel1, a, b);
    }
  }

  // The pairs of the rows y0 .. y0+(Y3 ? 2 : 1) of the slices z0 ..
  // z0+(Z3 ? 2 : 1), then for each lane those of its own rows: one row up
  // where `up_y`, one slice up where `up_z`.
  template <bool Y3, bool Z3>
  __attribute__((always_inline)) static void picked_rows(const float* row, size_t sy, size_t sz, const Window& x,
                                                         M up_y, M up_z, Edges& e) {
    constexpr int ry = Y3 ? 3 : 2, rz = Z3 ? 3 : 2;
    F pa[3][3], pb[3][3];
    for (int dz = 0; dz < rz; ++dz)
      for (int dy = 0; dy < ry; ++dy) edge_pairs(row + size_t(dy) * sy + size_t(dz) * sz, x, pa[dy][dz], pb[dy][dz]);
    auto at = [&](F (&p)[3][3], int oy, int oz) {
      F v = p[oy][oz];
      if constexpr (Y3) v = L::select(up_y, p[oy + 1][oz], v);
      if constexpr (Z3) {
        F w = p[oy][oz + 1];
        if constexpr (Y3) w = L::select(up_y, p[oy + 1][oz + 1], w);
        v = L::select(up_z, w, v);
      }
      return v;
    };
    e.a00 = at(pa, 0, 0);
    e.b00 = at(pb, 0, 0);
    e.a10 = at(pa, 1, 0);
    e.b10 = at(pb, 1, 0);
    e.a01 = at(pa, 0, 1);
    e.b01 = at(pb, 0, 1);
    e.a11 = at(pa, 1, 1);
    e.b11 = at(pb, 1, 1);
  }

  // A grid the edges are read from: its data and its element steps of a
  // row and of a slice.
  struct Face {
    const float* data;
    int sy, sz;
  };
  static Face face(const Rk2TileArgs& a, int c) { return Face{a.face[c], a.sy[c], a.sz[c]}; }

  // The edges of grid g picked from the rows of the spans, where the lanes'
  // cells lie in at most two neighbouring rows and two neighbouring slices
  // and follow each other or lie in the window. False (e untouched)
  // otherwise.
  __attribute__((always_inline)) static bool picked_edges(const Face& g, const Window& x, const Span& y, const Span& z,
                                                          Edges& e) {
    if (!x.ok || !y.ok || !z.ok) return false;
    const size_t sy = size_t(g.sy), sz = size_t(g.sz);
    const float* row = g.data + (size_t(y.lo) * sy + size_t(z.lo) * sz + size_t(x.w0));
    if (y.two) {
      if (z.two)
        picked_rows<true, true>(row, sy, sz, x, y.up, z.up, e);
      else
        picked_rows<true, false>(row, sy, sz, x, y.up, z.up, e);
    } else if (z.two) {
      picked_rows<false, true>(row, sy, sz, x, y.up, z.up, e);
    } else {
      picked_rows<false, false>(row, sy, sz, x, y.up, z.up, e);
    }
    return true;
  }

  // The edges of grid f at the cells' bases bx, by, bz, whatever the rows.
  static void gathered_edges(const Face& f, I bx, I by, I bz, Edges& e) {
    const float* g = f.data;
    const int sy = f.sy, sz = f.sz;
    const I index = L::iadd(bx, L::iadd(L::imul(by, L::seti(sy)), L::imul(bz, L::seti(sz))));
    if constexpr (L::has_edge_loads) {
      // Each lane's x-edge (two neighbouring floats) read as one.
      alignas(64) int at[L::width];
      L::store_index(at, index);
      L::edges(g, at, e.a00, e.b00);
      L::edges(g + sy, at, e.a10, e.b10);
      L::edges(g + sz, at, e.a01, e.b01);
      L::edges(g + sz + sy, at, e.a11, e.b11);
    } else {
      e.a00 = L::gather(g, index);
      e.b00 = L::gather(g + 1, index);
      e.a10 = L::gather(g + sy, index);
      e.b10 = L::gather(g + sy + 1, index);
      e.a01 = L::gather(g + sz, index);
      e.b01 = L::gather(g + sz + 1, index);
      e.a11 = L::gather(g + sz + sy, index);
      e.b11 = L::gather(g + sz + sy + 1, index);
    }
  }

  // Trilinear value of the cells of face grid c with the base corners of
  // x, y and z: along x on the four x-edges, then along y, then along z.
  static F trilinear(const Rk2TileArgs& a, int c, const Window& x, const Span& y, const Span& z, F fx, F fy, F fz) {
    Edges e;
    const Face g = face(a, c);
    if (!picked_edges(g, x, y, z, e)) gathered_edges(g, x.base, y.base, z.base, e);
    const F e00 = lerp(e.a00, e.b00, fx), e10 = lerp(e.a10, e.b10, fx);
    const F e01 = lerp(e.a01, e.b01, fx), e11 = lerp(e.a11, e.b11, fx);
    return lerp(lerp(e00, e10, fy), lerp(e01, e11, fy), fz);
  }

  // The trilinear value of the cells of face grid c whose bases lie near
  // (x0 + lane, y0, z0): each one further along x in the lanes ux, along y
  // in uy, along z in uz. The rows y0 .. y0+2 of the slices z0 .. z0+2 are
  // read at x0, x0+1 and x0+2 (the caller makes sure they are inside the
  // grid), each lerped along x at the lanes' own cells, then the lanes' rows
  // picked and lerped along y, then their slices along z: the lerps of
  // trilinear in its order, on the same corners.
  __attribute__((always_inline)) static F near_trilinear(const Rk2TileArgs& a, int c, int x0, int y0, int z0, M ux,
                                                         M uy, M uz, F fx, F fy, F fz) {
    const size_t sy = size_t(a.sy[c]), sz = size_t(a.sz[c]);
    const float* p = a.face[c] + (size_t(x0) + size_t(y0) * sy + size_t(z0) * sz);
    F yz[3];
#pragma GCC unroll 3
    for (int oz = 0; oz < 3; ++oz) {
      F xs[3];
#pragma GCC unroll 3
      for (int oy = 0; oy < 3; ++oy) {
        const float* r = p + (size_t(oy) * sy + size_t(oz) * sz);
        const F v1 = L::load(r + 1);
        xs[oy] = lerp(L::select(ux, v1, L::load(r)), L::select(ux, L::load(r + 2), v1), fx);
      }
      yz[oz] = lerp(L::select(uy, xs[1], xs[0]), L::select(uy, xs[2], xs[1]), fy);
    }
    return lerp(L::select(uz, yz[1], yz[0]), L::select(uz, yz[2], yz[1]), fz);
  }

  // p shifted by shift (no operation for none; the callers' shifts are
  // constants, so the test folds away once inlined).
  __attribute__((always_inline)) static F shifted(F p, float shift) {
    return shift == 0.0f ? p : L::add(p, L::set1(shift));
  }

  // The trilinear values of the cells of face grid c whose base corners
  // follow each other along x from (x0, y0, z0), in the order of trilinear.
  __attribute__((always_inline)) static F row_trilinear(const Rk2TileArgs& a, int c, int x0, int y0, int z0, F fx,
                                                        F fy, F fz) {
    const size_t sy = size_t(a.sy[c]), sz = size_t(a.sz[c]);
    const float* p = a.face[c] + (size_t(x0) + size_t(y0) * sy + size_t(z0) * sz);
    const F e00 = lerp(L::load(p), L::load(p + 1), fx), e10 = lerp(L::load(p + sy), L::load(p + sy + 1), fx);
    const F e01 = lerp(L::load(p + sz), L::load(p + sz + 1), fx);
    const F e11 = lerp(L::load(p + sz + sy), L::load(p + sz + sy + 1), fx);
    return lerp(lerp(e00, e10, fy), lerp(e01, e11, fy), fz);
  }

  template <int St>
  static void rows(const Rk2TileArgs& a, float* x, float* y, float* z) {
    constexpr int W = L::width;
    const VelocityRows& r = a.rows;
    const F s = L::set1(a.s), half = L::set1(0.5f), quarter = L::set1(0.25f), one = L::set1(1.0f);
    const F fj = L::set1(float(a.j)), fk = L::set1(float(a.k));
    const F bhx = L::set1(a.band_hi[0]), bhy = L::set1(a.band_hi[1]), bhz = L::set1(a.band_hi[2]);
    const F own_hx = L::set1(float(a.own_hi[0])), own_hy = L::set1(float(a.own_hi[1])),
            own_hz = L::set1(float(a.own_hi[2]));
    const F oth_hx = L::set1(float(a.other_hi[0])), oth_hy = L::set1(float(a.other_hi[1])),
            oth_hz = L::set1(float(a.other_hi[2]));
    constexpr float sx_own = rk2_shift<St, 0, 0>(), sx_oth = rk2_shift<St, 1, 0>();
    constexpr float sy_own = rk2_shift<St, 1, 1>(), sy_oth = rk2_shift<St, 0, 1>();
    constexpr float sz_own = rk2_shift<St, 2, 2>(), sz_oth = rk2_shift<St, 0, 2>();
    const I lane = L::lanes();
    // Along each axis, midpoints below this bound (and at least 1) lie in
    // the band and give both cell locations without clamping: at most the
    // band's end, and the shifted coordinate at least half a cell below the
    // largest base (float(m) + shift then stays below it).
    auto bound = [](float band_hi, int own_hi, float s_own, int oth_hi, float s_oth) {
      return L::set1(std::min(band_hi, std::min(float(own_hi) - s_own - 0.5f, float(oth_hi) - s_oth - 0.5f)));
    };
    const F lim_x = bound(a.band_hi[0], a.own_hi[0], sx_own, a.other_hi[0], sx_oth);
    const F lim_y = bound(a.band_hi[1], a.own_hi[1], sy_own, a.other_hi[1], sy_oth);
    const F lim_z = bound(a.band_hi[2], a.own_hi[2], sz_own, a.other_hi[2], sz_oth);
    // The last vector overlaps the one before where n is not a multiple of
    // the width: its points are made again, to the same values.
    for (int t0 = 0; t0 < a.n; t0 += W) {
      const int t = t0 + W <= a.n ? t0 : a.n - W;
      const int i = a.i0 + t;
      F vx, vy, vz;
      if constexpr (St == 0) {
        vx = L::load(r.u[0] + i);
        vy = L::mul(L::add(L::add(L::add(L::load(r.v[0] + i), L::load(r.v[0] + i - 1)), L::load(r.v[1] + i)),
                           L::load(r.v[1] + i - 1)),
                    quarter);
        vz = L::mul(L::add(L::add(L::add(L::load(r.w[0] + i), L::load(r.w[0] + i - 1)), L::load(r.w[1] + i)),
                           L::load(r.w[1] + i - 1)),
                    quarter);
      } else if constexpr (St == 1) {
        vx = L::mul(L::add(L::add(L::add(L::load(r.u[0] + i), L::load(r.u[1] + i)), L::load(r.u[0] + i + 1)),
                           L::load(r.u[1] + i + 1)),
                    quarter);
        vy = L::load(r.v[0] + i);
        vz = L::mul(L::add(L::add(L::add(L::load(r.w[0] + i), L::load(r.w[1] + i)), L::load(r.w[2] + i)),
                           L::load(r.w[3] + i)),
                    quarter);
      } else if constexpr (St == 2) {
        vx = L::mul(L::add(L::add(L::add(L::load(r.u[0] + i), L::load(r.u[1] + i)), L::load(r.u[0] + i + 1)),
                           L::load(r.u[1] + i + 1)),
                    quarter);
        vy = L::mul(L::add(L::add(L::add(L::load(r.v[0] + i), L::load(r.v[1] + i)), L::load(r.v[2] + i)),
                           L::load(r.v[3] + i)),
                    quarter);
        vz = L::load(r.w[0] + i);
      } else {
        vx = L::mul(L::add(L::load(r.u[0] + i), L::load(r.u[0] + i + 1)), half);
        vy = L::mul(L::add(L::load(r.v[0] + i), L::load(r.v[1] + i)), half);
        vz = L::mul(L::add(L::load(r.w[0] + i), L::load(r.w[1] + i)), half);
      }
      // The Euler step d0 = V s and the midpoint p - 0.5 d0.
      const F d0x = L::mul(vx, s), d0y = L::mul(vy, s), d0z = L::mul(vz, s);
      const F fi = L::tofloat(L::iadd(L::seti(i), lane));
      const F mx = L::sub(fi, L::mul(half, d0x));
      const F my = L::sub(fj, L::mul(half, d0y));
      const F mz = L::sub(fk, L::mul(half, d0z));
      // The usual case: every midpoint of the vector inside the band and so
      // far inside the face grids that no cell location below clamps. The
      // same values as the general code below.
      if (L::all(L::band(L::band(L::band(L::ge(mx, one), L::lt(mx, lim_x)), L::band(L::ge(my, one), L::lt(my, lim_y))),
                         L::band(L::ge(mz, one), L::lt(mz, lim_z))))) {
        const F cx_own = shifted(mx, sx_own), cx_oth = shifted(mx, sx_oth), cy_own = shifted(my, sy_own),
                cy_oth = shifted(my, sy_oth), cz_own = shifted(mz, sz_own), cz_oth = shifted(mz, sz_oth);
        const I ix_own = L::trunc(cx_own), ix_oth = L::trunc(cx_oth), iy_own = L::trunc(cy_own),
                iy_oth = L::trunc(cy_oth), iz_own = L::trunc(cz_own), iz_oth = L::trunc(cz_oth);
        const F fx_own = L::sub(cx_own, L::tofloat(ix_own)), fx_oth = L::sub(cx_oth, L::tofloat(ix_oth));
        const F fy_own = L::sub(cy_own, L::tofloat(iy_own)), fy_oth = L::sub(cy_oth, L::tofloat(iy_oth));
        const F fz_own = L::sub(cz_own, L::tofloat(iz_own)), fz_oth = L::sub(cz_oth, L::tofloat(iz_oth));
        F mu, mv, mw;
        bool read = false;
        if constexpr (L::has_near) {
          // The lowest cell of the lanes along each axis (along x less the
          // lane), and each lane's step from it.
          const I rx_own = L::isub(ix_own, lane), rx_oth = L::isub(ix_oth, lane);
          const int x_own0 = L::min_lane(rx_own), x_oth0 = L::min_lane(rx_oth);
          const int y_own0 = L::min_lane(iy_own), y_oth0 = L::min_lane(iy_oth);
          const int z_own0 = L::min_lane(iz_own), z_oth0 = L::min_lane(iz_oth);
          const I dx_own = L::isub(rx_own, L::seti(x_own0)), dx_oth = L::isub(rx_oth, L::seti(x_oth0));
          const I dy_own = L::isub(iy_own, L::seti(y_own0)), dy_oth = L::isub(iy_oth, L::seti(y_oth0));
          const I dz_own = L::isub(iz_own, L::seti(z_own0)), dz_oth = L::isub(iz_oth, L::seti(z_oth0));
          // Every step at most one (and the lowest x-cell not before the
          // row): the rows near the cells, read whole; cells below the
          // bounds leave two more samples in each row, row and slice.
          if (x_own0 >= 0 && x_oth0 >= 0 &&
              L::all_below(L::ior(L::ior(L::ior(dx_own, dx_oth), L::ior(dy_own, dy_oth)), L::ior(dz_own, dz_oth)), 1)) {
            const M ux_own = L::is_one(dx_own), ux_oth = L::is_one(dx_oth);
            const M uy_own = L::is_one(dy_own), uy_oth = L::is_one(dy_oth);
            const M uz_own = L::is_one(dz_own), uz_oth = L::is_one(dz_oth);
            mu = near_trilinear(a, 0, x_own0, y_oth0, z_oth0, ux_own, uy_oth, uz_oth, fx_own, fy_oth, fz_oth);
            mv = near_trilinear(a, 1, x_oth0, y_own0, z_oth0, ux_oth, uy_own, uz_oth, fx_oth, fy_own, fz_oth);
            mw = near_trilinear(a, 2, x_oth0, y_oth0, z_own0, ux_oth, uy_oth, uz_own, fx_oth, fy_oth, fz_own);
            read = true;
          }
        } else {
          // The lanes' cells following each other along x, each component's
          // in one row of one slice: plain row loads, with no analysis.
          const int x_own0 = L::first_lane(ix_own), x_oth0 = L::first_lane(ix_oth);
          const int y_own0 = L::first_lane(iy_own), y_oth0 = L::first_lane(iy_oth);
          const int z_own0 = L::first_lane(iz_own), z_oth0 = L::first_lane(iz_oth);
          const I off = L::ior(L::ior(L::ior(L::isub(ix_own, L::iadd(lane, L::seti(x_own0))),
                                             L::isub(ix_oth, L::iadd(lane, L::seti(x_oth0)))),
                                      L::ior(L::isub(iy_own, L::seti(y_own0)), L::isub(iy_oth, L::seti(y_oth0)))),
                               L::ior(L::isub(iz_own, L::seti(z_own0)), L::isub(iz_oth, L::seti(z_oth0))));
          if (L::zero(off)) {
            mu = row_trilinear(a, 0, x_own0, y_oth0, z_oth0, fx_own, fy_oth, fz_oth);
            mv = row_trilinear(a, 1, x_oth0, y_own0, z_oth0, fx_oth, fy_own, fz_oth);
            mw = row_trilinear(a, 2, x_oth0, y_oth0, z_own0, fx_oth, fy_oth, fz_own);
            read = true;
          }
        }
        if (!read) {
          // Cells further apart: as the general code reads them.
          const Window x_own = window(ix_own, i, a.row_len[0]), x_oth = window(ix_oth, i, a.row_len[1]);
          const Span y_own = span(iy_own), y_oth = span(iy_oth), z_own = span(iz_own), z_oth = span(iz_oth);
          mu = trilinear(a, 0, x_own, y_oth, z_oth, fx_own, fy_oth, fz_oth);
          mv = trilinear(a, 1, x_oth, y_own, z_oth, fx_oth, fy_own, fz_oth);
          mw = trilinear(a, 2, x_oth, y_oth, z_own, fx_oth, fy_oth, fz_own);
        }
        L::store(x + t, L::sub(fi, L::mul(s, mu)));
        L::store(y + t, L::sub(fj, L::mul(s, mv)));
        L::store(z + t, L::sub(fk, L::mul(s, mw)));
        continue;
      }
      // The face velocity at the midpoint: along each axis one cell location
      // for the component staggered on it ("own") and one for the others.
      I bx_own, bx_oth, by_own, by_oth, bz_own, bz_oth;
      F fx_own, fx_oth, fy_own, fy_oth, fz_own, fz_oth;
      cell(L::add(mx, L::set1(sx_own)), one, own_hx, bx_own, fx_own);
      cell(L::add(mx, L::set1(sx_oth)), one, oth_hx, bx_oth, fx_oth);
      cell(L::add(my, L::set1(sy_own)), one, own_hy, by_own, fy_own);
      cell(L::add(my, L::set1(sy_oth)), one, oth_hy, by_oth, fy_oth);
      cell(L::add(mz, L::set1(sz_own)), one, own_hz, bz_own, fz_own);
      cell(L::add(mz, L::set1(sz_oth)), one, oth_hz, bz_oth, fz_oth);
      // Each distinct base vector analysed once for the picked reads (the v
      // and w faces have rows of one length).
      const Window x_own = window(bx_own, i, a.row_len[0]), x_oth = window(bx_oth, i, a.row_len[1]);
      const Span y_own = span(by_own), y_oth = span(by_oth), z_own = span(bz_own), z_oth = span(bz_oth);
      const F mu = trilinear(a, 0, x_own, y_oth, z_oth, fx_own, fy_oth, fz_oth);
      const F mv = trilinear(a, 1, x_oth, y_own, z_oth, fx_oth, fy_own, fz_oth);
      const F mw = trilinear(a, 2, x_oth, y_oth, z_own, fx_oth, fy_oth, fz_own);
      // A midpoint outside the band (or not finite) keeps the Euler step.
      M in = L::band(L::ge(mx, one), L::le(mx, bhx));
      in = L::band(in, L::band(L::ge(my, one), L::le(my, bhy)));
      in = L::band(in, L::band(L::ge(mz, one), L::le(mz, bhz)));
      L::store(x + t, L::sub(fi, L::select(in, L::mul(s, mu), d0x)));
      L::store(y + t, L::sub(fj, L::select(in, L::mul(s, mv), d0y)));
      L::store(z + t, L::sub(fk, L::select(in, L::mul(s, mw), d0z)));
    }
  }

  static void run(int stagger, const Rk2TileArgs& a, float* x, float* y, float* z) {
    switch (stagger) {
      case 0: rows<0>(a, x, y, z); break;
      case 1: rows<1>(a, x, y, z); break;
      case 2: rows<2>(a, x, y, z); break;
      default: rows<3>(a, x, y, z); break;
    }
  }
};

}  // namespace
}  // namespace vlx
