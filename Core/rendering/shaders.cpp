#include "Core/rendering/shaders.h"

#include <cmath>

#include "Core/math/field_sampling.h"
#include "Core/rendering/render_math.h"
#include "Core/rendering/transfer_tables.h"
#include "Core/simulation/cpu_advection.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define VLX_SHADER_SSE 1
#endif

namespace vlx {
namespace {

// Neighbouring samples closer than this are shaded from the curves directly.
constexpr float kDirectLookupGap = 1e-4f;

// Table reads without the virtual call.
inline float table_at(const DiscreteFunction1D<float>& t, float x) { return t.value_at(x); }
inline Vec3f table_at(const DiscreteFunction1D<Vec3f>& t, float x) { return t.value_at(x); }

}  // namespace

namespace {

#if defined(VLX_SHADER_SSE)
// The weighted sums of the four rows b = 0..3 of one 4x4 layer (rows
// `stride` floats apart from `first`), one row per lane: for each lane
// ((wx0 r0 + wx1 r1) + wx2 r2) + wx3 r3, the products and sums in the order
// of the plain loop below, so the same values.
inline __m128 layer_lines(const float* first, size_t stride, const __m128 wx[4]) {
  __m128 r0 = _mm_loadu_ps(first);
  __m128 r1 = _mm_loadu_ps(first + stride);
  __m128 r2 = _mm_loadu_ps(first + 2 * stride);
  __m128 r3 = _mm_loadu_ps(first + 3 * stride);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r0: the first cell of each row, ...
  __m128 line = _mm_add_ps(_mm_mul_ps(wx[0], r0), _mm_mul_ps(wx[1], r1));
  line = _mm_add_ps(line, _mm_mul_ps(wx[2], r2));
  return _mm_add_ps(line, _mm_mul_ps(wx[3], r3));
}
#endif

// The 4x4x4 cells around p combined with the weights of each axis's
// fraction, where they all lie inside; else trilinear with the coordinates
// clamped to the grid. Along x, then y, then z, each sum from 0 in the order
// of the cells.
template <void (*Weights)(float, float[4])>
float sample_cubic(const FieldT<float>& grid, float x, float y, float z) {
  const int i = int(x), j = int(y), k = int(z);
  if (!(0 < i && i < grid.nx() - 2 && 0 < j && j < grid.ny() - 2 && 0 < k && k < grid.nz() - 2))
    return sample_clamped(grid, x, y, z);
  float wx[4], wy[4], wz[4];
  Weights(x - float(i), wx);
  Weights(y - float(j), wy);
  Weights(z - float(k), wz);
  const size_t stride = size_t(grid.stride()), slab = stride * size_t(grid.ny());
  const float* first = grid.row(j - 1, k - 1) + (i - 1);
#if defined(VLX_SHADER_SSE)
  // The rows of the four layers in lanes, then the layers in lanes: the
  // y-sums of the four layers at once.
  const __m128 vx[4] = {_mm_set1_ps(wx[0]), _mm_set1_ps(wx[1]), _mm_set1_ps(wx[2]), _mm_set1_ps(wx[3])};
  __m128 l0 = layer_lines(first, stride, vx);
  __m128 l1 = layer_lines(first + slab, stride, vx);
  __m128 l2 = layer_lines(first + 2 * slab, stride, vx);
  __m128 l3 = layer_lines(first + 3 * slab, stride, vx);
  _MM_TRANSPOSE4_PS(l0, l1, l2, l3);  // l0: row 0 of each layer, ...
  __m128 planes = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_set1_ps(wy[0]), l0));
  planes = _mm_add_ps(planes, _mm_mul_ps(_mm_set1_ps(wy[1]), l1));
  planes = _mm_add_ps(planes, _mm_mul_ps(_mm_set1_ps(wy[2]), l2));
  planes = _mm_add_ps(planes, _mm_mul_ps(_mm_set1_ps(wy[3]), l3));
  alignas(16) float plane[4];
  _mm_store_ps(plane, _mm_mul_ps(_mm_loadu_ps(wz), planes));
  float sum = 0.0f;
  for (int c = 0; c < 4; ++c) sum += plane[c];
  return sum;
#else
  float sum = 0.0f;
  for (int c = 0; c < 4; ++c) {
    float plane = 0.0f;
    for (int b = 0; b < 4; ++b) {
      const float* row = first + size_t(c) * slab + size_t(b) * stride;
      const float line = wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] + wx[3] * row[3];
      plane += wy[b] * line;
    }
    sum += wz[c] * plane;
  }
  return sum;
#endif
}

}  // namespace

float sample_cubic_bspline(const FieldT<float>& grid, float x, float y, float z) {
  return sample_cubic<bspline_weights>(grid, x, y, z);
}

float sample_catmull_rom(const FieldT<float>& grid, float x, float y, float z) {
  return sample_cubic<catmull_rom_weights>(grid, x, y, z);
}

float channel_value(const ChannelSampler& s, const Vec3d& p) {
  if (!s.grid) return 0.0f;
  const float x = float(p[0]), y = float(p[1]), z = float(p[2]);
  switch (s.interpolation) {
    case 0: return sample_trilinear(*s.grid, 0.0f, x, y, z);
    case 1: return sample_cubic_bspline(*s.grid, x, y, z);
    case 2: return sample_monotone_cubic(*s.grid, x, y, z);
    default: return 0.0f;
  }
}

void ShaderBase::tabulate() {
  RationalSpline& density_curve = has_secondary() ? secondary_curve : curve;
  tabulate_spline(density_curve, nullptr, density_table, kRenderTableSamplesPerUnit, kTableTolerance);
  tabulate_color_spline(curve, &color_ramp, color_table, kRenderTableSamplesPerUnit, kTableTolerance);
}

float ShaderBase::density_channel_value(const Vec3d& p) const {
  return has_secondary() ? channel_value(secondary_channel, p) : channel_value(primary_channel, p);
}

float ShaderBase::density_of(float value) const {
  return (has_secondary() ? secondary_curve.evaluate(value) : curve.evaluate(value)) * density_scale;
}

void ShaderBase::lookup(SampleRecord& record, const Vec3d& p, Vec3f& colour, float& density) const {
  const bool secondary = has_secondary();
  const float a = channel_value(primary_channel, p);
  const float c = secondary ? channel_value(secondary_channel, p) : a;
  const float e = table_at(density_table, c);
  const Vec3f K = table_at(color_table, a);
  SampleSlot& now = record.next();
  now.primary = a;
  now.density_value = c;
  now.density_integral = e;
  now.colour_integral = K;
  const SampleSlot& before = record.previous();
  const float b = before.primary, d = before.density_value;
  if (std::fmin(std::fabs(a - b), std::fabs(c - d)) < kDirectLookupGap) {
    const float t1 = curve.evaluate(a);
    colour = table_at(color_ramp, t1);
    density = (secondary ? secondary_curve.evaluate(c) : t1) * density_scale;
    return;
  }
  colour = (K - before.colour_integral) / (a - b);
  density = (e - before.density_integral) / (c - d) * density_scale;
}

float ShaderBase::lookup_density(SampleRecord& record, const Vec3d& p) const {
  const float c = density_channel_value(p);
  const float e = table_at(density_table, c);
  SampleSlot& now = record.next();
  now.density_value = c;
  now.density_integral = e;
  const SampleSlot& before = record.previous();
  const float d = before.density_value;
  if (std::fabs(c - d) < kDirectLookupGap) return density_of(c);
  return (e - before.density_integral) / (c - d) * density_scale;
}

void ShaderBase::sample_point(const Vec3d& p, Vec3f& colour, float& extinction) const {
  const float t1 = curve.evaluate(channel_value(primary_channel, p));
  const float t2 = has_secondary() ? secondary_curve.evaluate(channel_value(secondary_channel, p)) : t1;
  extinction = t2 * density_scale;
  colour = table_at(color_ramp, t1);
}

}  // namespace vlx
