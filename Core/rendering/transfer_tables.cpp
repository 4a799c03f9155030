/*
 * Builds colour tables for rendering: one function scales a table to a step length, one samples
 * the colours of a glowing body over a temperature range, and one thins a sampled ramp to a few
 * gradient knots. They share no state and do not call each other. The first two replace the
 * samples of their output, while the last appends to it.
 */
#include "Core/rendering/transfer_tables.h"

#include <algorithm>
#include <cmath>

#include "Core/rendering/judd_vos_cmf.h"

namespace vlx {

void scale_transfer_to_step(DiscreteFunction1D<Vec4f>& out, const DiscreteFunction1D<Vec4f>& in, float step,
                            float scale) {
  // A step of 0 means no scaling: the input is copied with its own domain and slopes.
  if (step == 0.0f) {
    out.x_min = in.x_min;
    out.x_max = in.x_max;
    out.width = in.width;
    out.low_slope = in.low_slope;
    out.high_slope = in.high_slope;
    out.samples = in.samples;
    return;
  }
  constexpr int kSamples = 256;
  // Filled apart and moved in at the end, so out may be the same table as in.
  std::vector<Vec4f> samples(kSamples);
  const float step_scale = step * scale;
  for (int i = 0; i < kSamples; ++i) {
    const double x = double(i) / double(kSamples - 1);
    // The table position doubles as density, so d is the optical depth of one step. With step 0.5
    // and scale 4, the last entry has d = 2: its colour is doubled and its opacity is 1 - exp(-2),
    // about 0.86. The input's own fourth component is not used.
    const float d = float(x * double(step_scale));
    const Vec4f c = in.evaluate(x);
    samples[size_t(i)] = Vec4f{{c[0] * d, c[1] * d, c[2] * d, 1.0f - std::exp(-d)}};
  }
  out.x_min = 0.0;
  out.x_max = 1.0;
  out.width = 1.0;
  out.low_slope = Vec4f{{0, 0, 0, 0}};
  out.high_slope = Vec4f{{0, 0, 0, 0}};
  out.samples = std::move(samples);
}

void blackbody_ramp(DiscreteFunction1D<Vec3f>& out, const Vec3f& tint, int count, double t_low, double t_high,
                    double scale, double physical_mix) {
  out.x_min = 0.0;
  out.x_max = 1.0;
  out.width = 1.0;
  out.samples.assign(size_t(std::max(count, 0)), Vec3f{{0, 0, 0}});
  if (count < 2) return;
  constexpr double c1 = 3.7417717674870777e-16;  // 2 pi h c^2
  constexpr double c2 = 0.014387758028320428;    // h c / k
  const float h = 1.0f / float(count - 1);
  // Entry 0 stays black whatever t_low is; the last entry is at t_high.
  for (int f = 1; f < count; ++f) {
    const double T = t_low + double(float(f) * h) * (t_high - t_low);
    double V[3] = {0, 0, 0};
    for (int i = 0; i < kJuddVosRows; ++i) {
      const double lambda = (kJuddVosFirstNm + kJuddVosStepNm * i) * 1e-9;
      const double B = c1 / (std::pow(lambda, 5.0) * (std::exp(c2 / (lambda * T)) - 1.0));
      for (int k = 0; k < 3; ++k) V[k] += B * double(kJuddVosCMF[i][k]) * 5e-9;
    }
    const double s = V[0] + V[1] + V[2];
    double c[3] = {V[0], V[1], V[2]};
    // At T = 0 the exponential is infinite and the sums are 0, so dividing would give NaN.
    if (s != 0.0)
      for (double& ck : c) ck /= s;
    // The fourth root compresses brightness: a sum 10000 times larger gives p only 10 times
    // larger. A physical_mix of 0 uses this compressed colour, 1 the raw sums.
    const double p = std::pow(s, 0.25);
    double X[3];
    for (int k = 0; k < 3; ++k) X[k] = c[k] * p + (V[k] - c[k] * p) * physical_mix;
    double rgb[3] = {3.240479 * X[0] - 1.53715 * X[1] - 0.498535 * X[2],
                     -0.969256 * X[0] + 1.875992 * X[1] + 0.041556 * X[2],
                     0.055648 * X[0] - 0.204043 * X[1] + 1.057311 * X[2]};
    const double lowest = std::min({rgb[0], rgb[1], rgb[2]});
    // Lifts all three channels instead of clipping one: (0.8, 0.3, -0.1) becomes (0.9, 0.4, 0).
    if (lowest < 0.0)
      for (double& v : rgb) v -= lowest;
    out.samples[size_t(f)] = Vec3f{{float(rgb[0] * tint[0] * scale), float(rgb[1] * tint[1] * scale),
                                    float(rgb[2] * tint[2] * scale)}};
  }
}

namespace {

// How much is lost by removing interior knot k: the largest deviation of its
// colour from the blend of its neighbours, at most 5 times its wider gap.
float removal_cost(const std::vector<GradientKnot>& k, size_t i) {
  const GradientKnot& a = k[i - 1];
  const GradientKnot& m = k[i];
  const GradientKnot& b = k[i + 1];
  const float l = (m.t - a.t) / (b.t - a.t);
  const float dev = std::max({std::fabs(m.r - (a.r + (b.r - a.r) * l)), std::fabs(m.g - (a.g + (b.g - a.g) * l)),
                              std::fabs(m.b - (a.b + (b.b - a.b) * l))});
  // The cap makes crowded knots cheap to remove whatever their colour: with both gaps below 0.02
  // the cost stays under 0.1.
  return std::min(5.0f * std::max(m.t - a.t, b.t - m.t), dev);
}

}  // namespace

void simplify_color_ramp(std::vector<GradientKnot>& out, const std::vector<Vec3f>& colours) {
  std::vector<GradientKnot> k;
  const size_t n = colours.size();
  k.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const float t = n > 1 ? float(i) / float(n - 1) : 0.0f;
    k.push_back({colours[i][0], colours[i][1], colours[i][2], t});
  }
  constexpr size_t kMaxKnots = 40;
  // Once a knot that still matters has to go, only the excess over the
  // limit is removed.
  bool trimming = false;
  // The end knots are never candidates, so the ramp keeps its range, and two or fewer colours pass
  // unchanged.
  while (k.size() > 2) {
    size_t best = 1;
    float best_cost = removal_cost(k, 1);
    for (size_t i = 2; i + 1 < k.size(); ++i) {
      const float c = removal_cost(k, i);
      if (c < best_cost) {
        best_cost = c;
        best = i;
      }
    }
    if (!trimming && best_cost < 0.1f) {
      k.erase(k.begin() + long(best));
      continue;
    }
    // With 60 knots left and a cheapest cost of 0.2, removal goes on to 40 and stops; with 40 or
    // fewer it stops at once.
    if (k.size() <= kMaxKnots) break;
    trimming = true;
    k.erase(k.begin() + long(best));
  }
  out.insert(out.end(), k.begin(), k.end());
}

}  // namespace vlx
