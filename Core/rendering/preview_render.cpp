#include "Core/rendering/preview_render.h"

#include <algorithm>
#include <cmath>

#include "Core/rendering/transfer_tables.h"
#include "Core/util/fnv1.h"
#include "Core/util/parallel.h"

namespace vlx {
namespace {

constexpr int kPreintegratedSize = 256;
// Values closer than this count as one value, whose slab takes the curve
// at that point instead of a difference quotient.
constexpr float kSameValue = 1e-4f;

// Moves a table's samples onto [0, 1] when its domain has a length.
template <typename V>
void relabel_to_unit(DiscreteFunction1D<V>& t) {
  if (t.width > 0.0) {
    t.x_min = 0.0;
    t.x_max = 1.0;
    t.width = 1.0;
  }
}

template <typename S>
void sample_colours(DiscreteFunction1D<Vec3f>& table, const Function1D<Vec3f>& colour, int n, bool times_position,
                    double a, double b, S scale) {
  const double x0 = std::min(a, b), x1 = std::max(a, b);
  table.x_min = x0;
  table.x_max = x1;
  table.width = x1 - x0;
  table.samples.resize(size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    const double x = n > 1 ? x0 + (x1 - x0) * double(i) / double(n - 1) : x0;
    const Vec3f c = colour.evaluate(x);
    const S f = times_position ? S(x) * scale : scale;
    Vec3f& out = table.samples[size_t(i)];
    for (int k = 0; k < 3; ++k) out[k] = float(S(c[k]) * f);
  }
}

}  // namespace

float ContainerRenderInfo::sampling_step() const {
  return slices_per_voxel > 0.0f ? data_voxel_size / std::max(slices_per_voxel, 0.001f) : 0.0f;
}

uint64_t ContainerRenderInfo::compute_signature() const {
  Fnv1Hash h;
  h.add(channel_name);
  h.add(cache_dir);
  h.add(frame);
  h.add(preview_time);
  return h.value();
}

void ContainerRenderInfo::preintegrate_transfer_map(FieldT<Vec4f>& image) const {
  if (!opacity_spline) {
    image.resize(0, 1, 1);
    return;
  }
  RationalSpline& curve = *opacity_spline;
  DiscreteFunction1D<float> F;
  tabulate_spline(curve, nullptr, F, kPreviewTableSamplesPerUnit, kTableTolerance, kMaxPreviewTableSamples);
  relabel_to_unit(F);
  DiscreteFunction1D<Vec4f> R;
  build_transfer_table(curve, &color_table, R, kPreviewTableSamplesPerUnit, kTableTolerance);
  relabel_to_unit(R);

  const float range = curve.max_x() - curve.min_x();
  const float inverse_domain = range > 0.0f ? 1.0f / range : 1.0f;
  float step = sampling_step();
  if (step == 0.0f) step = 1.0f;
  const float w = step * inverse_domain;

  image.resize(kPreintegratedSize, kPreintegratedSize, 1);
  // The front values' integrals and curve points are shared by all rows.
  float front_integral[kPreintegratedSize];
  Vec4f front_colour[kPreintegratedSize];
  Vec3f diagonal_colour[kPreintegratedSize];
  float diagonal_integral[kPreintegratedSize];
  for (int j = 0; j < kPreintegratedSize; ++j) {
    const float s = float(j) / 255.0f;
    front_integral[j] = F.evaluate(double(s));
    front_colour[j] = R.evaluate(double(s));
    // A slab of one value: the curve's value there over one step. The
    // off-diagonal quotients above, taken over the curve's domain mapped
    // onto [0, 1], average the curve over the step in the curve's own x, so
    // the diagonal takes the step unscaled by the domain to meet them.
    const float a = curve.evaluate((s - value_offset) / value_scale);
    const Vec4f c = color_table.evaluate(double(a));
    diagonal_colour[j] = Vec3f{{c[0] * step, c[1] * step, c[2] * step}};
    diagonal_integral[j] = a * step;
  }
  const float opacity_scale = opacity;
  parallel_for(0, kPreintegratedSize, 8, [&](long begin, long end) {
    for (long i = begin; i < end; ++i) {
      Vec4f* row = image.data() + size_t(i) * size_t(image.stride());
      const float sb = float(i) / 255.0f;
      for (int j = 0; j < kPreintegratedSize; ++j) {
        const float sf = float(j) / 255.0f;
        float I;
        Vec3f c;
        if (std::fabs(sb - sf) >= kSameValue) {
          const float k = w / (sb - sf);
          I = (front_integral[i] - front_integral[j]) * k;
          const Vec4f& back = front_colour[i];
          const Vec4f& front = front_colour[j];
          c = Vec3f{{(back[0] - front[0]) * k, (back[1] - front[1]) * k, (back[2] - front[2]) * k}};
        } else {
          I = diagonal_integral[j];
          c = diagonal_colour[j];
        }
        row[j] = Vec4f{{c[0], c[1], c[2], 1.0f - std::exp(-opacity_scale * I)}};
      }
    }
  });
}

void sample_color_function(DiscreteFunction1D<Vec3f>& table, const Function1D<Vec3f>& colour, int n,
                           bool times_position, double a, double b, float scale) {
  sample_colours<float>(table, colour, n, times_position, a, b, scale);
}

void sample_color_function(DiscreteFunction1D<Vec3f>& table, const Function1D<Vec3f>& colour, int n,
                           bool times_position, double a, double b, double scale) {
  sample_colours<double>(table, colour, n, times_position, a, b, scale);
}

}  // namespace vlx
