#pragma once
// Several grids of one shape advected through one pass (the channels that
// share the departure points of the cell centres): each tile's points are
// traced or read once, sorted once for the cubic fits, and every grid is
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

// The grids of a multi-grid pass: grids[c] for c < count.
struct GridSet {
  const GridView* grids;
  int count;
};

// A tile sampled in every grid of the set: out[c][t] as sample_tile<S>
// gives it for grid c.
template <class S>
inline void sample_tiles(const GridSet& set, const float* x, const float* y, const float* z, int n,
                         float* const* out) {
  if constexpr (std::is_same_v<S, CubicRowsSampler>) {
    sample_monotone_cubic_tile(set.grids, set.count, x, y, z, n, out);
  } else {
    for (int c = 0; c < set.count; ++c) sample_tile<S>(set.grids[c], x, y, z, n, out[c]);
  }
}

// advect_pass for every pair dst[c], src[c] (all of one shape) at once; the
// departure points go to `store` as there.
template <class Sampler, class Source>
void advect_pass_fields(FieldT<float>* const* dst, const FieldT<float>* const* src, int count, const Source& source,
                        const CacheRows* store = nullptr) {
  using S = typename cpu_sampler<Sampler>::type;
  if (count <= 0) return;
  const int nx = dst[0]->nx(), ny = dst[0]->ny(), nz = dst[0]->nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  std::vector<GridView> views(static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) views[size_t(c)] = grid_view(*src[c]);
  const GridSet set{views.data(), count};
  parallel_for_dynamic(1, nz - 1, slice_grain(long(nx - 2) * (ny - 2) * count), [&](long kb, long ke) {
    float x[kAdvectionTile], y[kAdvectionTile], z[kAdvectionTile];
    std::vector<float*> out(static_cast<size_t>(count));
    for (int k = int(kb); k < int(ke); ++k)
      for (int j = 1; j < ny - 1; ++j)
        for (int i0 = 1; i0 < nx - 1; i0 += kAdvectionTile) {
          const int n = std::min(kAdvectionTile, nx - 1 - i0);
          source_rows(source, j, k, i0, n, x, y, z);
          if (store) store->store(i0, j, k, n, x, y, z);
          for (int c = 0; c < count; ++c) out[size_t(c)] = dst[c]->row(j, k) + i0;
          sample_tiles<S>(set, x, y, z, n, out.data());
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
  if (count <= 0) return;
  const int nx = dst[0]->nx(), ny = dst[0]->ny(), nz = dst[0]->nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  std::vector<GridView> sv(static_cast<size_t>(count)), fv(static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) {
    sv[size_t(c)] = grid_view(*src[c]);
    fv[size_t(c)] = grid_view(*fwd[c]);
  }
  const GridSet fset{fv.data(), count};
  parallel_for_dynamic(1, nz - 1, slice_grain(long(nx - 2) * (ny - 2) * count), [&](long kb, long ke) {
    float px[kAdvectionTile], py[kAdvectionTile], pz[kAdvectionTile];
    float qx[kAdvectionTile], qy[kAdvectionTile], qz[kAdvectionTile];
    std::vector<float> back(size_t(count) * kAdvectionTile);
    std::vector<float*> bp(static_cast<size_t>(count));
    for (int c = 0; c < count; ++c) bp[size_t(c)] = back.data() + size_t(c) * kAdvectionTile;
    for (int k = int(kb); k < int(ke); ++k)
      for (int j = 1; j < ny - 1; ++j)
        for (int i0 = 1; i0 < nx - 1; i0 += kAdvectionTile) {
          const int n = std::min(kAdvectionTile, nx - 1 - i0);
          source_rows_pair(ps, qs, j, k, i0, n, px, py, pz, qx, qy, qz);
          // Every Q of the tile in every fwd (the limiter keeps fwd wherever
          // a point leaves the band, whatever was sampled there).
          if constexpr (std::is_same_v<S, LinearSampler>) {
            for (int c = 0; c < count; ++c) trilinear_tile<true>(fv[size_t(c)], qx, qy, qz, n, bp[size_t(c)]);
          } else {
            sample_tiles<S>(fset, qx, qy, qz, n, bp.data());
          }
          for (int c = 0; c < count; ++c)
            maccormack_limited_tile(sv[size_t(c)], fv[size_t(c)], fwd[c]->row(j, k) + i0, src[c]->row(j, k) + i0,
                                    px, py, pz, qx, qy, qz, bp[size_t(c)], n, dst[c]->row(j, k) + i0);
        }
  });
}

}  // namespace vlx
