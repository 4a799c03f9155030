#pragma once
// The RK2 tile kernel written once over a lane type L (8 lanes of AVX2 or 16
// of AVX-512), included only by the translation units built for those
// instruction sets. Everything here has internal linkage and touches only
// the intrinsics, so no function compiled for wide instructions can stand in
// for a shared one.
//
// L provides: F (floats), I (32-bit integers), M (lane mask), width, and
// load, store, set1, seti, add, sub, mul, iadd, isub, imul, ge, le, band
// (mask and), keep (m ? x : 0), select (m ? a : b), trunc (float to int),
// tofloat, gather (data + index); with has_pairs also min_lane, all_below
// (every lane at most the bound, unsigned), is_one (mask), any (mask) and
// pairs (the x-edges of the lanes picked from a window of 2 * width floats
// of one row).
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

  static F lerp(F a, F b, F t) { return L::add(a, L::mul(L::sub(b, a), t)); }

  // Cell base (truncation clamped to [0, hi], below 1 or NaN giving 0) and
  // fraction of coordinates p.
  static void cell(F p, F one, F hi, I& base, F& frac) {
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

  // The pairs of the rows y0 .. y0+(Y3 ? 2 : 1) of the slices z0 ..
  // z0+(Z3 ? 2 : 1), then for each lane those of its own rows: one row up
  // where `up_y`, one slice up where `up_z`.
  template <bool Y3, bool Z3>
  static void picked_rows(const float* row, size_t sy, size_t sz, I rel, I rel1, M up_y, M up_z, Edges& e) {
    constexpr int ry = Y3 ? 3 : 2, rz = Z3 ? 3 : 2;
    F pa[3][3], pb[3][3];
    for (int dz = 0; dz < rz; ++dz)
      for (int dy = 0; dy < ry; ++dy) L::pairs(row + size_t(dy) * sy + size_t(dz) * sz, rel, rel1, pa[dy][dz], pb[dy][dz]);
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

  // The cell bases of the lanes along y or z: the lowest, the lanes one
  // above it, and whether every lane is one of those two (where L has
  // pairs; else never).
  struct Span {
    I base;
    int lo = 0;
    M up{};
    bool two = false, ok = false;
  };
  static Span span(I base) {
    Span r;
    r.base = base;
    if constexpr (L::has_pairs) {
      r.lo = L::min_lane(base);
      const I d = L::isub(base, L::seti(r.lo));
      r.ok = L::all_below(d, 1);
      r.up = L::is_one(d);
      r.two = L::any(r.up);
    }
    return r;
  }

  // The cell bases of the lanes along x, and where they all lie in a window
  // of 2 * width floats of a row of `row_len` around sample i (where L has
  // pairs; else never): the window's start and each lane's place in it.
  struct Window {
    I base;
    int w0 = 0;
    I rel{}, rel1{};
    bool ok = false;
  };
  static Window window(I base, int i, int row_len) {
    Window r;
    r.base = base;
    if constexpr (L::has_pairs) {
      if (row_len < 2 * L::width) return r;
      r.w0 = std::max(0, std::min(i - L::width / 2, row_len - 2 * L::width));
      r.rel = L::isub(base, L::seti(r.w0));
      r.rel1 = L::iadd(r.rel, L::seti(1));
      r.ok = L::all_below(r.rel, 2 * L::width - 2);
    }
    return r;
  }

  // The edges of face grid c picked from the rows of the spans, where the
  // lanes' cells lie in at most two neighbouring rows and two neighbouring
  // slices and in the window. False (e untouched) otherwise.
  static bool picked_edges(const Rk2TileArgs& a, int c, const Window& x, const Span& y, const Span& z, Edges& e) {
    if constexpr (L::has_pairs) {
      if (!x.ok || !y.ok || !z.ok) return false;
      const size_t sy = size_t(a.sy[c]), sz = size_t(a.sz[c]);
      const float* row = a.face[c] + (size_t(y.lo) * sy + size_t(z.lo) * sz + size_t(x.w0));
      if (y.two) {
        if (z.two)
          picked_rows<true, true>(row, sy, sz, x.rel, x.rel1, y.up, z.up, e);
        else
          picked_rows<true, false>(row, sy, sz, x.rel, x.rel1, y.up, z.up, e);
      } else if (z.two) {
        picked_rows<false, true>(row, sy, sz, x.rel, x.rel1, y.up, z.up, e);
      } else {
        picked_rows<false, false>(row, sy, sz, x.rel, x.rel1, y.up, z.up, e);
      }
      return true;
    } else {
      (void)a, (void)c, (void)x, (void)y, (void)z, (void)e;
      return false;
    }
  }

  static void gathered_edges(const Rk2TileArgs& a, int c, I bx, I by, I bz, Edges& e) {
    const float* g = a.face[c];
    const int sy = a.sy[c], sz = a.sz[c];
    const I index = L::iadd(bx, L::iadd(L::imul(by, L::seti(sy)), L::imul(bz, L::seti(sz))));
    e.a00 = L::gather(g, index);
    e.b00 = L::gather(g + 1, index);
    e.a10 = L::gather(g + sy, index);
    e.b10 = L::gather(g + sy + 1, index);
    e.a01 = L::gather(g + sz, index);
    e.b01 = L::gather(g + sz + 1, index);
    e.a11 = L::gather(g + sz + sy, index);
    e.b11 = L::gather(g + sz + sy + 1, index);
  }

  // Trilinear value of the cells of face grid c with the base corners of
  // x, y and z: along x on the four x-edges, then along y, then along z.
  static F trilinear(const Rk2TileArgs& a, int c, const Window& x, const Span& y, const Span& z, F fx, F fy, F fz) {
    Edges e;
    if (!picked_edges(a, c, x, y, z, e)) gathered_edges(a, c, x.base, y.base, z.base, e);
    const F e00 = lerp(e.a00, e.b00, fx), e10 = lerp(e.a10, e.b10, fx);
    const F e01 = lerp(e.a01, e.b01, fx), e11 = lerp(e.a11, e.b11, fx);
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
      // Each distinct base vector analysed once for the picked reads (the
      // v and w faces have rows of one length).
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
