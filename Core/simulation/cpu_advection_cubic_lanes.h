#pragma once
// The block kernel of the cubic sampler written once over a lane type L (8
// lanes of AVX2 or 16 of AVX-512), a lane per point, included only by the
// translation units built for those instruction sets. Everything here has
// internal linkage and touches only the intrinsics, so no function compiled
// for wide instructions can stand in for a shared one.
//
// A group is W neighbouring points of a row of the block. Its lanes' supports
// start at the element rel + lane; the lanes of one value of rel form a run,
// whose 16 support rows are each read by four plain (or masked) loads, one
// per sample of the row, for all of its lanes at once:
//
// - Groups whose lanes form at most L::max_runs runs are read run by run
//   (masked loads, merged), with no shuffles; where the groups of one place
//   in neighbouring rows of a block read supports stacked one grid row apart
//   (at most two runs, all lanes inside), the pieces of the grid rows they
//   share are made once for all of them (for eight rows 44 in place of 128).
// - Groups of more runs read each of their 16 rows as four floats per lane,
//   transposed into lanes (L::rows).
//
// L provides: F (floats), I (32-bit integers), M (lane mask), width,
// max_runs, Fit (the lane ops of the fits, cpu_advection_cubic_fit.h); load,
// load_first (a masked load, zero elsewhere), load_next (another run merged
// in), store, store_masked, zero, set1, seti, lanes, add, sub, mullo,
// ge, lt, band, ieq (a mask of equal integers), bits (mask to an unsigned),
// trunc, tofloat, lane (lane l of an integer vector), iblend (m ? a : b),
// store_index, prefetch, layer_rows (whether the scattered groups read the
// four rows of a layer at once), rows (with layer_rows: the scattered
// transposition of the four rows of layer o of W supports, lane l's at q[l])
// or row (else: of row o alone) and
// zero_clear (every lane of the mask whose inner cell holds +0 alone, from
// the zeros' columns).
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Core/simulation/cpu_advection_cubic.h"
#include "Core/simulation/cpu_advection_cubic_fit.h"

namespace vlx {
namespace {

template <class L>
struct CubicBlockLanes {
  using F = typename L::F;
  using I = typename L::I;
  using M = typename L::M;
  using O = typename L::Fit;
  static constexpr int W = L::width;
  static constexpr unsigned kAll = (1u << W) - 1u;
  static constexpr int kRuns = L::max_runs;
  // The runs of groups stacked over several rows.
  static constexpr int kStackRuns = 2;

  // One group of a row as the block kernel reads it: the lanes with a whole
  // support and how their supports lie.
  // Only inside and runs are set for a group with no lane inside.
  struct Group {
    M in;                     // the lanes inside
    M run[kRuns];             // the lanes of each run
    int start[kRuns];         // each run's start, less the lane
    unsigned run_bits[kRuns];
    int runs;                 // runs of the lanes inside (0: more than kRuns)
    unsigned inside;          // lanes with a whole support
    I rel;                    // each lane's support start, less the lane
    I col, row;               // I and J + ny K of each lane (with zeros only)
  };

  // The constants of a grid's groups.
  struct Shape {
    F one, hx, hy, hz;
    I vsy, vsz, first, vny;
  };

  __attribute__((always_inline)) static int lowest_lane(unsigned mask) { return __builtin_ctz(mask); }

  // The group at x, y, z, its fractions into tx, ty, tz.
  __attribute__((always_inline)) static void group_of(const Shape& k, bool with_zeros, const float* x,
                                                      const float* y, const float* z, Group& g, F& tx, F& ty, F& tz) {
    g.runs = 0;
    const F vx = L::load(x), vy = L::load(y), vz = L::load(z);
    // 1 <= p < n-2 on every axis (NaN fails), as cubic_inside.
    const M in = L::band(L::band(L::band(L::ge(vx, k.one), L::lt(vx, k.hx)), L::band(L::ge(vy, k.one), L::lt(vy, k.hy))),
                         L::band(L::ge(vz, k.one), L::lt(vz, k.hz)));
    g.inside = L::bits(in);
    if (g.inside == 0) return;
    // Truncations, exact in the lanes inside (coordinates in [1, n-2)); the
    // other lanes are not used.
    const I ix = L::trunc(vx), iy = L::trunc(vy), iz = L::trunc(vz);
    // The element of each support's first sample (I-1, J-1, K-1), less the
    // lane: one value in all lanes of a run.
    g.rel = L::sub(L::add(ix, L::add(L::mullo(iy, k.vsy), L::mullo(iz, k.vsz))), k.first);
    g.in = in;
    if (with_zeros) {
      g.col = ix;
      g.row = L::add(iy, L::mullo(iz, k.vny));
    }
    unsigned left = g.inside;
    int r = 0;
    for (; left != 0 && r < kRuns; ++r) {
      const int s = L::lane(g.rel, lowest_lane(left));
      const M m = L::band(in, L::ieq(g.rel, L::seti(s)));
      g.start[r] = s;
      g.run[r] = m;
      g.run_bits[r] = L::bits(m);
      left &= ~g.run_bits[r];
    }
    g.runs = left == 0 ? r : 0;
    tx = L::sub(vx, L::tofloat(ix));
    ty = L::sub(vy, L::tofloat(iy));
    tz = L::sub(vz, L::tofloat(iz));
  }

  // Group h (d rows after group g, both all inside) stacked on g: the same
  // runs, each starting d grid rows later.
  __attribute__((always_inline)) static bool stacks_on(const Group& g, const Group& h, int d, size_t sy) {
    if (h.inside != kAll || h.runs != g.runs) return false;
    const ptrdiff_t step = ptrdiff_t(d) * ptrdiff_t(sy);
    for (int r = 0; r < g.runs; ++r)
      if (h.run_bits[r] != g.run_bits[r] || ptrdiff_t(h.start[r]) != ptrdiff_t(g.start[r]) + step) return false;
    return true;
  }

  // Every lane of the group that is inside has an inner cell of +0 alone in
  // the grid of zeros z (given).
  __attribute__((always_inline)) static bool zero_cells(const Group& g, const CubicZeroView& z) {
    return L::zero_clear(g.in, g.col, g.row, z.lo, z.hi);
  }

  // The tricubic values of G groups of W points whose supports are stacked:
  // group m's supports start m grid rows after those of group 0, its
  // fractions in tx[m], ty[m], tz[m]. The lanes of group 0 form R runs, run
  // r's lanes (mask mr[r]) starting their supports side by side at pr[r]
  // (lane q at pr[r] + q); with R = 1 and every lane inside (Full) the loads
  // are plain. Each of the G + 3 grid rows of a layer that the groups read is
  // made into its pieces once, and every group that reads the row takes the
  // pieces' values at its own fractions. (A function of its own: inlined
  // into the block kernel's loops it spills more than the call costs.)
  template <int G, int R, bool Full>
  __attribute__((noinline)) static void stacked(const float* const* pr, const M* mr, size_t sy, size_t sz,
                                                const F* tx, const F* ty, const F* tz, F* out) {
    const float* p[R];
    M m[R];
    for (int r = 0; r < R; ++r) {
      p[r] = pr[r];
      m[r] = mr[r];
    }
    auto load = [&](size_t off) {
      if constexpr (R == 1 && Full) {
        return L::load(p[0] + off);
      } else {
        F v = L::load_first(p[0] + off, m[0]);
        for (int r = 1; r < R; ++r) v = L::load_next(v, p[r] + off, m[r]);
        return v;
      }
    };
    F layer[G][4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      F row[G][4];  // [group][row of its support]
#pragma GCC unroll 11
      for (int r = 0; r < G + 3; ++r) {
        const size_t o = size_t(c) * sz + size_t(r) * sy;
        // The rest of the row is read by the groups that follow.
        L::prefetch(p[0] + o + 3 * W);
        const MonotonePiece<O> piece = monotone_cubic_piece<O>(load(o), load(o + 1), load(o + 2), load(o + 3));
#pragma GCC unroll 8
        for (int q = 0; q < G; ++q)
          if (r - q >= 0 && r - q < 4) row[q][r - q] = monotone_piece_at<O>(piece, tx[q]);
      }
#pragma GCC unroll 8
      for (int q = 0; q < G; ++q)
        layer[q][c] = monotone_cubic_lanes<O>(row[q][0], row[q][1], row[q][2], row[q][3], ty[q]);
    }
#pragma GCC unroll 8
    for (int q = 0; q < G; ++q) out[q] = monotone_cubic_lanes<O>(layer[q][0], layer[q][1], layer[q][2], layer[q][3], tz[q]);
  }

  // The tricubic values of W points whose supports start anywhere, lane q's
  // at p + base[q]: each row of the 16 is read as four floats per lane and
  // transposed into lanes (with L::layer_rows the four rows of a layer at
  // once, each lane's start in it taken once).
  __attribute__((noinline)) static void scattered(const float* p, const int* base, size_t sy, size_t sz, F tx, F ty,
                                                  F tz, F* out) {
    const float* q[W];
    for (int l = 0; l < W; ++l) q[l] = p + size_t(base[l]);
    F layer[4];
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      const size_t o = size_t(c) * sz;
      // The layer of the group that follows along the tile.
#pragma GCC unroll 4
      for (int b = 0; b < 4; ++b) L::prefetch(q[W - 1] + o + size_t(b) * sy + W);
      F row[4];
      if constexpr (L::layer_rows) {
        F f[4][4];
        L::rows(q, o, sy, f);  // f[b][e]: sample I-1+e of row b of every lane
#pragma GCC unroll 4
        for (int b = 0; b < 4; ++b) row[b] = monotone_cubic_lanes<O>(f[b][0], f[b][1], f[b][2], f[b][3], tx);
      } else {
#pragma GCC unroll 4
        for (int b = 0; b < 4; ++b) {
          F f[4];
          L::row(q, o + size_t(b) * sy, f);  // f[e]: sample I-1+e of row b of every lane
          row[b] = monotone_cubic_lanes<O>(f[0], f[1], f[2], f[3], tx);
        }
      }
      layer[c] = monotone_cubic_lanes<O>(row[0], row[1], row[2], row[3], ty);
    }
    *out = monotone_cubic_lanes<O>(layer[0], layer[1], layer[2], layer[3], tz);
  }

  // The runs' first elements in grid `data` and their masks.
  __attribute__((always_inline)) static void run_pointers(const float* data, const Group& g, const float** p, M* m) {
    for (int r = 0; r < g.runs; ++r) {
      p[r] = data + ptrdiff_t(g.start[r]);
      m[r] = g.run[r];
    }
  }

  // The values of the G stacked groups gr[0 .. G) (every lane inside) into
  // rows m ... of every grid; a grid whose zeros show inner cells of +0 alone
  // for every group takes +0.
  template <int G>
  static void fit_stack(const GridView* grids, const CubicZeroView* zeros, int count, const Group* gr, size_t sy,
                        size_t sz, const F* tx, const F* ty, const F* tz, float* const* out, size_t out_pitch, int m,
                        int t) {
    const Group& g0 = gr[0];
    F v[G];
    for (int c = 0; c < count; ++c) {
      if (zeros[c].lo) {
        bool none = true;
        for (int q = 0; q < G && none; ++q) none = zero_cells(gr[q], zeros[c]);
        if (none) {
          for (int q = 0; q < G; ++q) L::store(out[c] + size_t(m + q) * out_pitch + t, L::zero());
          continue;
        }
      }
      const float* p[kStackRuns];
      M mr[kStackRuns];
      run_pointers(grids[c].data, g0, p, mr);
      if (g0.runs == 1)
        stacked<G, 1, true>(p, mr, sy, sz, tx, ty, tz, v);
      else
        stacked<G, 2, true>(p, mr, sy, sz, tx, ty, tz, v);
      for (int q = 0; q < G; ++q) L::store(out[c] + size_t(m + q) * out_pitch + t, v[q]);
    }
  }

  // One group alone (not stacked): its lanes inside into row m of every
  // grid, from its runs or scattered.
  static void fit_group(const GridView* grids, const CubicZeroView* zeros, int count, const Group& g, size_t sy,
                        size_t sz, const F* tx, const F* ty, const F* tz, float* const* out, size_t out_pitch, int m,
                        int t) {
    // Each lane's support start (a lane outside takes that of the first
    // inside, which is read and not stored).
    alignas(64) int base[W];
    if (g.runs == 0)
      L::store_index(base, L::iblend(g.in, L::add(g.rel, L::lanes()), L::seti(g.start[0] + lowest_lane(g.inside))));
    const bool full = g.inside == kAll;
    static constexpr auto kRunFits = run_fits(std::make_index_sequence<kRuns>{});
    for (int c = 0; c < count; ++c) {
      F v = L::zero();
      if (!zeros[c].lo || !zero_cells(g, zeros[c])) {
        if (g.runs != 0) {
          const float* p[kRuns];
          M mr[kRuns];
          run_pointers(grids[c].data, g, p, mr);
          if (g.runs == 1 && full)
            stacked<1, 1, true>(p, mr, sy, sz, tx, ty, tz, &v);
          else
            kRunFits[g.runs - 1](p, mr, sy, sz, tx, ty, tz, &v);
        } else {
          scattered(grids[c].data, base, sy, sz, *tx, *ty, *tz, &v);
        }
      }
      if (full)
        L::store(out[c] + size_t(m) * out_pitch + t, v);
      else
        L::store_masked(out[c] + size_t(m) * out_pitch + t, g.in, v);
    }
  }

  // The masked fits of one group of 1 .. kRuns runs.
  using RunFit = void (*)(const float* const*, const M*, size_t, size_t, const F*, const F*, const F*, F*);
  template <size_t... R>
  static constexpr std::array<RunFit, kRuns> run_fits(std::index_sequence<R...>) {
    return {{&stacked<1, int(R) + 1, false>...}};
  }

  static void block(const GridView* grids, const CubicZeroView* zeros, int count, const CubicBlock& block,
                    float* const* out, size_t out_pitch, int* others, int* counts) {
    const GridView& g = grids[0];
    const size_t sy = size_t(g.stride), sz = sy * size_t(g.ny);
    const int n = block.n, rows = block.rows;
    for (int m = 0; m < rows; ++m) counts[m] = 0;
    // Element indices in 32-bit lanes, so the grid must be narrow enough.
    if (n < W || sz * size_t(g.nz) > size_t(0x7fffffff)) {
      for (int m = 0; m < rows; ++m)
        for (int t = 0; t < n; ++t) others[m * kCubicTileMax + counts[m]++] = t;
      return;
    }
    Shape k;
    k.one = L::set1(1.0f);
    k.hx = L::set1(float(g.nx - 2));
    k.hy = L::set1(float(g.ny - 2));
    k.hz = L::set1(float(g.nz - 2));
    k.vsy = L::seti(int(sy));
    k.vsz = L::seti(int(sz));
    // (1, 1, 1) in elements, and the lane: subtracted from I + J sy + K sz.
    k.first = L::add(L::lanes(), L::seti(int(1 + sy + sz)));
    k.vny = L::seti(g.ny);
    bool with_zeros = false;
    for (int c = 0; c < count; ++c) with_zeros = with_zeros || zeros[c].lo;
    int done = 0;  // the points before it are fitted or listed, in every row
    for (int t0 = 0; t0 < n; t0 += W) {
      // The last group overlaps the one before where n is not a multiple of
      // W: its points are fitted again, to the same values.
      const int t = t0 + W <= n ? t0 : n - W;
      Group gr[kCubicBlockRows];
      F tx[kCubicBlockRows], ty[kCubicBlockRows], tz[kCubicBlockRows];
      for (int m = 0; m < rows; ++m) {
        const size_t o = size_t(m) * size_t(block.pitch) + size_t(t);
        // The points of the groups that follow along the row.
        L::prefetch(block.x + o + 8 * W);
        L::prefetch(block.y + o + 8 * W);
        L::prefetch(block.z + o + 8 * W);
        group_of(k, with_zeros, block.x + o, block.y + o, block.z + o, gr[m], tx[m], ty[m], tz[m]);
      }
      // Runs of rows whose groups are stacked, each fitted at once; a group
      // with a lane outside the cubic band alone, only its lanes inside.
      for (int m = 0; m < rows;) {
        const Group& q = gr[m];
        if (q.inside == kAll && q.runs != 0 && q.runs <= kStackRuns) {
          int run = 1;
          while (m + run < rows && stacks_on(q, gr[m + run], run, sy)) ++run;
          if (run > 1) {
            using StackFit = void (*)(const GridView*, const CubicZeroView*, int, const Group*, size_t, size_t,
                                      const F*, const F*, const F*, float* const*, size_t, int, int);
            static constexpr StackFit kFits[kCubicBlockRows] = {fit_stack<1>, fit_stack<2>, fit_stack<3>,
                                                                fit_stack<4>, fit_stack<5>, fit_stack<6>,
                                                                fit_stack<7>, fit_stack<8>};
            kFits[run - 1](grids, zeros, count, gr + m, sy, sz, tx + m, ty + m, tz + m, out, out_pitch, m, t);
            m += run;
            continue;
          }
        }
        if (q.inside != 0) fit_group(grids, zeros, count, q, sy, sz, tx + m, ty + m, tz + m, out, out_pitch, m, t);
        // The points outside the cubic band go to the caller, each once.
        if (q.inside != kAll)
          for (int p = done > t ? done - t : 0; p < W; ++p)
            if (!(q.inside >> p & 1u)) others[m * kCubicTileMax + counts[m]++] = t + p;
        ++m;
      }
      done = t + W;
    }
  }
};

}  // namespace
}  // namespace vlx
