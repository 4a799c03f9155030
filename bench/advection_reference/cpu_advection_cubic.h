#pragma once
// Monotone cubic sampling of tiles of points on the CPU, in the widest
// vector instructions the processor offers (chosen once at run time, and
// capped from the environment; the build itself stays portable). Every lane
// runs the fits of sample_monotone_cubic in the same order, so every result
// equals the per-sample code of the device kernels bit for bit, at every
// width.
#include <cstddef>
#include <vector>

#include "bench/advection_reference/advection_kernels.h"

namespace vlx::advection_reference {

// Vector widths of the CPU loops, narrowest first.
enum class VectorIsa : int { sse = 0, avx2 = 1, avx512 = 2 };

// The widest one this processor (and its operating system) runs.
VectorIsa processor_vector_isa();
// The width the CPU loops use: the processor's widest, or a narrower one
// named by the environment variable kVectorWidthVariable ("sse", "avx2" or
// "avx512"; read once per process). Every width gives the same values, so
// the cap changes only the speed (benchmarks compare widths with it).
VectorIsa cpu_vector_isa();
inline constexpr const char* kVectorWidthVariable = "VLX_VECTOR_WIDTH";
// The width of a processor whose widest is `widest` under the setting (a
// name as above, or null or empty for none): the narrower of the two. An
// unknown name sets no cap and `known` (when given) becomes false.
VectorIsa capped_vector_isa(VectorIsa widest, const char* setting, bool* known = nullptr);
// Its name ("sse", "avx2", "avx512").
const char* vector_isa_name(VectorIsa isa);

// out[t] = sample_monotone_cubic(g, x[t], y[t], z[t]) for t < n, n at most
// kCubicTileMax; the first form with the processor's widest instructions,
// the second with the given ones (which the processor must run).
inline constexpr int kCubicTileMax = 128;
void sample_monotone_cubic_tile(const GridView& g, const float* x, const float* y, const float* z, int n,
                                float* out);
void sample_monotone_cubic_tile(VectorIsa isa, const GridView& g, const float* x, const float* y, const float* z,
                                int n, float* out);

// Where a grid holds values other than +0, for the cubic samplers. A point
// on the cubic path whose inner cell (the 2 x 2 x 2 samples I .. I+1, J ..
// J+1, K .. K+1 that the fits interpolate between) holds +0 alone takes +0,
// the value its fits give: the secant of every fit that reads the cell is
// +0, so its slopes and its cubic are +0 whatever the outer samples hold
// (NaNs and infinities included), and so on through the y- and z-fits. Per
// grid row (j, k): the columns lo .. hi that hold the values other than +0
// (a -0 counts) of the rows j .. j+1 of the slices k .. k+1 (lo > hi: none).
struct CubicZeros {
  std::vector<int> lo, hi;
  int ny = 0;
  // Some inner cell can hold +0 alone (else nothing is worth testing).
  bool useful = false;
};
// The grid's zeros (in parallel over its slices).
void find_cubic_zeros(const GridView& g, CubicZeros& zeros);
// The inner cell of the cubic path's point with I, J, K (each truncated)
// holds +0 alone.
inline bool zero_cell(const CubicZeros& z, int I, int J, int K) {
  const size_t r = size_t(J) + size_t(z.ny) * size_t(K);
  return I + 1 < z.lo[r] || I > z.hi[r];
}
// The same in plain arrays, as the wide kernels read them (lo null: no map).
struct CubicZeroView {
  const int* lo = nullptr;
  const int* hi = nullptr;
  int ny = 0;
};

// Points on the cubic path, laid out for the wide kernels: the element
// index of each point's first support sample (I-1, J-1, K-1) and its three
// fractions. `count` is a multiple of 4 (the tile pads with repeats).
struct CubicSupports {
  const size_t* base;
  const float* tx;
  const float* ty;
  const float* tz;
  int count;
};

// The wide kernels (one translation unit each, built for its instruction
// set): out[s] is the tricubic value of point s. `sy` and `sz` are the
// element steps of a row and of a slice.
void cubic_supports_avx2(const float* data, size_t sy, size_t sz, const CubicSupports& points, float* out);
void cubic_supports_avx512(const float* data, size_t sy, size_t sz, const CubicSupports& points, float* out);

// The points of a tile sorted for the wide kernels: those with a whole
// support (count of them, their supports and their places in the tile, in
// tile order, padded to a multiple of 4 with repeats of the last) and the
// places of the others (rest), which take the trilinear path. The arrays
// have room for a whole vector past the tile.
struct CubicTilePoints {
  static constexpr int kRoom = kCubicTileMax + 16;
  alignas(64) size_t base[kRoom];
  alignas(64) float tx[kRoom];
  alignas(64) float ty[kRoom];
  alignas(64) float tz[kRoom];
  alignas(64) int at[kRoom];
  alignas(64) int rest[kRoom];
  // Each point's column I and row J + ny K (for the zero test).
  alignas(64) int col[kRoom];
  alignas(64) int row[kRoom];
  int count = 0;   // points with a whole support
  int padded = 0;  // count rounded up to a multiple of 4
  int rests = 0;
  bool in_order = false;  // at[s] == s for every s < count
  CubicSupports supports() const { return CubicSupports{base, tx, ty, tz, padded}; }
  // Sets the counts of a sorted tile and pads its supports.
  void finish(int points_with_support, int points_without);
};

// Sorts n points of a tile of g for the wide kernels: the places
// places[0..n) (all increasing), or the first n where places is null.
void prepare_cubic_points(const GridView& g, const float* x, const float* y, const float* z, const int* places,
                          int n, CubicTilePoints& points);

// A block of tiles of points in neighbouring rows of the grid being
// advected: rows (1 to kCubicBlockRows) tiles of n points each (n at most
// kCubicTileMax), that of row m at x + m * pitch (and y, z).
inline constexpr int kCubicBlockRows = 8;
struct CubicBlock {
  const float* x;
  const float* y;
  const float* z;
  int pitch;
  int rows;
  int n;
};

// The block in 256-bit vectors, a lane per point: each group of eight
// neighbouring points of a row whose supports are whole and lie side by side
// in memory (the usual case in a smooth flow) is fitted straight from row
// loads, and where the groups of one place in neighbouring rows (up to
// kCubicBlockRows) read supports stacked one grid row apart, the pieces of the
// grid rows they share are made once.
// Row m of grid c (all of grids[0]'s shape) goes to out[c] + m * out_pitch;
// the places of the points not fitted in row m to others + m *
// kCubicTileMax (increasing), their number to counts[m] (the caller samples
// them).
// A grid whose zeros are given (zeros[c].lo not null) takes +0 for the
// groups whose inner cells hold +0 alone.
void cubic_block_avx2(const GridView* grids, const CubicZeroView* zeros, int count, const CubicBlock& block,
                      float* const* out, size_t out_pitch, int* others, int* counts);

// The tile of points sampled in several grids of one shape (channels that
// share the departure points): out[c][t] = sample_monotone_cubic(grids[c],
// x[t], y[t], z[t]), each the value the one-grid form gives. The points are
// sorted once for all grids.
void sample_monotone_cubic_tile(const GridView* grids, int count, const float* x, const float* y, const float* z,
                                int n, float* const* out);
void sample_monotone_cubic_tile(VectorIsa isa, const GridView* grids, int count, const float* x, const float* y,
                                const float* z, int n, float* const* out);
// A block of tiles in several grids of one shape: row m of grid c into
// out[c] + m * out_pitch, each value the one-grid, one-tile form gives.
// zeros (null, or null for a grid) are the grids' zeros (find_cubic_zeros),
// which spare the fits of inner cells of +0.
void sample_monotone_cubic_block(const GridView* grids, int count, const CubicBlock& block, float* const* out,
                                 size_t out_pitch, const CubicZeros* const* zeros = nullptr);
void sample_monotone_cubic_block(VectorIsa isa, const GridView* grids, int count, const CubicBlock& block,
                                 float* const* out, size_t out_pitch, const CubicZeros* const* zeros = nullptr);

}  // namespace vlx::advection_reference
