#pragma once
// Smoke and fire shaders: one or two channels, their transfer curves, a
// colour ramp and the running-integral tables of pre-integrated lookup.
#include <memory>

#include "Core/math/function1d.h"
#include "Core/math/rational_spline.h"
#include "Core/math/vector.h"
#include "Core/rendering/channel_sampler.h"
#include "Core/rendering/render_math.h"

namespace vlx {

class VolumeIllumination;

// What a shader keeps of one sample along a ray: the sampled channel values
// and their table integrals, from which the next sample integrates.
struct SampleSlot {
  float primary = 0.0f;
  float density_value = 0.0f;
  float density_integral = 0.0f;
  Vec3f colour_integral{{0, 0, 0}};
};

// The previous sample of a ray and the slot that receives the next one.
struct SampleRecord {
  SampleSlot slots[2];
  int previous_index = 0;

  const SampleSlot& previous() const { return slots[previous_index]; }
  SampleSlot& next() { return slots[previous_index ^ 1]; }
  // The sample just taken becomes the previous one.
  void exchange() { previous_index ^= 1; }
  // The start of a ray: it integrates from value 0.
  void reset_previous() { slots[previous_index] = SampleSlot(); }
};

// The two cubic reads of a grid: the smoothing uniform B-spline and the
// interpolating Catmull-Rom.
enum class CubicKind { BSpline, CatmullRom };

template <CubicKind Kind, class V>
VLX_HD inline void cubic_weights(V t, V w[4]) {
  if constexpr (Kind == CubicKind::BSpline)
    bspline_weights(t, w);
  else
    catmull_rom_weights(t, w);
}

// A cubic read at one point of the grids of one shape (dims and row
// stride): the 4x4x4 cells around the point and their weights, found once
// and applied to each grid read there; where the cells do not all lie
// inside, the read is trilinear with the coordinates clamped to the grid.
// Along x, then y, then z, each sum from 0 in the order of the cells.
template <CubicKind Kind>
struct CubicStencil {
  // Nothing yet: assign a stencil made for a shape and a point first.
  CubicStencil() = default;
  CubicStencil(const FieldT<float>& shape, float x, float y, float z);
  // Whether a grid has the shape the stencil was made for.
  bool fits(const FieldT<float>& g) const {
    return g.nx() == nx && g.ny() == ny && g.nz() == nz && g.stride() == stride;
  }
  // The read of a grid of that shape.
  float read(const FieldT<float>& grid) const;

  float x, y, z;
  int nx, ny, nz, stride;
  bool inside;
  size_t first;  // the cell (i - 1, j - 1, k - 1)
#if defined(VLX_RENDER_SSE)
  __m128 wx[4], wy[4];  // each weight in every lane
  __m128 wz;            // the four weights along z
#else
  float wx[4], wy[4], wz[4];
#endif
};

// Channel reads at points of a ray: the cubic B-spline reads of grids of
// one shape at one point share their cells and weights.
class ChannelReader {
 public:
  // The channel's value at p, as channel_value gives it.
  float value(const ChannelSampler& sampler, const Vec3d& p);

 private:
  Vec3d point_{{0, 0, 0}};
  bool held_ = false;  // stencil_ holds the reads at point_
  CubicStencil<CubicKind::BSpline> stencil_;
};

class ShaderBase {
 public:
  virtual ~ShaderBase() = default;

  // Rebuilds both tables (density from the secondary curve when the
  // secondary channel has data, else from the curve; colour from the curve
  // through the colour ramp) at the render's resolution.
  void tabulate();

  // Colour and density at voxel-space point p, averaged pre-integrated over
  // the segment from the record's previous sample; stores this sample.
  void lookup(SampleRecord& record, const Vec3d& p, Vec3f& colour, float& density) const;
  // The same with the channels read through a reader.
  void lookup(SampleRecord& record, ChannelReader& reader, const Vec3d& p, Vec3f& colour, float& density) const;
  // The density alone, likewise.
  float lookup_density(SampleRecord& record, const Vec3d& p) const;
  // Colour and extinction at p from the curves directly, without a record.
  void sample_point(const Vec3d& p, Vec3f& colour, float& extinction) const;

  // Whether the secondary channel holds data (bound samplers with data have
  // a CPU grid).
  bool has_secondary() const { return secondary_channel.grid != nullptr; }
  // The channel value that drives the density at p.
  float density_channel_value(const Vec3d& p) const;
  // The density curve's value at a density-channel value, times the scale.
  float density_of(float value) const;

  DiscreteFunction1D<float> density_table;
  DiscreteFunction1D<Vec3f> color_table;
  ChannelSampler primary_channel;
  ChannelSampler secondary_channel;
  RationalSpline curve;
  RationalSpline secondary_curve;
  DiscreteFunction1D<Vec3f> color_ramp;
  float density_scale = 1.0f;
};

class SmokeShader : public ShaderBase {
 public:
  // When set, lights the smoke colour of every sample.
  std::shared_ptr<VolumeIllumination> illumination;
};

class FireShader : public ShaderBase {
 public:
  // Smoke is scaled by clamp(1 - fire density * smoke_consumption, 0, 1).
  float smoke_consumption = 1.0f;
};

// A channel's value at voxel-space point p by the sampler's interpolation
// (0 without a grid or for an unknown mode).
float channel_value(const ChannelSampler& sampler, const Vec3d& p);

// Cubic B-spline read of a grid (smoothing, not interpolating) over the
// 4x4x4 cells around p where they all lie inside, else trilinear with the
// coordinates clamped to the grid.
float sample_cubic_bspline(const FieldT<float>& grid, float x, float y, float z);
// The interpolating cubic (Catmull-Rom) read over the same cells: it
// passes through the cell values, and falls back to the same trilinear
// read.
float sample_catmull_rom(const FieldT<float>& grid, float x, float y, float z);

}  // namespace vlx
