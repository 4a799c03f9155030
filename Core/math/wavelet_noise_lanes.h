#pragma once
// The wavelet noise's taps, weights and gradient in vector lanes, a lane
// per point, written once over a lane type L and included only by the
// translation units built for wide instructions (everything here has
// internal linkage and touches only L's intrinsics, so no function compiled
// for them can stand in for a shared one). Every lane runs the float
// operations of wavelet_axis and wavelet_gradient_of_axes in their order, so
// every value equals theirs bit for bit.
//
// The points of a vector share their y and z taps (a row of cells); their x
// taps differ. Where the x taps of all lanes fall in a window of width floats
// of a tile row, each row's three tap vectors are permutes of one load from
// a copy of the tile whose rows run on by their first width values (padded:
// row r of slice s at padded + (s n + r) (n + width)); elsewhere they are
// gathered from the tile.
//
// L provides: F (floats), I (32-bit integers), width, set1, seti, add, sub,
// mul, iadd, isub, iand, ceil, trunc, tofloat, loadu, permute (the lanes of
// a vector picked by index), gather (data + index), first_lane and
// all_below (every lane at most the bound, unsigned).
#include "Core/math/grid_view.h"
#include "Core/math/wavelet_noise_kernels.h"

namespace vlx {
namespace {

template <class L>
struct WaveletLanes {
  using F = typename L::F;
  using I = typename L::I;

  // The x taps of the lanes: the first tap's index (the others follow it,
  // wrapped) with the value and derivative weights of each tap.
  struct Axis {
    I first;
    F w0, w1, w2, d0, d1, d2;
  };

  // wavelet_axis of the lanes' coordinates p (finite, below 2^30 in size:
  // the caller sees to it) on a tile of edge n.
  __attribute__((always_inline)) static Axis axis(F p, int n) {
    const F q = L::sub(p, L::set1(0.5f));
    const F c = L::ceil(q);
    const I mid = L::iand(L::trunc(c), L::seti(n - 1));
    const F tau = L::sub(c, q);
    const F om = L::sub(L::set1(1.0f), tau);
    Axis a;
    a.w0 = L::mul(L::mul(tau, tau), L::set1(0.5f));
    a.w2 = L::mul(L::mul(om, om), L::set1(0.5f));
    a.w1 = L::sub(L::sub(L::set1(1.0f), a.w0), a.w2);
    a.d0 = tau;
    a.d1 = L::sub(L::set1(1.0f), L::mul(L::set1(2.0f), tau));
    a.d2 = L::sub(tau, L::set1(1.0f));
    a.first = L::iand(L::isub(mid, L::seti(1)), L::seti(n - 1));
    return a;
  }

  // Where the lanes' taps lie in one window of the padded rows: the window's
  // start and each lane's place in it.
  struct Window {
    int start = 0;
    I place;
    bool ok = false;
  };
  __attribute__((always_inline)) static Window window(const Axis& x, int n) {
    Window w;
    w.start = L::first_lane(x.first);
    // Places from the first lane's first tap, forward around the tile.
    w.place = L::iand(L::isub(x.first, L::seti(w.start)), L::seti(n - 1));
    w.ok = L::all_below(w.place, L::width - 3);
    return w;
  }

  // The three derivatives of the lanes (x taps of x, window w) at the y and
  // z taps ay, az, in the order of wavelet_gradient_of_axes.
  __attribute__((always_inline)) static void gradient(const GridView& tile, const float* padded, const Axis& x,
                                                      const Window& w, const WaveletAxis& ay, const WaveletAxis& az,
                                                      F& gx, F& gy, F& gz) {
    const int n = tile.nx;
    const size_t pitch = size_t(n) + size_t(L::width);
    const I p1 = L::iadd(w.place, L::seti(1)), p2 = L::iadd(w.place, L::seti(2));
    const I mask = L::seti(n - 1);
    const I t1 = L::iand(L::iadd(x.first, L::seti(1)), mask), t2 = L::iand(L::iadd(x.first, L::seti(2)), mask);
    gx = L::set1(0.0f);
    gy = L::set1(0.0f);
    gz = L::set1(0.0f);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      F sx = L::set1(0.0f), sy = L::set1(0.0f), sz = L::set1(0.0f);
#pragma GCC unroll 3
      for (int j = 0; j < 3; ++j) {
        F v0, v1, v2;
        if (w.ok) {
          const F row = L::loadu(padded + (size_t(az.idx[k]) * size_t(n) + size_t(ay.idx[j])) * pitch +
                                 size_t(w.start));
          v0 = L::permute(row, w.place);
          v1 = L::permute(row, p1);
          v2 = L::permute(row, p2);
        } else {
          const float* row =
              tile.data + (size_t(az.idx[k]) * size_t(tile.ny) + size_t(ay.idx[j])) * size_t(tile.stride);
          v0 = L::gather(row, x.first);
          v1 = L::gather(row, t1);
          v2 = L::gather(row, t2);
        }
        const F vw = L::add(L::add(L::mul(x.w0, v0), L::mul(x.w1, v1)), L::mul(x.w2, v2));
        const F vd = L::add(L::add(L::mul(x.d0, v0), L::mul(x.d1, v1)), L::mul(x.d2, v2));
        sx = L::add(sx, L::mul(L::set1(ay.w[j]), vd));
        sy = L::add(sy, L::mul(L::set1(ay.d[j]), vw));
        sz = L::add(sz, L::mul(L::set1(ay.w[j]), vw));
      }
      gx = L::add(gx, L::mul(L::set1(az.w[k]), sx));
      gy = L::add(gy, L::mul(L::set1(az.w[k]), sy));
      gz = L::add(gz, L::mul(L::set1(az.d[k]), sz));
    }
  }
};

}  // namespace
}  // namespace vlx
