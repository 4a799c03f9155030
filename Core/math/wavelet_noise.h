#pragma once
#include <boost/random/mersenne_twister.hpp>

#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

class MField;

// One-dimensional wavelet filters. downsample reads n values of `in` at the
// given stride and writes (n + 1) / 2 values to `out` contiguously; upsample
// reads the (n + 1) / 2 coarse values of `in` contiguously and writes n values
// to `out` at the given stride. Indices wrap (periodic, n a power of two) or
// clamp at the ends.
void wavelet_downsample(bool periodic, const float* in, float* out, int n, int stride);
void wavelet_upsample(bool periodic, const float* in, float* out, int n, int stride);

// Replaces field by its high-frequency band (field minus its coarser
// approximation); scratch is resized to field's dimensions and receives the
// removed coarse part.
void high_pass_wavelet(FieldT<float>& field, FieldT<float>& scratch, bool periodic);

// Band-limited noise on a periodic tile, animated by blending the tiles of
// two consecutive whole time units. Not locked: evaluations may run
// concurrently, but not during set_time, init_tile or generate_tile.
class WaveletNoise {
 public:
  WaveletNoise();

  // Stores `uniform` and generates the current tile at the stored size.
  void init_tile(bool three_d, bool uniform);
  // Makes the current tile for time t (reference time s for jumps).
  void set_time(float s, float t);
  // Fills a tile of edge |size| (at least 4, raised to a power of two).
  void generate_tile(FieldT<float>& tile, int size, bool three_d, bool uniform);

  // Value (selector 0) or one derivative (1 x, 2 y, 3 z; the derivative with
  // respect to the weights' parameter, i.e. minus the spatial derivative) at
  // a point in tile index units.
  float evaluate(int selector, float x, float y, float z) const;
  // 2-D form on the first slice (selector 0 to 2).
  float evaluate(int selector, float x, float y) const;
  // (evaluate(1,..), evaluate(2,..), evaluate(3,..)) in one sweep.
  VectorT<float, 3> gradient(float x, float y, float z) const;

  // grid(x,y,z) += amplitude * evaluate(0, (x+o.x)*scale, (y+o.y)*scale, (z+o.z)*scale).
  void noise_field(FieldT<float>& grid, const VectorT<float, 3>& offset, float scale, float amplitude) const;
  // Octaves (scale doubling, amplitude times gain, a fractional last octave),
  // on the calling thread's device.
  void noise_field(MField& grid, bool clear, float scale, float amplitude, float octaves, float gain,
                   const VectorT<float, 3>& offset) const;

  const FieldT<float>& tile() const { return tile_; }
  const FieldT<float>& first_tile() const { return first_; }
  const FieldT<float>& second_tile() const { return second_; }
  int time_index() const { return time_index_; }

  // Tile edge n (a power of two, at least 4) and the kind of samples.
  int size = 64;
  bool uniform = false;

 private:
  void fill_samples(FieldT<float>& tile, bool uniform_samples);

  boost::random::mt19937 generator_;
  FieldT<float> first_;
  FieldT<float> second_;
  FieldT<float> tile_;
  int time_index_ = -2;
};

}  // namespace vlx
