/*
 * Turns channel values at points along a ray into colour and density by differencing
 * running-integral tables between consecutive samples. The tables come from tabulate, which has to
 * run before a lookup and again whenever the curves, the ramp or the presence of the secondary
 * grid change. A lookup writes the new sample into the record's free slot and reads the other
 * slot, but does not swap them: the caller calls exchange before the next sample. The cubic reads
 * first build a stencil of cells and weights for a point and then apply it to a grid, so grids of
 * one shape can share it.
 */
#include "Core/rendering/shaders.h"

#include <cmath>

#include "Core/math/field_sampling.h"
#include "Core/rendering/render_math.h"
#include "Core/rendering/transfer_tables.h"
#include "Core/simulation/cpu_advection.h"


namespace vlx {
namespace {

// Neighbouring samples closer than this are shaded from the curves directly.
constexpr float kDirectLookupGap = 1e-4f;

// Table reads without the virtual call.
inline float table_at(const DiscreteFunction1D<float>& t, float x) { return t.value_at(x); }
inline Vec3f table_at(const DiscreteFunction1D<Vec3f>& t, float x) { return t.value_at(x); }

}  // namespace

namespace {

#if defined(VLX_RENDER_SSE)
// The weighted sums of the four rows b = 0..3 of one 4x4 layer (rows
// `stride` floats apart from `first`), one row per lane: for each lane
// ((wx0 r0 + wx1 r1) + wx2 r2) + wx3 r3, the products and sums in the order
// of the plain loop, so the same values.
inline __m128 layer_lines(const float* first, size_t stride, const __m128 wx[4]) {
  // Unaligned loads, because the block may start at any cell of a row.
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

}  // namespace

// Truncation gives the cell only for coordinates from 0 up; anything between -1 and 1 becomes 0,
// which the test below rejects.
template <CubicKind Kind>
CubicStencil<Kind>::CubicStencil(const FieldT<float>& grid, float x_, float y_, float z_)
    : x(x_), y(y_), z(z_), nx(grid.nx()), ny(grid.ny()), nz(grid.nz()), stride(grid.stride()) {
  const int i = int(x), j = int(y), k = int(z);
  // The read spans cells i - 1 to i + 2 on each axis. With nx = 8 the accepted i are 1 to 5, which
  // touch cells 0 to 7; an axis of fewer than four cells accepts none.
  inside = 0 < i && i < nx - 2 && 0 < j && j < ny - 2 && 0 < k && k < nz - 2;
  // Outside, the first cell and the weights stay unset, so read has to test inside before it uses
  // them.
  if (!inside) return;
  // Widened to size_t before multiplying, so that the offset into a large grid does not overflow
  // an int.
  first = size_t(i - 1) + size_t(stride) * (size_t(j - 1) + size_t(ny) * size_t(k - 1));
#if defined(VLX_RENDER_SSE)
  // The weights of the three axes in three lanes at once.
  FloatLanes w[4];
  // The fourth lane is padding: its weights end up in the row that the transpose leaves unused.
  cubic_weights<Kind>(FloatLanes(_mm_setr_ps(x - float(i), y - float(j), z - float(k), 0.0f)), w);
  __m128 ax = w[0].v, ay = w[1].v, az = w[2].v, unused = w[3].v;
  _MM_TRANSPOSE4_PS(ax, ay, az, unused);  // ax: the four weights along x, ...
  wx[0] = _mm_shuffle_ps(ax, ax, _MM_SHUFFLE(0, 0, 0, 0));
  wx[1] = _mm_shuffle_ps(ax, ax, _MM_SHUFFLE(1, 1, 1, 1));
  wx[2] = _mm_shuffle_ps(ax, ax, _MM_SHUFFLE(2, 2, 2, 2));
  wx[3] = _mm_shuffle_ps(ax, ax, _MM_SHUFFLE(3, 3, 3, 3));
  wy[0] = _mm_shuffle_ps(ay, ay, _MM_SHUFFLE(0, 0, 0, 0));
  wy[1] = _mm_shuffle_ps(ay, ay, _MM_SHUFFLE(1, 1, 1, 1));
  wy[2] = _mm_shuffle_ps(ay, ay, _MM_SHUFFLE(2, 2, 2, 2));
  wy[3] = _mm_shuffle_ps(ay, ay, _MM_SHUFFLE(3, 3, 3, 3));
  wz = az;
#else
  cubic_weights<Kind>(x - float(i), wx);
  cubic_weights<Kind>(y - float(j), wy);
  cubic_weights<Kind>(z - float(k), wz);
#endif
}

template <CubicKind Kind>
float CubicStencil<Kind>::read(const FieldT<float>& grid) const {
  // The fallback needs the point itself, which is why the stencil keeps x, y and z beside the
  // weights.
  if (!inside) return sample_clamped(grid, x, y, z);
  const float* c = grid.data() + first;
  const size_t row = size_t(stride), slab = row * size_t(ny);
#if defined(VLX_RENDER_SSE)
  // The rows of the four layers in lanes, then the layers in lanes: the
  // y-sums of the four layers at once.
  __m128 l0 = layer_lines(c, row, wx);
  __m128 l1 = layer_lines(c + slab, row, wx);
  __m128 l2 = layer_lines(c + 2 * slab, row, wx);
  __m128 l3 = layer_lines(c + 3 * slab, row, wx);
  _MM_TRANSPOSE4_PS(l0, l1, l2, l3);  // l0: row 0 of each layer, ...
  __m128 planes = _mm_add_ps(_mm_setzero_ps(), _mm_mul_ps(wy[0], l0));
  planes = _mm_add_ps(planes, _mm_mul_ps(wy[1], l1));
  planes = _mm_add_ps(planes, _mm_mul_ps(wy[2], l2));
  planes = _mm_add_ps(planes, _mm_mul_ps(wy[3], l3));
  alignas(16) float plane[4];
  // The four products are added one by one from 0, as in the scalar branch; float addition depends
  // on order, so a pairwise sum could round differently.
  _mm_store_ps(plane, _mm_mul_ps(wz, planes));
  float sum = 0.0f;
  for (int k = 0; k < 4; ++k) sum += plane[k];
  return sum;
#else
  float sum = 0.0f;
  for (int k = 0; k < 4; ++k) {
    float plane = 0.0f;
    for (int j = 0; j < 4; ++j) {
      const float* r = c + size_t(k) * slab + size_t(j) * row;
      const float line = wx[0] * r[0] + wx[1] * r[1] + wx[2] * r[2] + wx[3] * r[3];
      plane += wy[j] * line;
    }
    sum += wz[k] * plane;
  }
  return sum;
#endif
}

// The member definitions are in this source file, so a further kind used elsewhere needs its own
// instantiation here to link.
template struct CubicStencil<CubicKind::BSpline>;
template struct CubicStencil<CubicKind::CatmullRom>;

float sample_cubic_bspline(const FieldT<float>& grid, float x, float y, float z) {
  return CubicStencil<CubicKind::BSpline>(grid, x, y, z).read(grid);
}

float sample_catmull_rom(const FieldT<float>& grid, float x, float y, float z) {
  return CubicStencil<CubicKind::CatmullRom>(grid, x, y, z).read(grid);
}

float ChannelReader::value(const ChannelSampler& s, const Vec3d& p) {
  if (!s.grid) return 0.0f;
  const FieldT<float>& g = *s.grid;
  // Only the B-spline mode uses the held stencil; the other modes are read afresh on each call.
  if (s.interpolation != 1) return channel_value(s, p);
  // The key is the point and the grid's shape, not the grid, so two channels of equal shape share
  // one stencil. The held_ test comes first because a default stencil has no dimensions to
  // compare.
  if (!(held_ && p == point_ && stencil_.fits(g))) {
    stencil_ = CubicStencil<CubicKind::BSpline>(g, float(p[0]), float(p[1]), float(p[2]));
    point_ = p;
    held_ = true;
  }
  return stencil_.read(g);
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
  // The density table belongs to whichever curve is chosen here, and lookup makes the same choice
  // at render time. The density scale is not baked in, so changing it alone needs no new tables.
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

// A fresh reader for each call: the two channels can still share a stencil, but nothing carries
// over to the next point.
void ShaderBase::lookup(SampleRecord& record, const Vec3d& p, Vec3f& colour, float& density) const {
  ChannelReader reader;
  lookup(record, reader, p, colour, density);
}

void ShaderBase::lookup(SampleRecord& record, ChannelReader& reader, const Vec3d& p, Vec3f& colour,
                        float& density) const {
  const bool secondary = has_secondary();
  const float a = reader.value(primary_channel, p);
  const float c = secondary ? reader.value(secondary_channel, p) : a;
  float e;
  Vec3f K;
  // Without a secondary channel c is a copy of a, so only the domains decide. Two channels that
  // happen to read equal values may take this path too.
  if (c == a && density_table.same_domain(color_table)) {
    // Both tables at one value of one domain: the place in them found once.
    const auto at = density_table.position_of(double(a));
    e = density_table.value_at(at);
    K = color_table.value_at(at);
  } else {
    e = table_at(density_table, c);
    K = table_at(color_table, a);
  }
  // Stored before the gap test, so that a sample shaded directly still gives the next one its
  // integrals.
  SampleSlot& now = record.next();
  now.primary = a;
  now.density_value = c;
  now.density_integral = e;
  now.colour_integral = K;
  const SampleSlot& before = record.previous();
  const float b = before.primary, d = before.density_value;
  // One small gap is enough to shade both results directly, since either quotient below would
  // divide by almost zero.
  if (std::fmin(std::fabs(a - b), std::fabs(c - d)) < kDirectLookupGap) {
    const float t1 = curve.evaluate(a);
    colour = table_at(color_ramp, t1);
    density = (secondary ? secondary_curve.evaluate(c) : t1) * density_scale;
    return;
  }
  // The mean of a curve between two values is the difference of its integral over the difference
  // of the values. For a curve 2v the integral is v * v, so going from 0.2 to 0.5 gives (0.25 -
  // 0.04) / 0.3 = 0.7. A falling value flips both signs and gives the same mean.
  colour = (K - before.colour_integral) / (a - b);
  density = (e - before.density_integral) / (c - d) * density_scale;
}

float ShaderBase::lookup_density(SampleRecord& record, const Vec3d& p) const {
  const float c = density_channel_value(p);
  const float e = table_at(density_table, c);
  // Only the density fields are written; the slot's primary value and colour integral keep their
  // old contents, so a record should not pass from here to lookup within a ray.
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
