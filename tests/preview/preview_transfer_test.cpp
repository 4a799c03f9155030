// The preview's transfer tables: the running integral of a colour table
// along an opacity curve against closed forms and quadrature, the
// pre-integrated 256 x 256 table of a render record, and the sampling of
// colour functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "Core/math/function1d.h"
#include "Core/math/rational_spline.h"
#include "Core/rendering/preview_render.h"

namespace {

using vlx::DiscreteFunction1D;
using vlx::RationalSpline;
using vlx::Vec3f;
using vlx::Vec4f;

// A straight curve through (x0, y0) and (x1, y1): secant tangents put the
// control values on the line.
RationalSpline straight(float x0, float y0, float x1, float y1) {
  RationalSpline s;
  s.add_knot(x0, y0, 0, 0);
  s.add_knot(x1, y1, 0, 0);
  return s;
}

// A table of n samples of f over [x0, x1] with the end slopes of f.
DiscreteFunction1D<Vec4f> table_of(const std::function<Vec4f(double)>& f, int n, double x0, double x1,
                                   const Vec4f& low_slope, const Vec4f& high_slope) {
  DiscreteFunction1D<Vec4f> t;
  t.x_min = x0;
  t.x_max = x1;
  t.width = x1 - x0;
  t.low_slope = low_slope;
  t.high_slope = high_slope;
  for (int i = 0; i < n; ++i) t.samples.push_back(f(x0 + (x1 - x0) * i / (n > 1 ? n - 1 : 1)));
  return t;
}

TEST(TransferTable, StraightCurveWithoutColoursIntegratesInClosedForm) {
  // S(x) = 0.2 + 0.4 (x - 0.5) on [0.5, 2.5]; the table integrates from 0
  // with S held at 0.2 below the domain: F(x) = 0.1 + 0.2 (x - 0.5) + 0.2 (x - 0.5)^2.
  RationalSpline s = straight(0.5f, 0.2f, 2.5f, 1.0f);
  DiscreteFunction1D<Vec4f> t;
  vlx::build_transfer_table(s, nullptr, t, 256, 0.001f);
  auto F = [](double x) { return 0.1 + 0.2 * (x - 0.5) + 0.2 * (x - 0.5) * (x - 0.5); };
  EXPECT_EQ(t.x_min, 0.5);
  EXPECT_EQ(t.x_max, 2.5);
  ASSERT_EQ(t.samples.size(), 512u);
  for (int c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(t.low_slope[c], 0.2f);
    EXPECT_FLOAT_EQ(t.high_slope[c], 1.0f);
  }
  for (size_t j = 0; j < t.samples.size(); ++j) {
    const double x = 0.5 + 2.0 * double(j) / 511.0;
    for (int c = 0; c < 4; ++c) ASSERT_NEAR(t.samples[j][c], F(x), 2e-6 * (1.0 + F(x))) << j << " " << c;
  }
  // Beyond the domain the end values continue the integral.
  EXPECT_NEAR(t.evaluate(0.0)[0], 0.0, 1e-6);
  EXPECT_NEAR(t.evaluate(3.0)[2], F(2.5) + 1.0 * 0.5, 1e-5);
}

// A curve over a range far wider than the preview can show (the curve
// editor takes 10 000, a dragged knot any value) gets the most samples the
// preview keeps, and they still hold the integral: of S(x) = x / x1, and of
// the colours (y, 2y, 1/2, 1) of S, x^2 / (2 x1), x^2 / x1, x / 2 and x.
TEST(TransferTable, ACurveOverAHugeRangeGetsTheMostSamplesThePreviewKeeps) {
  const DiscreteFunction1D<Vec4f> colours = table_of(
      [](double y) { return Vec4f{{float(y), float(2 * y), 0.5f, 1.0f}}; }, 2, 0.0, 1.0, Vec4f{{1, 2, 0, 0}},
      Vec4f{{1, 2, 0, 0}});
  struct Case {
    const char* name;
    double x1;
    const DiscreteFunction1D<Vec4f>* colours;
  };
  const Case cases[] = {{"the editor's widest range", 1e4, nullptr},
                        {"a dragged knot", 2e6, nullptr},
                        {"a dragged knot through colours", 2e6, &colours}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RationalSpline s = straight(0.0f, 0.0f, float(c.x1), 1.0f);
    DiscreteFunction1D<Vec4f> t;
    vlx::build_transfer_table(s, c.colours, t, 256, 0.001f);
    const size_t n = vlx::kMaxPreviewTableSamples;
    ASSERT_EQ(t.samples.size(), n);
    EXPECT_EQ(t.x_max, c.x1);
    for (size_t j = 0; j < n; j += 97) {
      const double x = c.x1 * double(j) / double(n - 1);
      const double want[4] = {x * x / (2 * c.x1), c.colours ? x * x / c.x1 : x * x / (2 * c.x1),
                              c.colours ? 0.5 * x : x * x / (2 * c.x1), c.colours ? x : x * x / (2 * c.x1)};
      for (int k = 0; k < 4; ++k)
        // (Sums of some 10^4 trapezoids in single precision.)
        ASSERT_NEAR(t.samples[j][k], want[k], 1e-3 * std::max(1.0, want[k])) << j << " " << k;
    }
  }
}

TEST(TransferTable, CurvesOfFewerThanTwoKnotsGiveTheOneSampleTable) {
  const DiscreteFunction1D<Vec4f> colours = table_of(
      [](double y) { return Vec4f{{float(y), float(2 * y), 0.5f, 1.0f}}; }, 2, 0.0, 1.0, Vec4f{{1, 2, 0, 0}},
      Vec4f{{1, 2, 0, 0}});
  RationalSpline none;
  RationalSpline one;
  one.add_knot(3.0f, 0.25f, 1, 1);
  struct Case {
    const char* name;
    RationalSpline* curve;
    const DiscreteFunction1D<Vec4f>* colours;
    Vec4f slope;
  };
  const Case cases[] = {{"no knots", &none, nullptr, Vec4f{{0, 0, 0, 0}}},
                        {"one knot", &one, nullptr, Vec4f{{0.25f, 0.25f, 0.25f, 0.25f}}},
                        {"one knot through colours", &one, &colours, Vec4f{{0.25f, 0.5f, 0.5f, 1.0f}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscreteFunction1D<Vec4f> t;
    vlx::build_transfer_table(*c.curve, c.colours, t, 256, 0.001f);
    ASSERT_EQ(t.samples.size(), 1u);
    EXPECT_EQ(t.samples[0], (Vec4f{{0, 0, 0, 0}}));
    EXPECT_EQ(t.x_min, 0.0);
    EXPECT_EQ(t.width, 0.0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(t.low_slope[k], c.slope[k]);
      EXPECT_FLOAT_EQ(t.high_slope[k], c.slope[k]);
      EXPECT_FLOAT_EQ(t.evaluate(2.0)[k], 2.0f * c.slope[k]);
    }
  }
}

TEST(TransferTable, ColoursAlongACurvedCurveMatchQuadrature) {
  RationalSpline s;
  s.add_knot(0.f, 0.1f, 1, 1);
  s.add_knot(0.4f, 0.9f, 1, 1);
  s.add_knot(1.f, 0.3f, 1, 1);
  s.set_weight(1, 0.2f);
  // A colour table that is not linear in y, 33 samples over [0, 1].
  auto colour = [](double y) {
    return Vec4f{{float(y * y), float(std::sin(3.0 * y)), 0.25f, float(1.0 - y)}};
  };
  const DiscreteFunction1D<Vec4f> colours = table_of(colour, 33, 0.0, 1.0, Vec4f{{0, 0, 0, 0}}, Vec4f{{0, 0, 0, 0}});
  DiscreteFunction1D<Vec4f> t;
  vlx::build_transfer_table(s, &colours, t, 256, 0.001f);
  s.update();
  auto integral = [&](double b, int k) {  // composite Simpson of colours(S(x)) from 0
    const int n = 4000;
    const double h = b / n;
    auto g = [&](double x) { return double(colours.evaluate(double(s.evaluate(float(x))))[k]); };
    double sum = g(0.0) + g(b);
    for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * g(i * h);
    return sum * h / 3.0;
  };
  for (double x : {0.1, 0.35, 0.6, 0.9, 1.0})
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(t.evaluate(x)[k], integral(x, k), 2e-3) << x << " " << k;

  // A colour table of one sample adds no inner points: the integral is of
  // its constant colour.
  const DiscreteFunction1D<Vec4f> flat = table_of([](double) { return Vec4f{{0.5f, 1, 2, 4}}; }, 1, 0.0, 0.0,
                                                  Vec4f{{0, 0, 0, 0}}, Vec4f{{0, 0, 0, 0}});
  vlx::build_transfer_table(s, &flat, t, 256, 0.001f);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(t.evaluate(0.75)[k], 0.75 * flat.samples[0][k], 1e-5);
}

// The record's pre-integrated table for a straight opacity curve S through
// a white colour table: off the diagonal texel (i, j) holds the slab from
// front value j / 255 to back value i / 255, (w, w, w, 1 - exp(-sigma * mean S
// * step)) with w the step; on the diagonal the curve at the value itself.
// Both meet across the diagonal, also for a curve whose domain is not [0, 1].
TEST(PreintegratedTable, SlabsOfAStraightCurveInClosedFormAndContinuousAcrossTheDiagonal) {
  struct Case {
    const char* name;
    float x0, x1;
  };
  for (const Case& c : {Case{"unit domain", 0.0f, 1.0f}, Case{"domain [2, 4]", 2.0f, 4.0f},
                        Case{"a domain far wider than the texture shows", 0.0f, 2e6f}}) {
    SCOPED_TRACE(c.name);
    vlx::ContainerRenderInfo r;
    r.opacity_spline = std::make_unique<RationalSpline>(straight(c.x0, 0.0f, c.x1, 1.0f));
    r.color_table = table_of([](double) { return Vec4f{{1, 1, 1, 1}}; }, 2, 0.0, 1.0, Vec4f{{0, 0, 0, 0}},
                             Vec4f{{0, 0, 0, 0}});
    r.value_scale = 1.0f / (c.x1 - c.x0);
    r.value_offset = -c.x0 * r.value_scale;
    r.opacity = 3.0f;
    r.data_voxel_size = 0.1f;
    r.slices_per_voxel = 2.0f;  // step 0.05
    vlx::FieldT<Vec4f> table;
    r.preintegrate_transfer_map(table);
    ASSERT_EQ(table.nx(), 256);
    ASSERT_EQ(table.ny(), 256);
    ASSERT_EQ(table.nz(), 1);
    const double step = 0.05;
    for (int i = 0; i < 256; i += 15)
      for (int j = 0; j < 256; j += 17) {
        const double sb = i / 255.0, sf = j / 255.0;
        // S at position s of the domain is s, so the slab's mean is the
        // mean of its two ends.
        const double mean = i == j ? sf : 0.5 * (sb + sf);
        const Vec4f texel = table(i, j, 0);
        ASSERT_NEAR(texel[3], 1.0 - std::exp(-3.0 * mean * step), 2e-5) << i << " " << j;
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(texel[k], step, 2e-5) << i << " " << j;
      }
    for (int i = 1; i < 255; ++i) {  // a diagonal texel lies between its neighbours in the row
      SCOPED_TRACE(i);
      const float lo = table(i, i - 1, 0)[3], mid = table(i, i, 0)[3], hi = table(i, i + 1, 0)[3];
      EXPECT_GE(mid, lo);
      EXPECT_LE(mid, hi);
    }
  }
}

TEST(PreintegratedTable, StepFromSliceDensityAndEmptyWithoutCurve) {
  vlx::ContainerRenderInfo r;
  vlx::FieldT<Vec4f> table(4, 4, 4);
  r.preintegrate_transfer_map(table);
  EXPECT_EQ(table.nx(), 0);
  EXPECT_EQ(table.ny(), 1);
  EXPECT_EQ(table.nz(), 1);

  struct Case {
    float density;
    float step;
  };
  r.data_voxel_size = 0.1f;
  for (const Case& c : {Case{0.0005f, 100.0f}, Case{0.5f, 0.2f}, Case{0.0f, 0.0f}, Case{-1.0f, 0.0f}}) {
    SCOPED_TRACE(c.density);
    r.slices_per_voxel = c.density;
    EXPECT_FLOAT_EQ(r.sampling_step(), c.step);
  }
  // No step (a single slice) integrates over one unit.
  r.opacity_spline = std::make_unique<RationalSpline>(straight(0.0f, 0.5f, 1.0f, 0.5f));
  r.color_table.samples = {Vec4f{{1, 1, 1, 1}}, Vec4f{{1, 1, 1, 1}}};
  r.color_table.x_max = r.color_table.width = 1.0;
  r.opacity = 1.0f;
  r.preintegrate_transfer_map(table);
  EXPECT_NEAR(table(200, 10, 0)[3], 1.0 - std::exp(-0.5), 1e-5);
  r.slices_per_voxel = 0.0005f;
  r.preintegrate_transfer_map(table);
  EXPECT_NEAR(table(200, 10, 0)[0], 100.0f, 1e-2);
}

TEST(SampleColorFunction, SamplesOverTheOrderedDomainInBothPrecisions) {
  struct Ramp : vlx::Function1D<Vec3f> {
    Vec3f evaluate(double x) const override { return Vec3f{{float(x), 1.0f, float(2.0 * x)}}; }
  } ramp;
  struct Case {
    const char* name;
    bool times_position;
    bool double_scale;
  };
  for (const Case& c : {Case{"plain", false, false}, Case{"times position", true, false},
                        Case{"plain, double", false, true}, Case{"times position, double", true, true}}) {
    SCOPED_TRACE(c.name);
    DiscreteFunction1D<Vec3f> t;
    if (c.double_scale)
      vlx::sample_color_function(t, ramp, 5, c.times_position, 3.0, 1.0, 0.5);
    else
      vlx::sample_color_function(t, ramp, 5, c.times_position, 3.0, 1.0, 0.5f);
    EXPECT_EQ(t.x_min, 1.0);
    EXPECT_EQ(t.x_max, 3.0);
    EXPECT_EQ(t.width, 2.0);
    ASSERT_EQ(t.samples.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      const double x = 1.0 + 0.5 * i;
      const double f = c.times_position ? x * 0.5 : 0.5;
      EXPECT_FLOAT_EQ(t.samples[size_t(i)][0], float(x * f));
      EXPECT_FLOAT_EQ(t.samples[size_t(i)][1], float(f));
      EXPECT_FLOAT_EQ(t.samples[size_t(i)][2], float(2.0 * x * f));
    }
  }
  DiscreteFunction1D<Vec3f> one;
  vlx::sample_color_function(one, ramp, 1, false, 2.0, 4.0, 1.0f);
  ASSERT_EQ(one.samples.size(), 1u);
  EXPECT_EQ(one.samples[0][0], 2.0f);  // the domain start, not 0 / 0
}

}  // namespace
