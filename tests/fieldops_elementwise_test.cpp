// Iteration drivers, element-wise operations and reductions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Core/math/field_iteration.h"
#include "Core/math/field_ops.h"
#include "fieldops_support.h"

using namespace vlx;
using namespace fieldops_test;

namespace {

// NaN compares unequal to everything, itself included, so the tests look for it with isnan or
// compare bit patterns.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Plain references of the per-element results, with the selection rules
// written out: max(p, q) = p > q ? p : q.
float ref_max(float p, float q) { return p > q ? p : q; }
// A comparison with NaN is false, so the second argument is returned: ref_min(NaN, 2) is 2 but
// ref_min(2, NaN) is NaN. The argument order in the tables below is therefore part of the expected
// result.
float ref_min(float p, float q) { return p < q ? p : q; }

// Pairs a whole-grid operation with the scalar formula it must reproduce. Both are plain function
// pointers, so lambdas in the table cannot capture anything.
struct UnaryCase {
  const char* name;
  // Arguments are output, input and the scalar a; the reference takes the element first and then
  // a.
  void (*op)(FieldT<float>&, const FieldT<float>&, float);
  float (*ref)(float, float);
};
// Operations whose signature already fits are listed directly. copy_field has no scalar, so a
// lambda accepts and ignores it.
const UnaryCase kUnary[] = {
    {"copy_field", [](FieldT<float>& o, const FieldT<float>& i, float) { copy_field(o, i); }, [](float x, float) { return x; }},
    {"scal", scal, [](float x, float a) { return a * x; }},
    {"add", add, [](float x, float a) { return x + a; }},
    {"add_max0", add_max0, [](float x, float a) { return ref_max(0.0f, x + a); }},
    {"min_a_x", min_a_x, [](float x, float a) { return ref_min(a, x); }},
    {"max_a_x", max_a_x, [](float x, float a) { return ref_max(a, x); }},
};

struct BinaryCase {
  const char* name;
  // Output first, then x, y and a. Passing the same grid as output and operand is allowed and
  // tested below.
  void (*op)(FieldT<float>&, const FieldT<float>&, const FieldT<float>&, float);
  float (*ref)(float, float, float);
};
// axpby takes two factors but the table passes one, so the factor of y is fixed at 0.75 in both
// the call and the reference.
const BinaryCase kBinary[] = {
    {"axpy", axpy, [](float x, float y, float a) { return a * x + y; }},
    {"axpby", [](FieldT<float>& o, const FieldT<float>& x, const FieldT<float>& y, float a) { axpby(o, x, y, a, 0.75f); },
     [](float x, float y, float a) { return 0.75f * y + a * x; }},
    {"max_ax_y", max_ax_y, [](float x, float y, float a) { return ref_max(a * x, y); }},
};

// Every element of the padded storage against the plain loop, both into a
// separate grid (streaming) and in place, and with 1 and many threads.
TEST(FieldElementwise, MatchesPlainLoopOverWholeStorage) {
  // The widths give strides of 64, 64, 128 and 192, from a nearly empty row to one just past a
  // multiple of 64.
  const int dims[][3] = {{1, 1, 1}, {3, 5, 2}, {65, 7, 3}, {130, 4, 5}};
  for (auto& d : dims) {
    FieldT<float> x(d[0], d[1], d[2]), y(d[0], d[1], d[2]);
    fill_random(x, 1);
    fill_random(y, 2);
    x.data()[0] = kNaN;  // NaN travels by the selection rules
    for (const auto& c : kUnary) {
      SCOPED_TRACE(std::string(c.name) + " nx=" + std::to_string(d[0]));
      FieldT<float> out(d[0], d[1], d[2]), inplace, out1(d[0], d[1], d[2]);
      with_threads(many_threads(), [&] { c.op(out, x, 0.3f); });
      with_threads(1, [&] { c.op(out1, x, 0.3f); });
      // The copy is made first because x must stay unchanged as the source of the reference
      // values.
      copy_all(inplace, x);
      c.op(inplace, inplace, 0.3f);
      // Runs over the padding too: these operations treat the storage as one flat array and do not
      // skip the ends of rows.
      for (size_t i = 0; i < x.padded_size(); ++i) {
        const float r = c.ref(x.data()[i], 0.3f);
        // Compares bit patterns, since == would fail on equal NaNs and would accept -0 for +0.
        ASSERT_EQ(bits(out.data()[i]), bits(r)) << i;
        ASSERT_EQ(bits(inplace.data()[i]), bits(r)) << i;
      }
      EXPECT_TRUE(same_bits(out, out1, true));
    }
    for (const auto& c : kBinary) {
      SCOPED_TRACE(std::string(c.name) + " nx=" + std::to_string(d[0]));
      FieldT<float> out(d[0], d[1], d[2]), out1(d[0], d[1], d[2]), inplace, inplace_x;
      with_threads(many_threads(), [&] { c.op(out, x, y, -1.5f); });
      with_threads(1, [&] { c.op(out1, x, y, -1.5f); });
      // The output may be either operand, so the call is repeated once with y overwritten and once
      // with x overwritten. Both must match the result written to a separate grid.
      copy_all(inplace, y);
      c.op(inplace, x, inplace, -1.5f);
      copy_all(inplace_x, x);
      c.op(inplace_x, inplace_x, y, -1.5f);
      for (size_t i = 0; i < x.padded_size(); ++i) {
        const float r = c.ref(x.data()[i], y.data()[i], -1.5f);
        ASSERT_EQ(bits(out.data()[i]), bits(r)) << i;
        ASSERT_EQ(bits(inplace.data()[i]), bits(r)) << i;
        ASSERT_EQ(bits(inplace_x.data()[i]), bits(r)) << i;
      }
      EXPECT_TRUE(same_bits(out, out1, true));
    }
  }
}

TEST(FieldElementwise, NaNAndSignedZeroRules) {
  struct Case {
    const char* name;
    float in, a, expect;
    void (*op)(FieldT<float>&, const FieldT<float>&, float);
  } cases[] = {
      {"add_max0 negative gives 0", 0.5f, -1.0f, 0.0f, add_max0},
      {"add_max0 NaN passes", kNaN, 1.0f, kNaN, add_max0},
      {"min_a_x NaN input passes", kNaN, 2.0f, kNaN, min_a_x},
      {"max_a_x NaN a gives input", 3.0f, kNaN, 3.0f, max_a_x},
  };
  // Expected values follow from p > q ? p : q. add_max0 compares 0 > NaN, which is false, and
  // passes the NaN on; max_a_x compares NaN > 3, also false, and returns the input 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldT<float> in(4, 1, 1), out(4, 1, 1);
    set(in, c.in);
    c.op(out, in, c.a);
    // NaN has many bit patterns, so only its presence is checked here.
    if (std::isnan(c.expect))
      EXPECT_TRUE(std::isnan(out(0, 0, 0)));
    else
      EXPECT_EQ(bits(out(0, 0, 0)), bits(c.expect));
  }
  // max(a*x, y): a NaN product gives y, a NaN y gives y.
  FieldT<float> x(2, 1, 1), y(2, 1, 1), out(2, 1, 1);
  x(0, 0, 0) = kNaN;
  y(0, 0, 0) = 4.0f;
  x(1, 0, 0) = 1.0f;
  y(1, 0, 0) = kNaN;
  max_ax_y(out, x, y, 2.0f);
  EXPECT_EQ(out(0, 0, 0), 4.0f);
  EXPECT_TRUE(std::isnan(out(1, 0, 0)));
}

TEST(FieldElementwise, InsideSignMarking) {
  // In these cases bit 28, 29 or 30 makes the result negative, while bit 31 alone or the lower 28
  // bits do not. The sign is set, not flipped, so -3 stays -3. The root is taken of the unmarked
  // value: 4 gives -2 and -3 gives NaN.
  struct Case {
    float x;
    uint32_t flags;
    float sign_expect, sqrt_expect;
  } cases[] = {
      {4.0f, 0x10000000u, -4.0f, -2.0f}, {4.0f, 0x80000000u, 4.0f, 2.0f}, {4.0f, 0x0FFFFFFFu, 4.0f, 2.0f},
      {4.0f, 0x40000000u, -4.0f, -2.0f}, {-3.0f, 0x20000000u, -3.0f, kNaN}, {0.0f, 0x10000000u, -0.0f, -0.0f},
  };
  for (const auto& c : cases) {
    FieldT<float> x(1, 1, 1), out(1, 1, 1);
    FieldT<unsigned int> flags(1, 1, 1);
    set(x, c.x);
    for (size_t i = 0; i < flags.padded_size(); ++i) flags.data()[i] = c.flags;
    apply_inside_sign(out, x, flags);
    // The zero case expects -0, which == could not tell from +0.
    EXPECT_EQ(bits(out(0, 0, 0)), bits(c.sign_expect)) << c.x << " " << c.flags;
    apply_inside_sign_sqrt(out, x, flags);
    if (std::isnan(c.sqrt_expect))
      EXPECT_TRUE(std::isnan(out(0, 0, 0)));
    else
      EXPECT_EQ(bits(out(0, 0, 0)), bits(c.sqrt_expect)) << c.x << " " << c.flags;
  }
}

TEST(FieldElementwise, PaddedSizeCheckBeforeWriting) {
  // 10x20x1 and 30x10x2 share the padded size 1280 and pass.
  FieldT<float> a(10, 20, 1), b(30, 10, 2), c(10, 21, 1);
  set(a, 1.0f);
  EXPECT_NO_THROW(scal(b, a, 2.0f));
  // Element 1279 is the last of the padded storage, beyond the 30 valid cells of its row, so this
  // shows that scal reaches the very end.
  EXPECT_EQ(b.data()[1279], 2.0f);
  set(c, 5.0f);
  try {
    // c has 64 * 21 = 1344 elements against the 1280 of a, so it is refused although both are 10
    // wide.
    scal(c, a, 2.0f);
    FAIL() << "no exception";
  } catch (const FieldDimensionMismatchException& e) {
    EXPECT_EQ(std::string(e.what()), "FieldDimensionMismatchException in Core/math/field:43: ");
  }
  EXPECT_THROW(axpy(c, a, a, 1.0f), FieldDimensionMismatchException);
  try {
    // Here the output fits and the second operand does not. This check reports a different number
    // from the one in scal, and the text is compared in full.
    axpy(a, a, c, 1.0f);
    FAIL() << "no exception";
  } catch (const FieldDimensionMismatchException& e) {
    EXPECT_EQ(std::string(e.what()), "FieldDimensionMismatchException in Core/math/field:732: ");
  }
  // Both grids were the output of a refused call, so their old values prove that sizes are checked
  // before the first write.
  for (size_t i = 0; i < c.padded_size(); ++i) ASSERT_EQ(c.data()[i], 5.0f);
  for (size_t i = 0; i < a.padded_size(); ++i) ASSERT_EQ(a.data()[i], 1.0f);
  // Empty grids run an empty loop.
  FieldT<float> e0, e1;
  EXPECT_NO_THROW(axpy(e0, e0, e1, 1.0f));
  EXPECT_NO_THROW(set(e0, 1.0f));
}

TEST(FieldElementwise, BoxFillClampsToGrid) {
  // Boxes include both corners. The first is cut to x 0..9, y 2 and z 2..3, giving 10 * 1 * 2 = 20
  // cells. Boxes fully outside the grid or with min above max must fill nothing; clamping must not
  // pull the one at x -3..-1 onto column 0.
  struct Case {
    AABBoxT<int, 3> box;
    int count;
  } cases[] = {
      {{{{-5, 2, 2}}, {{1000, 2, 3}}}, 20},
      {{{{0, 0, 0}}, {{9, 9, 9}}}, 1000},
      {{{{10, 0, 0}}, {{20, 9, 9}}}, 0},
      {{{{3, 3, 3}}, {{2, 9, 9}}}, 0},
      {{{{-3, -3, -3}}, {{-1, 9, 9}}}, 0},
  };
  for (const auto& c : cases) {
    FieldT<float> f(10, 10, 10);
    set(f, 0.0f);
    set(f, c.box, 1.0f);
    int count = 0;
    bool inside_only = true;
    for (int z = 0; z < 10; ++z)
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
          if (f(x, y, z) == 1.0f) {
            ++count;
            // Tests against the box before clamping, so a cell filled at the wrong place fails
            // even when the count is right.
            inside_only = inside_only && x >= c.box.min[0] && x <= c.box.max[0] && y >= c.box.min[1] &&
                          y <= c.box.max[1] && z >= c.box.min[2] && z <= c.box.max[2];
          }
    EXPECT_EQ(count, c.count);
    EXPECT_TRUE(inside_only);
    for (int z = 0; z < 10; ++z)
      for (int y = 0; y < 10; ++y)
        for (int x = 10; x < f.stride(); ++x) ASSERT_EQ(f(x, y, z), 0.0f);  // padding untouched
  }
}

// Reductions against plain loops over the valid cells, with garbage in the
// padding, for widths with and without a masked tail group.
TEST(FieldReductions, MatchPlainLoopsAndIgnorePadding) {
  // Widths 4, 64 and 128 divide into groups of four; the others leave one to three cells for the
  // tail, as 131 = 4 * 32 + 3 does.
  const int widths[] = {1, 3, 4, 5, 64, 65, 128, 131};
  for (int nx : widths) {
    SCOPED_TRACE(nx);
    FieldT<float> f(nx, 6, 5);
    fill_random(f, 7, -3.0f, 2.0f);
    // Padding gets huge values of both signs, so reading a single one would upset max, min,
    // infnorm or the sum.
    for (int z = 0; z < 5; ++z)
      for (int y = 0; y < 6; ++y)
        for (int x = nx; x < f.stride(); ++x) f(x, y, z) = (x % 2) ? 1e30f : -1e30f;
    float mx = -kInf, mn = kInf, inf = 0.0f;
    double s = 0.0;
    for (int z = 0; z < 5; ++z)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < nx; ++x) {
          const float v = f(x, y, z);
          mx = std::max(mx, v);
          mn = std::min(mn, v);
          inf = std::max(inf, std::fabs(v));
          s += v;
        }
    EXPECT_EQ(vlx::max(f), mx);
    EXPECT_EQ(vlx::min(f), mn);
    EXPECT_EQ(infnorm(f), inf);
    // The reference adds in double while the result is a float, so the allowed gap grows with the
    // size of the sum.
    EXPECT_NEAR(vlx::sum(f), s, 1e-4 * (1.0 + std::fabs(s)) + 1e-3);
  }
}

// The lane order of the sum is fixed: lane k sums x = k (mod 4) in order and
// the lanes fold as ((l1 + l0) + l2) + l3, so on one thread the result is
// exactly reproducible by a plain loop of that shape.
TEST(FieldReductions, SumFollowsLaneFoldOnOneThread) {
  // 67 = 4 * 16 + 3, so lanes 0 to 2 take one more value per row than lane 3. Lanes restart at x =
  // 0 in each row.
  FieldT<float> f(67, 5, 3);
  fill_random(f, 11, 0.0f, 1000.0f);
  float lanes[4] = {0, 0, 0, 0};
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 67; ++x) lanes[x % 4] += f(x, y, z);
  // Float addition is not associative, so another folding order could change the last bits and
  // fail the exact comparison.
  const float expect = ((lanes[1] + lanes[0]) + lanes[2]) + lanes[3];
  float got = 0;
  with_threads(1, [&] { got = vlx::sum(f); });
  EXPECT_EQ(bits(got), bits(expect));
}

TEST(FieldReductions, SelectionsIndependentOfThreadCount) {
  FieldT<float> f(77, 31, 9);
  fill_random(f, 5, -8.0f, 8.0f);
  float r1[3], rn[3];
  with_threads(1, [&] { r1[0] = vlx::max(f), r1[1] = vlx::min(f), r1[2] = infnorm(f); });
  with_threads(many_threads(), [&] { rn[0] = vlx::max(f), rn[1] = vlx::min(f), rn[2] = infnorm(f); });
  // These reductions pick one of the existing values, so the split among threads cannot matter.
  // The sums below depend on where partial sums are cut and are only required to be close.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(r1[i]), bits(rn[i]));
  float s1 = 0, sn = 0;
  with_threads(1, [&] { s1 = vlx::sum(f); });
  with_threads(many_threads(), [&] { sn = vlx::sum(f); });
  EXPECT_NEAR(s1, sn, 1e-2);
}

// A NaN anywhere among the valid values reaches max, min, infnorm and sum,
// whatever its lane, row and thread block; an infinity reaches max or min
// and infnorm. Padding holding NaN changes nothing.
TEST(FieldReductions, NonFiniteValueAtAnyPositionReachesTheResult) {
  // A row of 7 has one full group of four and a tail of three, so the loops place the value in
  // each lane of both.
  const int nx = 7, ny = 3, nz = 2;
  for (int threads : {1, many_threads()})
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          SCOPED_TRACE(::testing::Message() << "at " << x << "," << y << "," << z << " threads " << threads);
          FieldT<float> f(nx, ny, nz);
          fill_random(f, 3, -1.0f, 1.0f);
          for (int zz = 0; zz < nz; ++zz)
            for (int yy = 0; yy < ny; ++yy)
              for (int xx = nx; xx < f.stride(); ++xx) f(xx, yy, zz) = kNaN;
          with_threads(threads, [&] {
            // Checked before a valid cell is changed: the padding alone holds NaN at this point.
            EXPECT_FALSE(std::isnan(vlx::max(f)) || std::isnan(vlx::min(f)) || std::isnan(infnorm(f)));
            f(x, y, z) = kNaN;
            EXPECT_TRUE(std::isnan(vlx::max(f)));
            EXPECT_TRUE(std::isnan(vlx::min(f)));
            EXPECT_TRUE(std::isnan(infnorm(f)));
            EXPECT_TRUE(std::isnan(vlx::sum(f)));
            // Replaces the NaN in the same cell, which must be gone before the infinities can be
            // seen. infnorm takes magnitudes, so -inf gives +inf.
            f(x, y, z) = -kInf;
            EXPECT_EQ(vlx::min(f), -kInf);
            EXPECT_EQ(infnorm(f), kInf);
            f(x, y, z) = kInf;
            EXPECT_EQ(vlx::max(f), kInf);
          });
        }
  // A grid large enough for several chunks of rows: the partials of the
  // threads keep the NaN too.
  FieldT<float> big(61, 40, 30);
  // The first and last cells, one in the middle and a row start in the last slice, so different
  // threads may meet the NaN.
  const int at[][3] = {{0, 0, 0}, {5, 17, 9}, {60, 39, 29}, {30, 0, 29}};
  for (const auto& p : at)
    for (int threads : {1, many_threads()}) {
      // Refilled each time to remove the NaN left by the previous position.
      fill_random(big, 4, -1.0f, 1.0f);
      big(p[0], p[1], p[2]) = kNaN;
      with_threads(threads, [&] {
        EXPECT_TRUE(std::isnan(vlx::max(big)) && std::isnan(vlx::min(big)) && std::isnan(infnorm(big)))
            << p[0] << "," << p[1] << "," << p[2] << " threads " << threads;
      });
    }
}

TEST(FieldReductions, EmptyAndConstantGrids) {
  // One zero dimension is enough to leave no cells. The results are then the starting values: 0
  // for sum and infnorm, -inf for max and +inf for min, so callers must not take them for data.
  FieldT<float> empty(0, 4, 4), flat(5, 0, 3);
  for (FieldT<float>* g : {&empty, &flat}) {
    EXPECT_EQ(vlx::sum(*g), 0.0f);
    EXPECT_EQ(infnorm(*g), 0.0f);
    EXPECT_EQ(vlx::max(*g), -kInf);
    EXPECT_EQ(vlx::min(*g), kInf);
  }
  // The set call zeroes the padding as well, and only valid cells are then made negative. Reading
  // padding would turn the maximum into 0.
  FieldT<float> neg(3, 3, 3);
  set(neg, 0.0f);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) neg(x, y, z) = -3.0f;
  EXPECT_EQ(vlx::max(neg), -3.0f);  // zero padding does not count
  EXPECT_EQ(infnorm(neg), 3.0f);
}

TEST(FieldSlices, VisitValidCellsOfOneSliceOnly) {
  struct Case {
    // visits is the cell count of the slice, such as 4 * 5 for x = 2 in a 3x4x5 grid. An index
    // below 0 or equal to the axis length is accepted and visits nothing.
    int axis, index, visits;
  } cases[] = {{0, 2, 4 * 5}, {1, 3, 3 * 5}, {2, 4, 3 * 4}, {0, 3, 0}, {1, -1, 0}, {2, 5, 0}};
  for (const auto& c : cases) {
    FieldT<float> f(3, 4, 5);
    set(f, 0.0f);
    const SetBorderOper op{1.0f};
    if (c.axis == 0) iterate_x_slice(f, c.index, op);
    if (c.axis == 1) iterate_y_slice(f, c.index, op);
    if (c.axis == 2) iterate_z_slice(f, c.index, op);
    int n = 0;
    bool right = true;
    // Counts over the padded storage, so a stray write into padding raises n above the expected
    // number of visits.
    for (size_t i = 0; i < f.padded_size(); ++i) n += f.data()[i] == 1.0f;
    for (int z = 0; z < 5; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
          if (f(x, y, z) == 1.0f) right = right && (c.axis == 0 ? x : c.axis == 1 ? y : z) == c.index;
    EXPECT_EQ(n, c.visits) << c.axis << " " << c.index;
    EXPECT_TRUE(right);
  }
  FieldT<float> empty;
  iterate_x_slice(empty, 0, SetBorderOper{1.0f});  // nothing to do, nothing read
}

}  // namespace
