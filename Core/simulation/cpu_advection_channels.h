#pragma once
// Several grids of one shape advected through one pass (the channels that
// share the departure points of the cell centres): each tile's points are
// traced or read once, analysed once for the cubic fits, and every grid is
// sampled at them. Every grid gets exactly what its own pass gives it
// (advect_pass, maccormack_pass); the fits themselves stay per grid, since
// monotone cubic depends on the data.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Core/simulation/cpu_advection_cubic.h"
#include "Core/simulation/cpu_advection_loops.h"

namespace vlx {

// The grids of a multi-grid pass: grids[c] for c < count, with their zeros
// for the cubic sampler (zeros null, or null for a grid: none).
struct GridSet {
  const GridView* grids;
  int count;
  const CubicZeros* const* zeros = nullptr;
};

// The zeros of every grid of a set that the passes sample with S (as
// sampled_zeros).
template <class S>
struct sampled_set_zeros {
  std::vector<CubicZeros> zeros;
  std::vector<const CubicZeros*> ptrs;
  explicit sampled_set_zeros(const std::vector<GridView>& grids) {
    if constexpr (std::is_same_v<S, CubicRowsSampler>) {
      zeros.resize(grids.size());
      for (size_t c = 0; c < grids.size(); ++c) {
        find_cubic_zeros(grids[c], zeros[c]);
        ptrs.push_back(&zeros[c]);
      }
    }
  }
  const CubicZeros* const* data() const { return ptrs.empty() ? nullptr : ptrs.data(); }
};

// A block of tiles (as sample_block) sampled in every grid of the set: row
// m of grid c into out[c] + m * out_pitch, as sample_block<S> gives it for
// grid c.
template <class S>
inline void sample_blocks(const GridSet& set, const PointRows& p, int rows, int n, float* const* out,
                          size_t out_pitch) {
  if constexpr (std::is_same_v<S, CubicRowsSampler>) {
    sample_monotone_cubic_block(set.grids, set.count, CubicBlock{p.x, p.y, p.z, int(p.pitch), rows, n}, out,
                                out_pitch, set.zeros);
  } else {
    for (int c = 0; c < set.count; ++c) sample_block<S>(set.grids[c], p, rows, n, out[c], out_pitch);
  }
}

// advect_pass for every pair dst[c], src[c] (all of one shape) at once; the
// departure points go to `store` as there.
template <class Sampler, class Source>
void advect_pass_fields(FieldT<float>* const* dst, const FieldT<float>* const* src, int count, const Source& source,
                        const CacheRows* store = nullptr) {
  using S = typename cpu_sampler<Sampler>::type;
  constexpr int R = rows_at_once<S>;
  constexpr int W = kAdvectionTile;
  if (count <= 0) return;
  const int nx = dst[0]->nx(), ny = dst[0]->ny(), nz = dst[0]->nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  std::vector<GridView> views(static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) views[size_t(c)] = grid_view(*src[c]);
  const sampled_set_zeros<S> zeros(views);
  const GridSet set{views.data(), count, zeros.data()};
  const size_t pitch = size_t(dst[0]->stride());
  const RowBlocks blocks(ny, nz, R);
  parallel_for_dynamic(0, blocks.count(), blocks.grain(long(nx - 2) * count), [&](long qb, long qe) {
    constexpr int T = R * W;  // a block's samples
    float x[T], y[T], z[T];
    std::vector<float*> out(static_cast<size_t>(count));
    for (long item = qb; item < qe; ++item) {
      const int k = blocks.slice(item), j0 = blocks.row(item), rows = blocks.rows(item);
      for (int i0 = 1; i0 < nx - 1; i0 += W) {
        const int n = std::min(W, nx - 1 - i0);
        const PointRows p = block_points(source, j0, rows, k, i0, n, x, y, z, store);
        for (int c = 0; c < count; ++c) out[size_t(c)] = dst[c]->row(j0, k) + i0;
        sample_blocks<S>(set, p, rows, n, out.data(), pitch);
      }
    }
  });
}

// maccormack_pass for every triple dst[c], src[c], fwd[c] (all of one
// shape) at once, for sources that give whole tiles of points.
template <class Sampler, class PSource, class QSource>
void maccormack_pass_fields(FieldT<float>* const* dst, const FieldT<float>* const* src,
                            const FieldT<float>* const* fwd, int count, const PSource& ps, const QSource& qs) {
  static_assert(tile_rows<PSource>::value && tile_rows<QSource>::value, "both sources give whole tiles");
  using S = typename cpu_sampler<Sampler>::type;
  static_assert(std::is_same_v<S, LinearSampler> || std::is_same_v<S, CubicRowsSampler>,
                "fwd is sampled at every Q of a tile");
  constexpr int R = rows_at_once<S>;
  constexpr int W = kAdvectionTile;
  if (count <= 0) return;
  const int nx = dst[0]->nx(), ny = dst[0]->ny(), nz = dst[0]->nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  std::vector<GridView> sv(static_cast<size_t>(count)), fv(static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) {
    sv[size_t(c)] = grid_view(*src[c]);
    fv[size_t(c)] = grid_view(*fwd[c]);
  }
  const sampled_set_zeros<S> zeros(fv);
  const GridSet fset{fv.data(), count, zeros.data()};
  const RowBlocks blocks(ny, nz, R);
  parallel_for_dynamic(0, blocks.count(), blocks.grain(long(nx - 2) * count), [&](long qb, long qe) {
    constexpr int T = R * W;  // a block's samples
    float px[T], py[T], pz[T];
    float qx[T], qy[T], qz[T];
    // Grid c's values at Q: row m of the block at back + (c R + m) W.
    std::vector<float> back(size_t(count) * T);
    std::vector<float*> bp(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) bp[size_t(c)] = back.data() + size_t(c) * T;
    for (long item = qb; item < qe; ++item) {
      const int k = blocks.slice(item), j0 = blocks.row(item), rows = blocks.rows(item);
      for (int i0 = 1; i0 < nx - 1; i0 += W) {
        const int n = std::min(W, nx - 1 - i0);
        PointRows p, q;
        block_point_pairs(ps, qs, j0, rows, k, i0, n, px, py, pz, qx, qy, qz, p, q);
        // Every Q of the tile in every fwd (the limiter keeps fwd wherever
        // a point leaves the band, whatever was sampled there).
        sample_blocks<S>(fset, q, rows, n, bp.data(), W);
        for (int c = 0; c < count; ++c)
          for (int m = 0; m < rows; ++m) {
            const int j = j0 + m;
            const size_t a = p.row(m), b = q.row(m);
            maccormack_limited_tile(sv[size_t(c)], fv[size_t(c)], fwd[c]->row(j, k) + i0, src[c]->row(j, k) + i0,
                                    p.x + a, p.y + a, p.z + a, q.x + b, q.y + b, q.z + b, bp[size_t(c)] + m * W, n,
                                    dst[c]->row(j, k) + i0);
          }
      }
    }
  });
}

}  // namespace vlx
