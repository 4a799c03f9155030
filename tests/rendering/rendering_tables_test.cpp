// Transfer tables: the per-step preview table, black-body colours, gradient
// reduction, and the colour tabulation the shaders integrate.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Core/math/rational_spline.h"
#include "Core/rendering/transfer_tables.h"

using namespace vlx;

namespace {

// Chromaticity of a linear sRGB colour (the standard's RGB to XYZ matrix).
void chromaticity(const Vec3f& rgb, double& x, double& y) {
  const double X = 0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2];
  const double Y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
  const double Z = 0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2];
  x = X / (X + Y + Z);
  y = Y / (X + Y + Z);
}

// The Planckian locus by the cubic approximation of Kim et al. (2002),
// valid from 4000 K to 25000 K.
void planckian_locus(double T, double& x, double& y) {
  x = -3.0258469e9 / (T * T * T) + 2.1070379e6 / (T * T) + 0.2226347e3 / T + 0.240390;
  y = 3.0817580 * x * x * x - 5.87338670 * x * x + 3.75112997 * x - 0.37001483;
}

}  // namespace

TEST(TransferTables, StepTable) {
  DiscreteFunction1D<Vec4f> in;
  in.x_min = 0.0;
  in.x_max = 1.0;
  in.width = 1.0;
  in.samples = {Vec4f{{1, 0, 0, 0.3f}}, Vec4f{{0, 1, 0.5f, 0.9f}}};
  in.low_slope = Vec4f{{7, 7, 7, 7}};
  DiscreteFunction1D<Vec4f> out;
  scale_transfer_to_step(out, in, 0.0f, 5.0f);
  EXPECT_EQ(out.samples, in.samples);
  EXPECT_EQ(out.low_slope, in.low_slope);
  scale_transfer_to_step(out, in, 1.0f, 1.0f);
  ASSERT_EQ(out.samples.size(), 256u);
  EXPECT_NEAR(out.samples.back()[3], 0.6321206f, 1e-6);
  EXPECT_EQ(out.samples.front()[3], 0.0f);
  const float x = 100.0f / 255.0f, d = x * 0.5f * 3.0f;
  scale_transfer_to_step(out, in, 0.5f, 3.0f);
  EXPECT_NEAR(out.samples[100][0], (1.0f - x) * d, 1e-6);
  EXPECT_NEAR(out.samples[100][2], 0.5f * x * d, 1e-6);
  EXPECT_NEAR(out.samples[100][3], 1.0f - std::exp(-d), 1e-6);
  EXPECT_EQ(out.high_slope, (Vec4f{{0, 0, 0, 0}}));
}

// Black-body colours follow the Planckian locus and redden as they cool;
// the physical mix gives the radiance's rise with temperature.
TEST(TransferTables, BlackbodyRamp) {
  DiscreteFunction1D<Vec3f> ramp;
  blackbody_ramp(ramp, Vec3f{{1, 1, 1}}, 1, 1000, 9000, 1.0, 0.0);
  ASSERT_EQ(ramp.samples.size(), 1u);
  EXPECT_EQ(ramp.samples[0], (Vec3f{{0, 0, 0}}));
  // Samples at 500 K steps from 2000 K to 10000 K.
  blackbody_ramp(ramp, Vec3f{{1, 1, 1}}, 17, 2000, 10000, 1.0, 1.0);
  ASSERT_EQ(ramp.samples.size(), 17u);
  EXPECT_EQ(ramp.samples[0], (Vec3f{{0, 0, 0}}));
  // The tables' colour-matching functions are Judd-Vos's, whose locus lies
  // within 0.005 of the 1931 locus.
  for (double T : {6500.0, 9500.0}) {
    const Vec3f c = ramp.samples[size_t((T - 2000.0) / 500.0)];
    double x, y, px, py;
    chromaticity(c, x, y);
    planckian_locus(T, px, py);
    EXPECT_NEAR(x, px, 0.005) << T;
    EXPECT_NEAR(y, py, 0.005) << T;
  }
  const Vec3f warm = ramp.samples[2], hot = ramp.samples[16];  // 3000 K, 10000 K
  EXPECT_GT(warm[0] / warm[2], 2.0f);
  EXPECT_LT(hot[0] / hot[2], 1.0f);
  // The physical luminance: Planck's law (from h, c and k) weighted by the
  // multi-lobe Gaussian fit of y-bar by Wyman, Sloan and Shirley (2013).
  auto lobe = [](double l, double mu, double s1, double s2) {
    const double t = (l - mu) / (l < mu ? s1 : s2);
    return std::exp(-0.5 * t * t);
  };
  const double h = 6.62607015e-34, c0 = 299792458.0, k = 1.380649e-23;
  for (const auto& [T, sample] : {std::pair{6500.0, 9}, std::pair{3000.0, 2}}) {
    double Y = 0.0;
    for (double nm = 380.0; nm <= 825.0; nm += 1.0) {
      const double l = nm * 1e-9;
      const double B = 2.0 * 3.141592653589793 * h * c0 * c0 / std::pow(l, 5.0) / (std::exp(h * c0 / (l * k * T)) - 1.0);
      Y += B * (0.821 * lobe(nm, 568.8, 46.9, 40.5) + 0.286 * lobe(nm, 530.9, 16.3, 31.1)) * 1e-9;
    }
    const Vec3f rgb = ramp.samples[size_t(sample)];
    const double ramp_y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
    EXPECT_NEAR(ramp_y / Y, 1.0, 0.02) << T;
  }
  // Without the physical mix the brightness is tamed: sum^(1/4).
  DiscreteFunction1D<Vec3f> tame;
  blackbody_ramp(tame, Vec3f{{2, 1, 1}}, 17, 2000, 10000, 0.5, 0.0);
  EXPECT_LT(tame.samples[16][1] / tame.samples[8][1], 2.0f);
  double x, y, px, py;
  chromaticity(Vec3f{{tame.samples[9][0] / 2.0f, tame.samples[9][1], tame.samples[9][2]}}, x, y);
  planckian_locus(6500.0, px, py);
  EXPECT_NEAR(x, px, 0.005);
}

TEST(TransferTables, SimplifyColorRamp) {
  std::vector<Vec3f> line;
  for (int i = 0; i < 256; ++i) line.push_back(Vec3f{{i / 255.0f, 0.5f, 1.0f - i / 255.0f}});
  std::vector<GradientKnot> knots;
  simplify_color_ramp(knots, line);
  ASSERT_EQ(knots.size(), 2u);
  EXPECT_EQ(knots.front().t, 0.0f);
  EXPECT_EQ(knots.back().t, 1.0f);
  EXPECT_EQ(knots.back().r, 1.0f);

  // A bend in the middle stays.
  std::vector<Vec3f> bend;
  for (int i = 0; i < 101; ++i) bend.push_back(Vec3f{{i <= 50 ? i / 50.0f : (100 - i) / 50.0f, 0, 0}});
  knots.clear();
  simplify_color_ramp(knots, bend);
  ASSERT_EQ(knots.size(), 3u);
  EXPECT_FLOAT_EQ(knots[1].t, 0.5f);
  EXPECT_EQ(knots[1].r, 1.0f);

  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<Vec3f> noise;
  for (int i = 0; i < 256; ++i) noise.push_back(Vec3f{{u(rng), u(rng), u(rng)}});
  knots.clear();
  simplify_color_ramp(knots, noise);
  EXPECT_LE(knots.size(), 40u);
  EXPECT_GT(knots.size(), 10u);
  EXPECT_EQ(knots.front().r, noise.front()[0]);
  EXPECT_EQ(knots.back().b, noise.back()[2]);
}

// The colour table of a shader is the running integral of the ramp along
// the curve: differences of the table against quadrature of ramp(curve(x)).
TEST(TransferTables, ColourTabulationIntegratesTheRamp) {
  RationalSpline s;
  s.add_knot(0.0f, 0.1f, 1, 1);
  s.add_knot(0.5f, 0.9f, 1, 1);
  s.add_knot(2.0f, 0.4f, 1, 1);
  s.set_weight(0, 0.3f);
  s.update();
  DiscreteFunction1D<Vec3f> ramp;
  ramp.x_min = 0.0;
  ramp.x_max = 1.0;
  ramp.width = 1.0;
  for (int i = 0; i <= 20; ++i)
    ramp.samples.push_back(Vec3f{{std::sin(i * 0.3f), i / 20.0f, 0.5f + 0.5f * std::cos(i * 0.2f)}});
  ramp.low_slope = ramp.high_slope = Vec3f{{0, 0, 0}};
  DiscreteFunction1D<Vec3f> table;
  tabulate_color_spline(s, &ramp, table, kRenderTableSamplesPerUnit, kTableTolerance);
  EXPECT_EQ(table.samples.size(), 2048u);
  auto integral = [&](double a, double b, int c) {
    const int n = 20000;
    const double h = (b - a) / n;
    auto f = [&](double x) { return double(ramp.evaluate(s.evaluate(float(x)))[c]); };
    double sum = f(a) + f(b);
    for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * f(a + i * h);
    return sum * h / 3.0;
  };
  for (const auto& [a, b] : {std::pair{0.1, 0.35}, std::pair{0.4, 1.7}, std::pair{1.2, 1.25}})
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(table.evaluate(b)[c] - table.evaluate(a)[c], integral(a, b, c), 2e-3 * (b - a) + 1e-4) << a << " " << c;
  // Beyond the curve's range the table continues with its end values.
  const Vec3f end = ramp.evaluate(s.evaluate(2.0f));
  EXPECT_NEAR(table.evaluate(3.0)[1] - table.evaluate(2.0)[1], end[1], 1e-5);
}
