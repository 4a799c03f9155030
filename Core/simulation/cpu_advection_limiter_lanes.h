#pragma once
// The MacCormack limiter's tile kernel written once over a lane type L (8
// lanes of AVX2 or 16 of AVX-512), included only by the translation units
// built for those instruction sets. Everything here has internal linkage and
// touches only the intrinsics, so no function compiled for wide instructions
// can stand in for a shared one.
//
// The eight corners of each lane's cell are read as the RK2 kernel reads a
// face grid's (Rk2Lanes: near rows picked by selects with L::has_near, else
// row loads, row windows or lane by lane), and L provides, beside what
// Rk2Lanes asks of it: min, max (minps and maxps: the second operand where
// either is NaN or they are equal) and nlt (!(a < b), true where unordered).
#include <cstddef>

#include "Core/simulation/cpu_advection_limiter.h"
#include "Core/simulation/cpu_advection_rk2_lanes.h"

namespace vlx {
namespace {

template <class L>
struct LimiterLanes {
  using F = typename L::F;
  using I = typename L::I;
  using M = typename L::M;
  using R = Rk2Lanes<L>;
  static constexpr int W = L::width;

  // The corners of the cells whose bases lie near (x0 + lane, y0, z0): each
  // one further along x in the lanes ux, along y in uy, along z in uz. The
  // rows y0 .. y0+2 of the slices z0 .. z0+2 are read at x0, x0+1 and x0+2
  // (the caller makes sure they lie in the grid's elements).
  __attribute__((always_inline)) static void near_corners(const float* p, size_t sy, size_t sz, M ux, M uy, M uz,
                                                          typename R::Edges& e) {
    F a[3][3], b[3][3];  // [row][slice]: the x-edge of each lane's cell in that row
#pragma GCC unroll 3
    for (int oz = 0; oz < 3; ++oz)
#pragma GCC unroll 3
      for (int oy = 0; oy < 3; ++oy) {
        const float* r = p + (size_t(oy) * sy + size_t(oz) * sz);
        const F v1 = L::load(r + 1);
        a[oy][oz] = L::select(ux, v1, L::load(r));
        b[oy][oz] = L::select(ux, L::load(r + 2), v1);
      }
    auto at = [&](F (&q)[3][3], int oy, int oz) {
      return L::select(uz, L::select(uy, q[oy + 1][oz + 1], q[oy][oz + 1]), L::select(uy, q[oy + 1][oz], q[oy][oz]));
    };
    e.a00 = at(a, 0, 0);
    e.b00 = at(b, 0, 0);
    e.a10 = at(a, 1, 0);
    e.b10 = at(b, 1, 0);
    e.a01 = at(a, 0, 1);
    e.b01 = at(b, 0, 1);
    e.a11 = at(a, 1, 1);
    e.b11 = at(b, 1, 1);
  }

  static void run(const LimiterTileArgs& a, float* out) {
    const F one = L::set1(1.0f), minus_half = L::set1(-0.5f);
    const F bx = L::set1(a.band_hi[0]), by = L::set1(a.band_hi[1]), bz = L::set1(a.band_hi[2]);
    const F hx = L::set1(a.cell_hi[0]), hy = L::set1(a.cell_hi[1]), hz = L::set1(a.cell_hi[2]);
    const size_t sy = size_t(a.sy), sz = size_t(a.sz);
    // The face-grid reads of the RK2 kernel, on src.
    const typename R::Face g{a.src, a.sy, a.sz};
    auto band = [&](F x, F y, F z) {
      return L::band(L::band(L::band(L::ge(x, one), L::le(x, bx)), L::band(L::ge(y, one), L::le(y, by))),
                     L::band(L::ge(z, one), L::le(z, bz)));
    };
    // The last vector overlaps the one before where n is not a multiple of
    // the width: its values are made again, to the same values.
    for (int t0 = 0; t0 < a.n; t0 += W) {
      const int t = t0 + W <= a.n ? t0 : a.n - W;
      const F x = L::load(a.px + t), y = L::load(a.py + t), z = L::load(a.pz + t);
      const M inside = L::band(band(x, y, z), band(L::load(a.qx + t), L::load(a.qy + t), L::load(a.qz + t)));
      const F f = L::load(a.fv + t);
      const F r = L::add(L::mul(L::sub(L::load(a.back + t), L::load(a.c + t)), minus_half), f);
      // The cell of P in src, clamped into it (below 1 or NaN at 0).
      I ix, iy, iz;
      F unused;
      R::cell(x, one, hx, ix, unused);
      R::cell(y, one, hy, iy, unused);
      R::cell(z, one, hz, iz, unused);
      typename R::Edges e;
      bool read = false;
      if constexpr (L::has_near) {
        const I rx = L::isub(ix, L::lanes());
        const int x0 = L::min_lane(rx), y0 = L::min_lane(iy), z0 = L::min_lane(iz);
        const I dx = L::isub(rx, L::seti(x0)), dy = L::isub(iy, L::seti(y0)), dz = L::isub(iz, L::seti(z0));
        // The near rows' last element: (x0 + W + 1, y0 + 2, z0 + 2).
        const long last = long(x0) + W + 1 + long(y0 + 2) * long(a.sy) + long(z0 + 2) * long(a.sz);
        if (x0 >= 0 && last <= long(a.last) && L::all_below(L::ior(L::ior(dx, dy), dz), 1)) {
          near_corners(a.src + (size_t(x0) + size_t(y0) * sy + size_t(z0) * sz), sy, sz, L::is_one(dx),
                       L::is_one(dy), L::is_one(dz), e);
          read = true;
        }
      }
      if (!read) {
        // A row window (where L has pairs) starts at the lowest cell.
        const typename R::Window wx = R::window(ix, L::has_pairs ? L::min_lane(ix) + W / 2 : 0, a.sx);
        const typename R::Span wy = R::span(iy), wz = R::span(iz);
        if (!R::picked_edges(g, wx, wy, wz, e)) R::gathered_edges(g, ix, iy, iz, e);
      }
      // The range of the eight corners in maccormack_limited's order.
      F lo = e.a00, hi = e.a00;
      lo = L::min(e.b00, lo);
      hi = L::max(e.b00, hi);
      const F rest[6] = {e.a10, e.b10, e.a01, e.b01, e.a11, e.b11};
#pragma GCC unroll 6
      for (int q = 0; q < 6; ++q) {
        lo = L::min(rest[q], lo);
        hi = L::max(rest[q], hi);
      }
      const M keep = L::band(inside, L::band(L::nlt(r, lo), L::nlt(hi, r)));
      L::store(out + t, L::select(keep, r, f));
    }
  }
};

}  // namespace
}  // namespace vlx
