/*
 * Checks a piecewise curve made of weighted cubic segments against independently computed values,
 * then checks the code that consumes such curves. Knots go in, update() derives sorted point and
 * control tables from them, and evaluate() is compared with the two reference formulas below. The
 * later groups pass the same curves to per-element field operations on the CPU and on an emulated
 * device, to the integration into sampled tables, and to the splitting of one segment into
 * straight pieces. Changing a knot marks the curve dirty, so tests that read the tables or ranks
 * call update() first, while the field operations and the table builder are also given curves that
 * were never updated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Core/math/field.h"
#include "Core/math/function1d.h"
#include "Core/math/mfield.h"
#include "Core/math/rational_cubic_flattening.h"
#include "Core/math/rational_spline.h"
#include "Core/math/spline_field_ops.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/cuda_api.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "device_support.h"
#include "Platform/cuda_emu/cuda_emu.h"

using vlx::DiscreteFunction1D;
using vlx::FieldT;
using vlx::RationalSpline;
using vlx::Vec3f;

namespace {

using test_support::read_log;

double hermite(double y0, double y1, double m0, double m1, double t) {
  const double t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * y1 + (t3 - t2) * m1;
}

// Rational cubic Bezier with control values p and weights w.
double rational_bezier(const double p[4], const double w[4], double t) {
  // The weighted sum is divided by the sum of the weights, so a common factor in w cancels and
  // equal weights give the ordinary cubic Bezier. The weights must not make den zero.
  const double s = 1 - t;
  const double b[4] = {s * s * s, 3 * s * s * t, 3 * s * t * t, t * t * t};
  double num = 0, den = 0;
  for (int k = 0; k < 4; ++k) {
    num += b[k] * w[k] * p[k];
    den += b[k] * w[k];
  }
  return num / den;
}

}  // namespace

TEST(RationalSpline, EvaluationEndsAndKnots) {
  RationalSpline empty;
  // Without knots the curve is 0 everywhere; with one knot, as in the next case, it is that knot's
  // y at any x.
  EXPECT_EQ(empty.evaluate(3.f), 0.f);
  RationalSpline one;
  one.add_knot(2.f, 7.f, 1, 1);
  one.update();
  for (float x : {-5.f, 2.f, 9.f}) EXPECT_EQ(one.evaluate(x), 7.f);

  RationalSpline s;
  s.add_knot(3.f, 3.f, 1, 1);  // insertion order is not x order
  s.add_knot(0.f, 0.f, 1, 1);
  s.add_knot(1.f, 2.f, 0, 2);
  // Called before the first update, index 2 addresses the third knot inserted, (1, 2), which is
  // the one with out-mode 2.
  s.set_out_tangent_scale(2, 0.5f);
  EXPECT_TRUE(s.dirty());
  s.update();
  EXPECT_FALSE(s.dirty());
  // knots() stays in insertion order and update() writes the x rank into id: (3, 3) was inserted
  // first and has the largest x, hence rank 2.
  EXPECT_EQ(s.knots()[0].id, 2);
  EXPECT_EQ(s.knots()[1].id, 0);
  EXPECT_EQ(s.knots()[2].id, 1);
  // Left of the first knot and right of the last one the end values are held; the curve is not
  // extrapolated.
  EXPECT_EQ(s.evaluate(-1.f), 0.f);
  EXPECT_EQ(s.evaluate(0.f), 0.f);
  EXPECT_EQ(s.evaluate(1.f), 2.f);
  EXPECT_EQ(s.evaluate(3.f), 3.f);
  EXPECT_EQ(s.evaluate(8.f), 3.f);
  // NaN gives 0 instead of propagating. Here that is also the y of the first knot.
  EXPECT_EQ(s.evaluate(NAN), 0.f);
  // Segment 0: out-tangent of the first knot (mode 1) 0, in-tangent of knot 1
  // (mode 0) the secant 2. Segment 1: out-tangent (mode 2) 2 * 0.5 = 1, in of
  // the last knot (mode 1) 0. Tangents are per whole segment.
  for (double t : {0.25, 0.5, 0.8}) {
    // The segments are 1 and 2 wide, so the same t maps to x = t and x = 1 + 2t. At t = 0.5 the
    // expected values are 0.75 at x = 0.5 and 2.625 at x = 2.
    EXPECT_NEAR(s.evaluate(float(t)), hermite(0, 2, 0, 2, t), 1e-6);
    EXPECT_NEAR(s.evaluate(float(1 + 2 * t)), hermite(2, 3, 1, 0, t), 1e-6);
  }
  EXPECT_EQ(s.min_x(), 0.f);
  EXPECT_EQ(s.max_x(), 3.f);
  EXPECT_EQ(s.min_y(), 0.f);
  EXPECT_EQ(s.max_y(), 3.f);
  EXPECT_EQ(empty.min_x(), 0.f);
}

TEST(RationalSpline, WeightedSegmentIsTheRationalBezier) {
  RationalSpline s;
  s.add_knot(0.f, 0.f, 0, 0);
  s.add_knot(2.f, 1.f, 0, 0);
  // The weight of a segment is taken from its left knot; the right knot keeps the default 0.5,
  // which would give unscaled tangents.
  s.set_weight(0, 0.2f);
  s.update();
  // Secant tangents 1, scaled by 2(1 - w) leaving and 2w arriving.
  const double m0 = 1.0 * 2 * 0.8, m1 = 1.0 * 2 * 0.2;
  // The inner control values lie a third of the scaled tangent from the ends: m0 = 1.6 and m1 =
  // 0.4 give about 0.533 and 0.867.
  const double p[4] = {0.0, m0 / 3, 1.0 - m1 / 3, 1.0};
  // The left weight w covers the first two control values and 1 - w the last two. At w = 0.5 the
  // four are equal and the segment is a plain cubic.
  const double w[4] = {0.2, 0.2, 0.8, 0.8};
  for (double t : {0.1, 0.3, 0.5, 0.9}) EXPECT_NEAR(s.evaluate(float(2 * t)), rational_bezier(p, w, t), 2e-6) << t;
  // A control table row holds the control value arriving at its knot in column 2 and the one
  // leaving it in column 3. Nothing arrives at the first knot, so that entry stays 0.
  EXPECT_FLOAT_EQ(s.control_table()[0][3], float(m0 / 3));
  EXPECT_FLOAT_EQ(s.control_table()[1][2], float(1.0 - m1 / 3));
  EXPECT_EQ(s.control_table()[0][2], 0.f);
}

TEST(RationalSpline, ModesEqualXAndBias) {
  RationalSpline s;
  s.add_knot(0.f, 0.f, 7, 7);  // unknown modes give zero tangents
  s.add_knot(1.f, 1.f, -1, 3);
  s.add_knot(2.f, 5.f, 1, 1);
  s.update();
  // A point table row is x, y, in-tangent, out-tangent.
  EXPECT_EQ(s.point_table()[0][3], 0.f);
  EXPECT_EQ(s.point_table()[1][2], 0.f);
  EXPECT_EQ(s.point_table()[1][3], 0.f);
  EXPECT_EQ(s.point_table()[2][2], 0.f);  // in-mode 1 on the last knot

  RationalSpline same;
  // Two pairs share an x and are inserted with the larger y first, so the sort has to fall back on
  // y to order them.
  same.add_knot(1.f, 5.f, 1, 1);
  same.add_knot(1.f, 2.f, 1, 1);
  same.add_knot(40.f, 1.f, 1, 1);
  same.add_knot(40.f, 0.f, 1, 1);
  same.update();
  EXPECT_EQ(same.point_table()[0][1], 2.f);  // smaller y first
  // The second of two equal x values is moved up by 1e-6 in the table to keep the segment from
  // having zero width. Near 1 a float can hold that step.
  EXPECT_EQ(same.point_table()[1][0], 1.f + 1e-6f);
  EXPECT_EQ(same.point_table()[2][0], 40.f);
  // Floats near 40 are about 3.8e-6 apart, so the step is lost and two table rows can still share
  // an x. Code that divides by the segment width must allow for this.
  EXPECT_EQ(same.point_table()[3][0], 40.f);  // 40 + 1e-6 rounds back to 40
  EXPECT_EQ(same.knots()[0].x, 1.f);          // the knots keep their own x

  struct Bias {
    float b, w;
  };
  // The weight is 0.5 * exp(b) for b up to 0 and 1 - 0.5 * exp(-b) above, then limited to [1e-6, 1
  // - 1e-6]. A bias of -1 gives about 0.184 and +1 about 0.816, mirrored around 0.5; -40 and 40
  // reach the limits.
  const Bias table[] = {{0.f, 0.5f}, {-1.f, 0.5f * std::exp(-1.f)}, {1.f, 1.f - 0.5f * std::exp(-1.f)},
                        {-40.f, 1e-6f}, {40.f, 1.f - 1e-6f}};
  for (const Bias& c : table) {
    // set_bias finds its knot by x rank, while knots() is indexed by insertion, which is why rank
    // 1 is read back at index 0.
    same.set_bias(1, c.b);  // rank 1 is the knot (1, 5)
    EXPECT_FLOAT_EQ(same.knots()[0].w, c.w) << c.b;
    EXPECT_TRUE(same.dirty());
    // Clears the dirty flag, so the check in the next turn shows that set_bias itself raised it.
    same.update();
  }
  const float before = same.knots()[0].w;
  // With four knots the valid ranks are 0 to 3. A rank outside them is ignored and changes
  // nothing.
  same.set_bias(4, 3.f);
  same.set_bias(-1, 3.f);
  EXPECT_EQ(same.knots()[0].w, before);
}

TEST(RationalSpline, TextFormRoundTripIndependentOfLocale) {
  RationalSpline two;
  two.add_knot(0.f, 0.f, 1, 1);
  two.add_knot(1.f, 1.f, 1, 1);
  // A knot is written as x, y, weight, in-mode, out-mode. The 0.5 is the default weight.
  EXPECT_EQ(two.to_string(), "(0,0,0.5,1,1),(1,1,0.5,1,1)");

  RationalSpline s;
  s.add_knot(0.125f, -2.5f, 0, 2);
  s.add_knot(1234567.f, 3.14159265f, 1, 7);
  s.set_weight(1, 0.3f);
  // The tangent scale and the aux value are not part of the text; they are set here to show that
  // they do not survive the round trip.
  s.set_in_tangent_scale(1, 9.f);
  s.set_knot_aux(0, 3.f);
  // A locale with a decimal comma must change neither the text nor the parse.
  const char* old = std::setlocale(LC_ALL, nullptr);
  // The name is copied because a later setlocale call may overwrite the buffer behind the returned
  // pointer.
  const std::string saved = old ? old : "C";
  // setlocale returns null and leaves the locale alone when the name is not installed, so the test
  // still runs and reports the reduced coverage at its end.
  const bool have_comma_locale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  const std::string text = s.to_string();
  auto parsed = RationalSpline::from_string(text);
  // Restored before the first assertion, because a failing ASSERT returns from the test and would
  // leave the whole process in the other locale.
  std::setlocale(LC_ALL, saved.c_str());
  // Numbers are written with six significant digits, so 1234567 becomes 1.23457e+06 and reads back
  // as 1234570. The round trip is exact only for values that fit in six digits.
  EXPECT_EQ(text, "(0.125,-2.5,0.5,0,2),(1.23457e+06,3.14159,0.3,1,7)");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->knot_count(), 2);
  const auto& k = parsed->knots();
  EXPECT_EQ(k[0].x, 0.125f);
  EXPECT_EQ(k[0].y, -2.5f);
  EXPECT_EQ(k[0].in_mode, 0);
  EXPECT_EQ(k[0].out_mode, 2);
  // The parsed knot has the default aux 0.5, not the 3 set above; likewise the in-scale of the
  // second knot is back at 0.
  EXPECT_EQ(k[0].aux, 0.5f);
  EXPECT_EQ(k[1].x, 1234570.f);
  EXPECT_EQ(k[1].y, 3.14159f);
  EXPECT_EQ(k[1].w, 0.3f);
  EXPECT_EQ(k[1].in_scale, 0.f);
  EXPECT_EQ(k[1].out_mode, 7);
  // The rounding happens once: writing the parsed curve again gives the same text.
  EXPECT_EQ(parsed->to_string(), text);
  if (!have_comma_locale) GTEST_LOG_(INFO) << "no comma locale installed; checked in the C locale only";
}

TEST(RationalSpline, ParserErrorsAndTolerance) {
  struct Case {
    const char* text;
    int knots;  // -1: rejected with "Invalid knot string <token>"
    const char* token;
  };
  // One bad knot rejects the whole string, even after good ones. Text before an opening bracket is
  // skipped, and a number that is not finite as a float is an error, whereas text that is no
  // number at all is not.
  const Case cases[] = {
      {"", 0, nullptr},
      {"junk(0,0,0.5,1,1)", 1, nullptr},
      {"( 1.5 ,abc,0.5,1,1)", 1, nullptr},  // blanks skipped, unparsable text reads as 0
      {"(1,2)", -1, "(1,2)"},
      {"(0,0,0.5,1,1),(1,2)", -1, "(1,2)"},
      {"(nan,0,0.5,1,1)", -1, "(nan,0,0.5,1,1)"},
      {"(0,inf,0.5,1,1)", -1, "(0,inf,0.5,1,1)"},
      {"(0,1,-INF,1,1),", -1, "(0,1,-INF,1,1),"},
      {"(1e999,0,0.5,1,1)", -1, "(1e999,0,0.5,1,1)"},
      {"(1e39,0,0.5,1,1)", -1, "(1e39,0,0.5,1,1)"},  // beyond the float range
  };
  for (const Case& c : cases) {
    // The log keeps growing across cases, so its length is noted first and the search covers just
    // what this parse added.
    const size_t before = read_log().size();
    auto s = RationalSpline::from_string(c.text);
    if (c.knots < 0) {
      EXPECT_FALSE(s) << c.text;
      EXPECT_NE(read_log().substr(before).find(std::string("Invalid knot string ") + c.token), std::string::npos)
          << c.text;
    } else {
      ASSERT_TRUE(s) << c.text;
      EXPECT_EQ(s->knot_count(), c.knots) << c.text;
    }
  }
  auto s = RationalSpline::from_string("( 1.5 ,abc,0.5,1,1)");
  EXPECT_EQ(s->knots()[0].x, 1.5f);
  EXPECT_EQ(s->knots()[0].y, 0.f);
}

TEST(RationalSpline, ArithmeticAndComparisons) {
  RationalSpline a, b;
  EXPECT_TRUE(a == b);
  // The comparison must hold at every rank, and with no ranks it holds trivially. Two empty curves
  // are therefore equal and also less than each other, so < is not a strict ordering fit for
  // sorting.
  EXPECT_TRUE(a < b);
  a.add_knot(0.f, 1.f, 1, 1);
  a.add_knot(2.f, 3.f, 1, 1);
  b.add_knot(1.f, 1.f, 0, 0);
  RationalSpline longer;
  longer.add_knot(1.f, 1.f, 1, 1);
  longer.add_knot(1.f, 1.f, 1, 1);
  longer.add_knot(9.f, 9.f, 2, 2);

  RationalSpline c = a;
  // Knots are added in pairs, weight included: (0, 1) and (1, 1) give (1, 2), and the two default
  // weights of 0.5 sum to 1.
  c += b;  // shorter other: only the pair changes
  ASSERT_EQ(c.knot_count(), 2);
  EXPECT_EQ(c.knots()[0].x, 1.f);
  EXPECT_EQ(c.knots()[0].y, 2.f);
  EXPECT_EQ(c.knots()[0].w, 1.f);
  EXPECT_EQ(c.knots()[1].x, 2.f);
  RationalSpline d = a;
  d += longer;  // longer other: the rest is appended whole
  ASSERT_EQ(d.knot_count(), 3);
  EXPECT_EQ(d.knots()[2].in_mode, 2);
  // Subtraction does not undo the append. The third knot stays and becomes 9 - 9 = 0 in x, so it
  // now has the same x as the first.
  d -= longer;
  EXPECT_EQ(d.knot_count(), 3);
  EXPECT_EQ(d.knots()[0].x, 0.f);
  EXPECT_EQ(d.knots()[2].x, 0.f);
  RationalSpline e = a;
  // Scaling multiplies x, the weight and aux as well; the modes are left as they are.
  e *= 2.f;
  EXPECT_EQ(e.knots()[1].x, 4.f);
  EXPECT_EQ(e.knots()[1].w, 1.f);
  EXPECT_EQ(e.knots()[1].aux, 1.f);
  EXPECT_EQ(e.knots()[1].in_mode, 1);

  RationalSpline a2 = a;
  EXPECT_TRUE(a == a2);
  EXPECT_FALSE(a < a2);
  EXPECT_FALSE(a == b);     // counts differ
  EXPECT_TRUE(b < a);       // fewer knots is smaller
  RationalSpline shifted;
  shifted.add_knot(1.f, 2.f, 1, 1);
  shifted.add_knot(3.f, 4.f, 1, 1);
  shifted.set_weight(0, 0.6f);
  shifted.set_weight(1, 0.6f);
  // The first knot's in-control is 0 in every spline, so with equal counts
  // the strict test over all ranks fails even for a spline above the other.
  EXPECT_FALSE(a < shifted);
  EXPECT_FALSE(shifted < a);
  EXPECT_FALSE(a == shifted);
}

// --- Spline-driven field operations ----------------------------------------

namespace {

// A curve from -1 below 0.5 rising to 2 at 2.
std::shared_ptr<RationalSpline> ramp() {
  // The part left of 0.5 is negative so that the operations have to clamp it. The curve is
  // returned without update(), which a later test relies on when it expects it to be dirty.
  auto s = std::make_shared<RationalSpline>();
  s->add_knot(0.f, -1.f, 1, 1);
  s->add_knot(0.5f, 0.f, 1, 1);
  s->add_knot(2.f, 2.f, 1, 1);
  return s;
}

// Fills the whole storage, padding included, with one of 1000 evenly spaced levels from lo to hi.
// The same size, range and salt give the same data again, so a test can rebuild an input instead
// of copying it.
void fill(FieldT<float>& f, float lo, float hi, unsigned salt) {
  const size_t n = f.padded_size();
  for (size_t i = 0; i < n; ++i) f.data()[i] = lo + (hi - lo) * float((i * 2654435761u + salt) % 1000) / 999.f;
}

}  // namespace

TEST(SplineFieldOps, FormulasPerElement) {
  auto s = ramp();
  FieldT<float> in(5, 4, 3), key(5, 4, 3), out(5, 4, 3);
  fill(in, -0.5f, 2.f, 1);
  fill(key, -1.f, 3.f, 7);
  s->update();
  // The strength of an operation is the curve at the key, with negative values cut to 0. A NaN
  // fails the comparison and also becomes 0.
  auto sp = [&](float k) {
    const float e = s->evaluate(k);
    return e > 0.f ? e : 0.f;
  };
  const float amount = 0.7f, fraction = 0.4f;
  using HOp = void (*)(FieldT<float>&, const FieldT<float>&, const FieldT<float>&, RationalSpline&, float);
  struct Op {
    int kind;
    HOp run;
    float step;
  };
  // The linear operations take the last argument as the largest amount moved in a step, the
  // exponential ones as a fraction of what could be moved.
  const Op ops[] = {{0, vlx::decay_linear, amount},
                    {1, vlx::emit_linear, amount},
                    {2, vlx::decay_exponential, fraction},
                    {3, vlx::emit_exponential, fraction}};
  for (const Op& op : ops) {
    // For v = 1.5 and a curve value of 1.2, the linear pair gives 0.8 and 0.7 with amount 0.7, and
    // the exponential pair 1.02 and 0.48 with fraction 0.4. The comparison is exact, so reordering
    // the float arithmetic in an operation can fail it.
    op.run(out, in, key, *s, op.step);
    for (size_t i = 0; i < in.padded_size(); ++i) {
      const float v = in.data()[i], e = sp(key.data()[i]);
      float expect;
      if (op.kind == 0) expect = std::max(v - std::min(e, amount), 0.f);
      else if (op.kind == 1) expect = std::min(v, std::min(e, amount));
      else if (op.kind == 2) expect = v - std::min(e, v) * fraction;
      else expect = std::min(e, v) * fraction;
      ASSERT_EQ(out.data()[i], expect) << op.kind << " at " << i;
    }
  }
  // Unlike the four operations above, this one stores the curve value itself, negative values
  // included.
  vlx::apply_function(out, in, *s);
  for (size_t i = 0; i < in.padded_size(); ++i) ASSERT_EQ(out.data()[i], s->evaluate(in.data()[i]));
  // Decay plus emission gives back the input wherever it is not negative.
  FieldT<float> d(5, 4, 3), e(5, 4, 3);
  const std::pair<HOp, HOp> pairs[] = {{vlx::decay_linear, vlx::emit_linear},
                                       {vlx::decay_exponential, vlx::emit_exponential}};
  for (const auto& pair : pairs) {
    // Both halves limit what is moved to what is there: v = 0.3 with a curve value of 1 and step
    // 0.5 decays to 0 and emits 0.3. The tolerance covers the rounding of the sum.
    pair.first(d, in, key, *s, 0.5f);
    pair.second(e, in, key, *s, 0.5f);
    for (size_t i = 0; i < in.padded_size(); ++i)
      if (in.data()[i] >= 0.f) {
        ASSERT_NEAR(d.data()[i] + e.data()[i], in.data()[i], 1e-6f);
      }
  }
}

TEST(SplineFieldOps, NegativeAndNaNCurvesSizesAndInPlace) {
  FieldT<float> in(4, 3, 2), key(4, 3, 2), out(4, 3, 2);
  fill(in, 0.f, 3.f, 3);
  fill(key, 0.f, 1.f, 4);
  RationalSpline neg;
  // A single knot makes the curve constant, so these two are negative or NaN for any key. Both
  // must act as strength 0: decay copies the input and emission writes 0.
  neg.add_knot(0.f, -3.f, 1, 1);
  RationalSpline nan_curve;
  nan_curve.add_knot(0.f, NAN, 1, 1);
  for (RationalSpline* s : {&neg, &nan_curve}) {
    vlx::decay_linear(out, in, key, *s, 1.f);
    for (size_t i = 0; i < in.padded_size(); ++i) ASSERT_EQ(out.data()[i], in.data()[i]);
    vlx::decay_exponential(out, in, key, *s, 1.f);
    for (size_t i = 0; i < in.padded_size(); ++i) ASSERT_EQ(out.data()[i], in.data()[i]);
    vlx::emit_linear(out, in, key, *s, 1.f);
    for (size_t i = 0; i < in.padded_size(); ++i) ASSERT_EQ(out.data()[i], 0.f);
    vlx::emit_exponential(out, in, key, *s, 1.f);
    for (size_t i = 0; i < in.padded_size(); ++i) ASSERT_EQ(out.data()[i], 0.f);
  }
  // Linear decay never goes negative; linear emission of a negative input
  // returns it; fraction 1 with a curve above the input.
  RationalSpline high;
  high.add_knot(0.f, 10.f, 1, 1);
  FieldT<float> negin(4, 3, 2);
  fill(negin, -2.f, -1.f, 5);
  // For an input of -1.5, decay computes max(-1.5 - 0.5, 0) = 0, while emission computes min(-1.5,
  // 0.5) and returns -1.5.
  vlx::decay_linear(out, negin, key, high, 0.5f);
  for (size_t i = 0; i < in.padded_size(); ++i) ASSERT_EQ(out.data()[i], 0.f);
  vlx::emit_linear(out, negin, key, high, 0.5f);
  for (size_t i = 0; i < in.padded_size(); ++i) ASSERT_EQ(out.data()[i], negin.data()[i]);
  // The curve value 10 exceeds every input, so the moved amount is the input itself and fraction 1
  // moves all of it, with no rounding left over.
  vlx::decay_exponential(out, in, key, high, 1.f);
  for (size_t i = 0; i < in.padded_size(); ++i) ASSERT_EQ(out.data()[i], 0.f);
  vlx::emit_exponential(out, in, key, high, 1.f);
  for (size_t i = 0; i < in.padded_size(); ++i) ASSERT_EQ(out.data()[i], in.data()[i]);

  // Equal stored sizes with other dimensions pass; other sizes throw first.
  FieldT<float> flat(10, 6, 1), other(4, 3, 3);
  auto s = ramp();
  EXPECT_TRUE(s->dirty());
  EXPECT_NO_THROW(vlx::decay_linear(out, in, flat, *s, 1.f));
  EXPECT_FALSE(s->dirty());  // brought up to date by the operation
  // Remembered to show that the failing calls below throw before they write to the output.
  const float keep = out.data()[0];
  // Pairs a mismatched call with the line number its exception text must contain, which tells the
  // checks of the five operations apart. Moving those checks in their source file changes the
  // expected numbers.
  struct Line {
    int line;
    std::function<void()> run;
  };
  const Line lines[] = {{473, [&] { vlx::apply_function(out, other, *s); }},
                        {488, [&] { vlx::decay_linear(out, in, other, *s, 1.f); }},
                        {507, [&] { vlx::emit_linear(other, in, key, *s, 1.f); }},
                        {526, [&] { vlx::decay_exponential(out, other, key, *s, 1.f); }},
                        {546, [&] { vlx::emit_exponential(out, in, other, *s, 1.f); }}};
  for (const Line& l : lines) {
    try {
      l.run();
      // Records the failure and goes on, so the remaining operations are still tried.
      ADD_FAILURE() << l.line;
    } catch (const vlx::FieldDimensionMismatchException& e) {
      EXPECT_EQ(std::string(e.what()),
                "FieldDimensionMismatchException in Core/math/rational_spline:" + std::to_string(l.line) + ": ");
    }
  }
  EXPECT_EQ(out.data()[0], keep);
  // In place.
  FieldT<float> copy(4, 3, 2), ref(4, 3, 2);
  fill(copy, 0.f, 3.f, 3);
  // The reference has to be computed first, because the next call overwrites its own input.
  vlx::decay_linear(ref, copy, key, *s, 0.3f);
  vlx::decay_linear(copy, copy, key, *s, 0.3f);
  for (size_t i = 0; i < copy.padded_size(); ++i) ASSERT_EQ(copy.data()[i], ref.data()[i]);
}

// The device twins run the same per-element formulas on the emulated device;
// an out-of-memory failure completes the call on the CPU.
class SplineFieldOpsOnDevice : public test_support::EmulatedDevice {};

TEST_F(SplineFieldOpsOnDevice, DeviceTwinsAgreeAndFallBackOnOutOfMemory) {
  // The comparisons below would prove nothing about the device if the thread were already on the
  // CPU.
  ASSERT_TRUE(test_support::on_gpu());
  auto s = ramp();
  // Gives each call fresh storage with repeatable contents, so the device operations work on
  // fields separate from the CPU inputs but equal to them.
  auto make = [](float lo, float hi, unsigned salt) {
    auto f = std::make_shared<FieldT<float>>(6, 5, 4);
    fill(*f, lo, hi, salt);
    return f;
  };
  auto hin = make(-0.5f, 2.f, 1), hkey = make(-1.f, 3.f, 2);
  using MOp = void (*)(vlx::MField&, vlx::MField&, vlx::MField&, RationalSpline&, float);
  using HOp = void (*)(FieldT<float>&, const FieldT<float>&, const FieldT<float>&, RationalSpline&, float);
  // Both members name the same overloaded function; the pair's types select the MField version
  // first and the FieldT version second.
  const std::pair<MOp, HOp> ops[] = {{vlx::decay_linear, vlx::decay_linear},
                                     {vlx::emit_linear, vlx::emit_linear},
                                     {vlx::decay_exponential, vlx::decay_exponential},
                                     {vlx::emit_exponential, vlx::emit_exponential}};
  for (const auto& op : ops) {
    FieldT<float> ref(6, 5, 4);
    op.second(ref, *hin, *hkey, *s, 0.6f);
    vlx::MField in(make(-0.5f, 2.f, 1)), key(make(-1.f, 3.f, 2)), out(make(0.f, 0.f, 0));
    op.first(out, in, key, *s, 0.6f);
    // Checked before cpu() asks for the host data, to show that the result was produced in device
    // memory.
    EXPECT_EQ(out.memory_type(), vlx::FIELD_MEMORY_CUDA);
    FieldT<float>& got = out.cpu();
    // The comparison covers the addressable cells and leaves out the padding, unlike the CPU tests
    // above.
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(got(x, y, z), ref(x, y, z));
  }
  {
    FieldT<float> ref(6, 5, 4);
    vlx::apply_function(ref, *hin, *s);
    vlx::MField in(make(-0.5f, 2.f, 1)), out(make(0.f, 0.f, 0));
    vlx::apply_function(out, in, *s);
    FieldT<float>& got = out.cpu();
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(got(x, y, z), ref(x, y, z));
  }
  {  // out of memory on the first upload: CPU result, thread on the CPU
    FieldT<float> ref(6, 5, 4);
    vlx::decay_exponential(ref, *hin, *hkey, *s, 0.3f);
    vlx::MField in(make(-0.5f, 2.f, 1)), key(make(-1.f, 3.f, 2)), out(make(0.f, 0.f, 0));
    // With zero allocations allowed, the very first one fails. The fault is cleared right after
    // the call so that it cannot reach later work.
    cuda_emu::fail_allocations_after(0);
    vlx::decay_exponential(out, in, key, *s, 0.3f);
    cuda_emu::clear_faults();
    // The fallback outlasts the call: the thread stays on the CPU. This block must therefore come
    // last, or the device comparisons would run on the CPU.
    EXPECT_FALSE(vlx::thread_uses_gpu(vlx::current_thread_id()));
    EXPECT_EQ(out.memory_type(), vlx::FIELD_MEMORY_CPU);
    FieldT<float>& got = out.cpu();
    for (int z = 0; z < 4; ++z)
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(got(x, y, z), ref(x, y, z));
  }
}

// --- Sampled functions and integral tables -----------------------------------

TEST(DiscreteFunction1D, InterpolationAndEnds) {
  DiscreteFunction1D<float> f;
  // A function without samples evaluates to 0.
  EXPECT_EQ(f.evaluate(1.0), 0.f);
  // The three samples sit at x = 1, 2 and 3. Between them values are interpolated, so 1.5 gives
  // 15; outside, the end slopes continue the line, so 0 gives 10 + (-1) * (-1) = 11 and 4 gives 40
  // + 2 = 42. The width is stored separately and must agree with x_max - x_min.
  f.x_min = 1.0;
  f.x_max = 3.0;
  f.width = 2.0;
  f.low_slope = -1.f;
  f.high_slope = 2.f;
  f.samples = {10.f, 20.f, 40.f};
  struct Case {
    double x;
    float v;
  };
  const Case cases[] = {{1.0, 10.f}, {3.0, 40.f}, {0.0, 11.f}, {4.0, 42.f}, {1.5, 15.f}, {2.5, 30.f}, {2.0, 20.f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(f.evaluate(c.x), c.v) << c.x;
  // NaN propagates here, whereas the spline turns it into 0.
  EXPECT_TRUE(std::isnan(f.evaluate(NAN)));

  DiscreteFunction1D<Vec3f> colour;
  colour.x_min = 0.0;
  colour.x_max = 1.0;
  colour.width = 1.0;
  colour.samples = {Vec3f{{0.f, 1.f, 2.f}}, Vec3f{{1.f, 3.f, 2.f}}};
  const Vec3f mid = colour.evaluate(0.25);
  EXPECT_FLOAT_EQ(mid[0], 0.25f);
  EXPECT_FLOAT_EQ(mid[1], 1.5f);
  EXPECT_FLOAT_EQ(mid[2], 2.f);
}

TEST(TabulateSpline, ConstantFlatAndDegenerateCurves) {
  {  // constant c over [x0, x1]: samples c*x, slopes c
    RationalSpline s;
    s.add_knot(1.f, 2.5f, 1, 1);
    s.add_knot(3.f, 2.5f, 1, 1);
    DiscreteFunction1D<float> t;
    // The fourth argument is a density per unit of x: 4 over a domain 2 wide gives 8 samples. The
    // integral starts at x = 0 with the first value held to the left, so the first sample is 2.5 *
    // 1, not 0.
    vlx::tabulate_spline(s, nullptr, t, 4, 0.001f);
    EXPECT_EQ(t.x_min, 1.0);
    EXPECT_EQ(t.x_max, 3.0);
    ASSERT_EQ(t.samples.size(), 8u);
    for (size_t j = 0; j < t.samples.size(); ++j)
      EXPECT_NEAR(t.samples[j], 2.5 * (1.0 + 2.0 * double(j) / 7.0), 1e-5);
    EXPECT_EQ(t.low_slope, 2.5f);
    EXPECT_EQ(t.high_slope, 2.5f);
    // Past the end the table grows by its high slope: 7.5 at x = 3 plus 2.5 * 2 gives 12.5.
    EXPECT_NEAR(t.evaluate(5.0), 2.5 * 5.0, 1e-5);  // continues the integral
  }
  {  // a short domain still has two samples
    RationalSpline s;
    s.add_knot(0.f, 1.f, 0, 0);
    s.add_knot(1e-4f, 2.f, 0, 0);
    DiscreteFunction1D<float> t;
    // The density alone would ask for 256 * 0.0001, less than one sample; two are needed to
    // interpolate.
    vlx::tabulate_spline(s, nullptr, t, 256, 0.001f);
    EXPECT_EQ(t.samples.size(), 2u);
  }
  {  // fewer than two knots: one sample 0 at x = 0, slopes the curve's value
    RationalSpline s;
    s.add_knot(4.f, 3.f, 1, 1);
    DiscreteFunction1D<float> t;
    vlx::tabulate_spline(s, nullptr, t, 256, 0.001f);
    ASSERT_EQ(t.samples.size(), 1u);
    EXPECT_EQ(t.samples[0], 0.f);
    EXPECT_EQ(t.x_min, 0.0);
    EXPECT_EQ(t.x_max, 0.0);
    EXPECT_EQ(t.low_slope, 3.f);
    EXPECT_EQ(t.evaluate(0.0), 0.f);
  }
}

TEST(TabulateSpline, IntegralOfACurvedSplineMatchesQuadrature) {
  RationalSpline s;
  s.add_knot(0.f, 0.f, 1, 1);
  s.add_knot(0.3f, 1.f, 1, 1);
  s.add_knot(0.6f, 0.2f, 0, 0);
  s.add_knot(1.f, 0.8f, 2, 2);
  s.set_weight(1, 0.15f);
  s.set_in_tangent_scale(3, 4.f);
  s.update();
  DiscreteFunction1D<float> t;
  vlx::tabulate_spline(s, nullptr, t, 1024, 0.001f);
  ASSERT_EQ(t.samples.size(), 1024u);
  // Composite Simpson on the spline itself.
  auto integral = [&](double b) {
    // Simpson's rule needs an even number of intervals: inner points are weighted 4 and 2 in turn,
    // the two ends 1. The lower limit is 0, which is also where the table starts.
    const int n = 20000;
    const double h = b / n;
    double sum = s.evaluate(0.f) + s.evaluate(float(b));
    for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * s.evaluate(float(i * h));
    return sum * h / 3.0;
  };
  for (double x : {0.1, 0.3, 0.45, 0.77, 1.0}) EXPECT_NEAR(t.evaluate(x), integral(x), 2e-3) << x;

  // The colour form without a colour function is the grey of the float form.
  DiscreteFunction1D<Vec3f> c;
  vlx::tabulate_color_spline(s, nullptr, c, 1024, 0.001f);
  ASSERT_EQ(c.samples.size(), t.samples.size());
  for (size_t j = 0; j < t.samples.size(); j += 97)
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(c.samples[j][k], t.samples[j]);
}

TEST(TabulateSpline, IntegrandFunctionMustBeADiscreteTable) {
  RationalSpline s;
  s.add_knot(0.f, 0.f, 0, 0);
  s.add_knot(1.f, 1.f, 0, 0);
  // fn(y) = 2y sampled on [0, 1]: the table integrates 2x = x^2.
  DiscreteFunction1D<float> twice;
  twice.x_min = 0.0;
  twice.x_max = 1.0;
  twice.width = 1.0;
  twice.low_slope = twice.high_slope = 2.f;
  // Sample j lies at x = j / 10 and holds 0.2 * j. The curve itself is y = x, so the integrand is
  // 2x and the table should give 0.25 at x = 0.5.
  for (int j = 0; j <= 10; ++j) twice.samples.push_back(0.2f * float(j));
  DiscreteFunction1D<float> t;
  vlx::tabulate_spline(s, &twice, t, 64, 0.001f);
  for (double x : {0.25, 0.5, 1.0}) EXPECT_NEAR(t.evaluate(x), x * x, 2e-3) << x;

  // Implements the interface correctly and is still refused: the integrand is accepted by its
  // concrete type, and the error names the type that is required.
  struct Plain : vlx::Function1D<float> {
    float evaluate(double x) const override { return float(x); }
  } plain;
  try {
    vlx::tabulate_spline(s, &plain, t, 64, 0.001f);
    FAIL();
  } catch (const vlx::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("DiscreteFunction1D"), std::string::npos);
  }
  struct PlainColour : vlx::Function1D<Vec3f> {
    Vec3f evaluate(double) const override { return Vec3f{{0.f, 0.f, 0.f}}; }
  } plain_colour;
  DiscreteFunction1D<Vec3f> c;
  EXPECT_THROW(vlx::tabulate_color_spline(s, &plain_colour, c, 64, 0.001f), vlx::Exception);
}

// A flatness test that can never pass ends at the depth bound.
TEST(TabulateSpline, UnflattenableCurvesTerminate) {
  RationalSpline curved;
  curved.add_knot(0.f, 0.f, 1, 1);
  curved.add_knot(0.5f, 1.f, 1, 1);
  curved.add_knot(1.f, 0.f, 1, 1);
  DiscreteFunction1D<float> t;
  // No deviation is below zero or a negative number, and comparisons with NaN are false, so a
  // curved piece can be split until the depth bound ends it.
  for (float tol : {0.f, -1.f, NAN}) {
    vlx::tabulate_spline(curved, nullptr, t, 64, tol);
    EXPECT_EQ(t.samples.size(), 64u);
    EXPECT_NEAR(t.samples.back(), 0.5, 0.05);  // about the area under the bump
  }
}

// Pieces with a non-finite control value contribute nothing, so the table
// keeps finite samples: a curve that is non-finite everywhere degenerates to
// the one-sample table, and the finite segments of a partly broken curve are
// integrated as they are.
TEST(TabulateSpline, NonFinitePiecesAreDropped) {
  DiscreteFunction1D<float> t;
  RationalSpline broken;
  broken.add_knot(0.f, 0.f, 1, 1);
  broken.add_knot(1.f, std::numeric_limits<float>::infinity(), 1, 1);
  broken.add_knot(2.f, 0.f, 1, 1);
  // Both segments touch the infinite knot, so no piece is left to integrate.
  vlx::tabulate_spline(broken, nullptr, t, 16, 0.001f);
  ASSERT_EQ(t.samples.size(), 1u);
  EXPECT_EQ(t.samples[0], 0.f);
  EXPECT_EQ(t.width, 0.0);

  RationalSpline partly;  // a straight ramp 0 -> 1 on [0, 1], then a knot at infinity
  partly.add_knot(0.f, 0.f, 0, 0);
  partly.add_knot(1.f, 1.f, 0, 0);
  partly.add_knot(2.f, std::numeric_limits<float>::infinity(), 0, 0);
  vlx::tabulate_spline(partly, nullptr, t, 16, 0.001f);
  EXPECT_EQ(t.x_min, 0.0);
  // The table ends with the last finite piece, not with the last knot at 2. The ramp contributes
  // half of 1 * 1.
  EXPECT_EQ(t.x_max, 1.0);
  for (float v : t.samples) EXPECT_TRUE(std::isfinite(v));
  EXPECT_NEAR(t.evaluate(1.0), 0.5, 1e-6);
}

// --- Flattening of a segment ----------------------------------------------------

namespace {

// One straight piece from (xa, ya) to (xb, yb), with the types the callback receives: double for
// x, float for y.
struct FlatPiece {
  double xa;
  float ya;
  double xb;
  float yb;
};

// Collects the pieces in the order they are delivered. A stop_after of 0 means no limit; otherwise
// the callback returns false on the piece that reaches the limit, and that piece is kept, so 3
// gives exactly three.
std::vector<FlatPiece> flat_pieces(const vlx::RationalCubicSegment& seg, float tolerance, size_t stop_after = 0) {
  std::vector<FlatPiece> pieces;
  vlx::flatten_segment(seg, tolerance, [&](double xa, float ya, double xb, float yb) {
    pieces.push_back({xa, ya, xb, yb});
    return stop_after == 0 || pieces.size() < stop_after;
  });
  return pieces;
}

}  // namespace

// The pieces of a curved segment chain from its first knot to its second,
// their ends lie on the curve and their middles within the tolerance of it.
TEST(SegmentFlattening, PiecesChainAlongTheCurveWithinTheTolerance) {
  RationalSpline s;
  s.add_knot(0.f, 0.f, 1, 1);
  s.add_knot(1.f, 1.f, 1, 1);
  s.add_knot(3.f, -0.5f, 1, 1);
  s.update();
  for (size_t i = 0; i < 2; ++i)
    for (float tolerance : {0.05f, 0.002f}) {
      const vlx::RationalCubicSegment seg = vlx::spline_segment(s, i);
      const std::vector<FlatPiece> pieces = flat_pieces(seg, tolerance);
      // Must be fatal, since front() and back() below need a non-empty list. More than one piece
      // also shows that the segment was really split.
      ASSERT_GT(pieces.size(), 1u) << "segment " << i;
      EXPECT_EQ(pieces.front().xa, seg.x0);
      EXPECT_EQ(pieces.back().xb, seg.x1);
      EXPECT_EQ(pieces.front().ya, seg.c[0]);
      EXPECT_EQ(pieces.back().yb, seg.c[3]);
      for (size_t k = 0; k < pieces.size(); ++k) {
        const FlatPiece& p = pieces[k];
        if (k > 0) {
          // Exact equality is intended: neighbours share the same end, so an integral over the
          // pieces has neither gaps nor overlaps.
          EXPECT_EQ(p.xa, pieces[k - 1].xb);
        }
        EXPECT_NEAR(p.yb, s.evaluate(float(p.xb)), 1e-4);
        const double xm = 0.5 * (p.xa + p.xb);
        // The middle of the straight piece is compared with the curve at the same x, where the
        // allowed distance is the tolerance itself.
        EXPECT_NEAR(0.5 * (p.ya + p.yb), s.evaluate(float(xm)), tolerance) << "segment " << i << " piece " << k;
      }
    }
}

// The walk stops when the callback says so; a flatness test that can never
// pass ends at the deepest halving; a segment without a finite shape gives no
// pieces.
TEST(SegmentFlattening, StopsOnRequestAndEndsOnUnflattenableSegments) {
  // An S shape with equal weights: at t = 0.5 the inner values contribute 0.375 - 0.375 = 0, so
  // its middle lies on the line between the ends although the curve reaches about 0.28 at t =
  // 0.25. Looking at the midpoint alone would take it for straight.
  const vlx::RationalCubicSegment curved{{0.f, 1.f, -1.f, 0.f}, {1.f, 1.f, 1.f, 1.f}, 0.0, 1.0};
  EXPECT_EQ(flat_pieces(curved, 1e-3f, 3).size(), 3u);
  // The return value tells whether the walk was completed: false when the callback stopped it,
  // true otherwise.
  EXPECT_FALSE(vlx::flatten_segment(curved, 1e-3f, [](double, float, double, float) { return false; }));
  EXPECT_TRUE(vlx::flatten_segment(curved, 1e-3f, [](double, float, double, float) { return true; }));

  // Each level of halving doubles the pieces, so the depth bound limits their number to this power
  // of two.
  const size_t deepest = size_t(1) << vlx::kMaxSegmentFlattenDepth;
  const size_t exact = flat_pieces(curved, 0.f).size();  // some halves come out exactly straight
  EXPECT_LE(exact, deepest);
  EXPECT_GT(exact, deepest / 2);
  // With NaN even an exactly straight half fails the test, so no branch ends early and the full
  // count is reached.
  EXPECT_EQ(flat_pieces(curved, std::numeric_limits<float>::quiet_NaN()).size(), deepest);

  const float inf = std::numeric_limits<float>::infinity();
  // The three cases place the non-finite number in a control value, a weight and an end of the x
  // range.
  const vlx::RationalCubicSegment broken[] = {
      {{0.f, inf, 1.f, 0.f}, {1.f, 1.f, 1.f, 1.f}, 0.0, 1.0},
      {{0.f, 1.f, 1.f, 0.f}, {1.f, 1.f, std::nanf(""), 1.f}, 0.0, 1.0},
      {{0.f, 1.f, 1.f, 0.f}, {1.f, 1.f, 1.f, 1.f}, 0.0, double(inf)},
  };
  for (const auto& seg : broken) EXPECT_TRUE(flat_pieces(seg, 1e-3f).empty());
}
