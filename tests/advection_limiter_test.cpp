// The MacCormack limiter of whole row tiles at every vector width the
// processor runs, held bit for bit against the per-sample code that the
// device kernels run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Core/math/field.h"
#include "Core/simulation/advection_kernels.h"
#include "Core/simulation/cpu_advection_limiter.h"
#include "Core/simulation/cpu_advection_loops.h"
#include "support/vector_widths.h"

using namespace vlx;
using test_support::bits;
using test_support::runnable_widths;

namespace {

int width(VectorIsa isa) { return isa == VectorIsa::avx512 ? 16 : isa == VectorIsa::avx2 ? 8 : 4; }

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One tile's inputs: the points P and Q, the forward and source values and
// fwd sampled at Q.
struct Tile {
  std::vector<float> px, py, pz, qx, qy, qz, fv, c, back;
  explicit Tile(int n) : px(n), py(n), pz(n), qx(n), qy(n), qz(n), fv(n), c(n), back(n) {}
};

// The value of sample t as the device kernels give it.
float per_sample(const GridView& src, const GridView& fwd, const Tile& s, int t) {
  return departure_in_band(fwd, s.px[t], s.py[t], s.pz[t]) && departure_in_band(fwd, s.qx[t], s.qy[t], s.qz[t])
             ? maccormack_limited(src, s.fv[t], s.c[t], s.px[t], s.py[t], s.pz[t], s.back[t])
             : s.fv[t];
}

}  // namespace

// Points whose cells lie near each other (one apart here and there along
// each axis), follow each other along one row, lie anywhere (beyond the
// band and the grid too, NaN among them) or lie in the grid's last row and
// slices, where the near rows would leave it; corrected values inside and
// outside the corners' range, at its ends, NaN, with NaN and signed-zero
// corners. Tiles of exactly one vector, and longer ones whose last vector
// overlaps the one before.
TEST(AdvectionLimiterTile, EveryVectorWidthMatchesPerSampleCode) {
  const int nx = 40, ny = 7, nz = 6;
  FieldT<float> src(nx, ny, nz), fwd(nx, ny, nz);
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) src(i, j, k) = unit(gen);
  src(9, 2, 2) = kNaN;
  src(12, 3, 2) = -0.0f;
  src(13, 3, 2) = 0.0f;
  const GridView s = grid_view(src), f = grid_view(fwd);

  std::uniform_real_distribution<float> frac(0.0f, 1.0f);
  std::bernoulli_distribution coin(0.5);
  using Place = std::function<void(int t, float& x, float& y, float& z)>;
  struct Case {
    const char* name;
    Place place;
  };
  const Case cases[] = {
      {"near cells", [&](int t, float& x, float& y, float& z) {
         x = 3.0f + float(t) + (coin(gen) ? 1.0f : 0.0f) + 0.9f * frac(gen);
         y = 2.0f + (coin(gen) ? 1.0f : 0.0f) + 0.9f * frac(gen);
         z = 1.0f + (coin(gen) ? 1.0f : 0.0f) + 0.9f * frac(gen);
       }},
      {"one row", [&](int t, float& x, float& y, float& z) {
         x = 2.5f + float(t);
         y = 2.25f;
         z = 3.75f;
       }},
      {"anywhere", [&](int, float& x, float& y, float& z) {
         x = -2.0f + float(nx + 3) * frac(gen);
         y = -2.0f + float(ny + 3) * frac(gen);
         z = -2.0f + float(nz + 3) * frac(gen);
         if (frac(gen) < 0.05f) x = kNaN;
       }},
      {"last rows", [&](int t, float& x, float& y, float& z) {
         x = float(nx - 18) + float(t % 16) + 0.5f * frac(gen);
         y = float(ny - 2);
         z = float(nz - 2) - (coin(gen) ? 0.0f : 0.6f * frac(gen));
       }},
  };
  for (VectorIsa isa : runnable_widths()) {
    if (isa == VectorIsa::sse) continue;
    SCOPED_TRACE(vector_isa_name(isa));
    for (const Case& c : cases)
      for (int n : {width(isa), 37}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " samples");
        Tile tile(n);
        for (int t = 0; t < n; ++t) {
          c.place(t, tile.px[t], tile.py[t], tile.pz[t]);
          // Q near P (below it: inside the band where P is well inside),
          // and a correction of up to 1.5 either way.
          tile.qx[t] = tile.px[t] - 0.4f * frac(gen);
          tile.qy[t] = tile.py[t] - 0.4f * frac(gen);
          tile.qz[t] = tile.pz[t] - 0.4f * frac(gen);
          tile.fv[t] = unit(gen);
          tile.c[t] = unit(gen);
          tile.back[t] = tile.c[t] + 3.0f * unit(gen);
        }
        tile.back[1] = kNaN;
        // r = (back - c) * (-0.5) + f exactly at a corner's value.
        tile.c[2] = 0.0f;
        tile.back[2] = 0.0f;
        tile.fv[2] = src(adv_base(tile.px[2], nx - 2), adv_base(tile.py[2], ny - 2), adv_base(tile.pz[2], nz - 2));
        std::vector<float> out(size_t(n), 7.0f);
        ASSERT_TRUE(maccormack_limited_wide(isa, s, f, tile.fv.data(), tile.c.data(), tile.px.data(), tile.py.data(),
                                            tile.pz.data(), tile.qx.data(), tile.qy.data(), tile.qz.data(),
                                            tile.back.data(), n, out.data()));
        int corrected = 0;
        for (int t = 0; t < n; ++t) {
          const float want = per_sample(s, f, tile, t);
          EXPECT_EQ(bits(out[t]), bits(want)) << "sample " << t << ": " << out[t] << " against " << want;
          corrected += bits(want) != bits(tile.fv[t]);
        }
        // The tiles reach the correction, not only the forward values.
        if (std::string(c.name) != "anywhere") {
          EXPECT_GT(corrected, 0);
        }
      }
  }
}

// The wide kernels decline SSE, tiles narrower than a vector and grids too
// small along an axis, writing nothing; the tile loop then gives the
// per-sample values.
TEST(AdvectionLimiterTile, WideKernelsDeclineTilesTheyCannotRun) {
  FieldT<float> src(40, 6, 5), flat(40, 6, 2);
  const GridView s = grid_view(src), f = grid_view(flat);
  Tile tile(38);
  for (int t = 0; t < 38; ++t) {
    tile.px[t] = tile.qx[t] = 1.5f + float(t);
    tile.py[t] = tile.qy[t] = tile.pz[t] = tile.qz[t] = 1.5f;
    tile.fv[t] = 1.0f;
  }
  std::vector<float> out(38, 7.0f);
  auto wide = [&](VectorIsa isa, const GridView& g, int n) {
    return maccormack_limited_wide(isa, g, g, tile.fv.data(), tile.c.data(), tile.px.data(), tile.py.data(),
                                   tile.pz.data(), tile.qx.data(), tile.qy.data(), tile.qz.data(), tile.back.data(), n,
                                   out.data());
  };
  EXPECT_FALSE(wide(VectorIsa::sse, s, 38));
  for (VectorIsa isa : runnable_widths()) {
    if (isa == VectorIsa::sse) continue;
    SCOPED_TRACE(vector_isa_name(isa));
    EXPECT_FALSE(wide(isa, s, width(isa) - 1));
    EXPECT_FALSE(wide(isa, f, 38));
  }
  for (float v : out) EXPECT_EQ(v, 7.0f);
  maccormack_limited_tile(f, f, tile.fv.data(), tile.c.data(), tile.px.data(), tile.py.data(), tile.pz.data(),
                          tile.qx.data(), tile.qy.data(), tile.qz.data(), tile.back.data(), 38, out.data());
  for (int t = 0; t < 38; ++t) EXPECT_EQ(bits(out[t]), bits(per_sample(f, f, tile, t))) << "sample " << t;
}
