// Separable convolution, box blur and Gaussian kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Core/math/convolution.h"
#include "Core/math/field_ops.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "fieldops_support.h"

using namespace vlx;
using namespace fieldops_test;

namespace {

// Reads the whole log again on each call. Tests share the log, so they compare counts taken before
// and after a call instead of expecting a fixed number.
std::string log_text() {
  std::ifstream in(log_file_path());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Advances by one character, so overlapping matches would count too.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Direct 3-D reference: sum over all offsets of the product of the three
// one-dimensional weights, taps outside the grid dropped.
std::vector<double> ref_separable(const FieldT<float>& f, int R, const std::function<double(int)>& wt) {
  // The result is packed without row padding: cell (x, y, z) sits at x + nx * (y + ny * z), not at
  // the grid's stride.
  const int nx = f.nx(), ny = f.ny(), nz = f.nz();
  std::vector<double> out(size_t(nx) * ny * nz, 0.0);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        double s = 0.0;
        // The ranges are cut at the grid edge and the remaining weights are not rescaled, so sums
        // near a border come out smaller.
        for (int c = std::max(0, z - R); c <= std::min(nz - 1, z + R); ++c)
          for (int b = std::max(0, y - R); b <= std::min(ny - 1, y + R); ++b)
            for (int a = std::max(0, x - R); a <= std::min(nx - 1, x + R); ++a)
              s += double(f(a, b, c)) * wt(std::abs(x - a)) * wt(std::abs(y - b)) * wt(std::abs(z - c));
        out[size_t(x) + size_t(nx) * (y + size_t(ny) * z)] = s;
      }
  return out;
}

TEST(BoxBlurWeights, KnownRadii) {
  struct Case {
    double r;
    int n;
    double w0, w1, w2;
  } cases[] = {
      // n = 1: the centre weighs w1 and w0 is never used.
      {0.5, 1, 1.0, 0.75, 0.125},
      {1.0, 1, 1.0 / 2.0, 0.5, 0.25},
      {2.0, 2, 0.5, 0.25, 0.0},
      {2.5, 3, 0.2, 0.175, 0.025},
  };
  // The table adds up to 1 when the offset n weighs w2, n - 1 weighs w1 and nearer ones weigh w0.
  // For r = 2.5, n is 3: 3 * 0.2 + 2 * 0.175 + 2 * 0.025 = 1. With n = 1 the centre is already
  // offset n - 1, hence 0.75 + 2 * 0.125.
  for (const auto& c : cases) {
    const BoxBlurWeights w = box_blur_weights(c.r);
    EXPECT_EQ(w.n, c.n) << c.r;
    EXPECT_NEAR(w.w1, c.w1, 1e-12) << c.r;
    EXPECT_NEAR(w.w2, c.w2, 1e-12) << c.r;
    EXPECT_NEAR(w.w0, c.w0, 1e-12) << c.r;
    // The 2n+1 offsets sum to 1.
    double total = 0.0;
    // The weights are narrowed to float here, which is why the total gets a wider tolerance than
    // the double weights above.
    for (int d = -w.n; d <= w.n; ++d) total += box_weight(std::abs(d), w.n, float(w.w0), float(w.w1), float(w.w2));
    EXPECT_NEAR(total, 1.0, 1e-6) << c.r;
  }
  // r = 2: offsets 0, +-1, +-2 weigh 0.5, 0.25, 0 (w0 of the centre 0.5).
  const BoxBlurWeights w2 = box_blur_weights(2.0);
  EXPECT_NEAR(w2.w0, 0.5, 1e-12);
  int n;
  double a, b, c;
  // The overload with output arguments must agree with the struct version.
  box_blur_weights(2.5, n, a, b, c);
  EXPECT_EQ(n, 3);
  EXPECT_NEAR(a, 0.2, 1e-12);
}

TEST(Convolve3D, MatchesDirectSumAndExchangesStorage) {
  // The filter holds half of a symmetric kernel: tap 0 is the centre and the others apply on both
  // sides. Here 0.5 + 2 * 0.2 + 2 * 0.05 = 1 along each axis.
  FieldT<float> filter(3, 1, 1);
  filter(0, 0, 0) = 0.5f;
  filter(1, 0, 0) = 0.2f;
  filter(2, 0, 0) = 0.05f;
  FieldT<float> f(9, 7, 6), tmp(9, 7, 6);
  fill_random(f, 12);
  // Computed before the call, since convolve3D replaces the contents of f.
  const std::vector<double> ref = ref_separable(f, 2, [&](int d) { return double(filter(d, 0, 0)); });
  // The result ends up in f because the two grids trade buffers. A data pointer taken before the
  // call therefore belongs to the other grid afterwards, and callers must fetch it again.
  const float* tmp_storage = tmp.data();
  const float* f_storage = f.data();
  convolve3D(filter, f, tmp);
  EXPECT_EQ(f.data(), tmp_storage);
  EXPECT_EQ(tmp.data(), f_storage);
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) ASSERT_NEAR(f(x, y, z), ref[x + 9 * (y + 7 * z)], 1e-5) << x << y << z;
}

// Equal bits, not just close values, are required, so dividing the work among threads must not
// change the order in which a cell's taps are added.
TEST(Convolve3D, SameBitsWithOneAndManyThreads) {
  FieldT<float> filter(4, 1, 1);
  fill_random(filter, 1, 0.0f, 0.5f);
  FieldT<float> a(37, 19, 23), ta(37, 19, 23), b, tb(37, 19, 23);
  fill_random(a, 2);
  copy_all(b, a);
  with_threads(1, [&] { convolve3D(filter, a, ta); });
  with_threads(many_threads(), [&] { convolve3D(filter, b, tb); });
  EXPECT_TRUE(same_bits(a, b));
  FieldT<float> c(37, 19, 23), tc(37, 19, 23), d, td(37, 19, 23);
  fill_random(c, 3);
  copy_all(d, c);
  with_threads(1, [&] { box_blur3D(c, tc, 2.3); });
  with_threads(many_threads(), [&] { box_blur3D(d, td, 2.3); });
  EXPECT_TRUE(same_bits(c, d));
}

TEST(Convolve3D, RefusalsAndMismatch) {
  FieldT<float> f(5, 5, 5), tmp(5, 5, 5), r;
  fill_random(f, 4);
  copy_all(r, f);
  FieldT<float> narrow(1, 1, 1);
  narrow(0, 0, 0) = 1.0f;
  // A filter with only the centre tap is refused by a log message, not an exception, and f stays
  // as it was.
  const size_t before = count_of(log_text(), "convole3d: filter width < 2");
  convolve3D(narrow, f, tmp);
  EXPECT_EQ(count_of(log_text(), "convole3d: filter width < 2"), before + 1);
  EXPECT_TRUE(same_bits(f, r, true));

  const size_t before_blur = count_of(log_text(), "box_blur3D: radius <= 0.");
  box_blur3D(f, tmp, 0.0);
  EXPECT_EQ(count_of(log_text(), "box_blur3D: radius <= 0."), before_blur + 1);
  EXPECT_TRUE(same_bits(f, r, true));

  // Differs from f in nz alone. Its fill of 9 would reveal a write made before the size check.
  FieldT<float> wide(2, 1, 1), bad(5, 5, 4);
  set(wide, 0.5f);
  set(bad, 9.0f);
  try {
    convolve3D(wide, f, bad);
    FAIL();
  } catch (const FieldDimensionMismatchException& e) {
    // The whole text is compared, including the location label and its number, so changing either
    // at the throwing check breaks this test.
    EXPECT_EQ(std::string(e.what()), "FieldDimensionMismatchException in Core/math/field:629: ");
  }
  try {
    box_blur3D(f, bad, 1.0);
    FAIL();
  } catch (const FieldDimensionMismatchException& e) {
    EXPECT_EQ(std::string(e.what()), "FieldDimensionMismatchException in Core/math/field:713: ");
  }
  EXPECT_TRUE(same_bits(f, r, true));
  EXPECT_EQ(bad(0, 0, 0), 9.0f);

  // An infinite radius gives a bounded tap count (no float-to-int overflow)
  // and a blur that finishes.
  EXPECT_EQ(box_blur_weights(std::numeric_limits<double>::infinity()).n, 1 << 30);
  EXPECT_NO_THROW(box_blur3D(f, tmp, std::numeric_limits<double>::infinity()));
}

TEST(BoxBlur3D, MatchesDirectSumAndKeepsConstantsInside) {
  for (double r : {0.5, 1.0, 1.7, 2.5}) {
    SCOPED_TRACE(r);
    // The reference gets the same weights as the blur, so this test checks how they are applied;
    // their values are covered by BoxBlurWeights.
    const BoxBlurWeights w = box_blur_weights(r);
    FieldT<float> f(11, 10, 9), tmp(11, 10, 9);
    fill_random(f, 13);
    const std::vector<double> ref = ref_separable(f, w.n, [&](int d) {
      return double(box_weight(d, w.n, float(w.w0), float(w.w1), float(w.w2)));
    });
    box_blur3D(f, tmp, r);
    for (int z = 0; z < 9; ++z)
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 11; ++x) ASSERT_NEAR(f(x, y, z), ref[x + 11 * (y + 10 * z)], 1e-5);
    FieldT<float> one(11, 10, 9), t2(11, 10, 9);
    set(one, 1.0f);
    box_blur3D(one, t2, r);
    // The largest radius has n = 3 and reaches x 2..8, y 2..8 and z 1..7, all inside the grid, so
    // no weight is lost. At x = 0 the taps on the negative side drop out; for r = 0.5 that leaves
    // 0.875.
    EXPECT_NEAR(one(5, 5, 4), 1.0f, 1e-5);
    EXPECT_LT(one(0, 5, 4), 1.0f);
  }
}

TEST(Convolve2D, FiltersSlabZeroOnly) {
  FieldT<float> filter(2, 1, 1);
  filter(0, 0, 0) = 0.5f;
  filter(1, 0, 0) = 0.25f;
  FieldT<float> in(6, 5, 2), out(6, 5, 2), tmp(6, 5, 2), inplace;
  fill_random(in, 14);
  copy_all(inplace, in);
  convolve2D(filter, in, out, tmp);
  FieldT<float> tmp2(6, 5, 2);
  // The overload without an output grid filters its input in place and must give exactly the same
  // values in slab 0.
  convolve2D(filter, inplace, tmp2);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // Both the sum and the taps stay within z = 0, so slab 1 of the input has no influence.
      double s = 0.0;
      for (int b = std::max(0, y - 1); b <= std::min(4, y + 1); ++b)
        for (int a = std::max(0, x - 1); a <= std::min(5, x + 1); ++a)
          s += double(in(a, b, 0)) * filter(std::abs(x - a), 0, 0) * filter(std::abs(y - b), 0, 0);
      EXPECT_NEAR(out(x, y, 0), s, 1e-6);
      EXPECT_EQ(inplace(x, y, 0), out(x, y, 0));
      EXPECT_EQ(out(x, y, 1), 0.0f);
    }
  FieldT<float> small(3, 5, 1);
  EXPECT_THROW(convolve2D(filter, in, small, tmp), FieldDimensionMismatchException);
}

TEST(GaussianKernel, TapsCutoffAndTail) {
  FieldT<float> k;
  build_gaussian_kernel(k, 10, 1.0, 0.1, 0.1, 1e-4);
  ASSERT_EQ(k.nx(), 2);
  // Here 2bc = 0.02, and the mass within half a cell of the centre is erf(0.5 * 0.5 * sqrt(1 /
  // 0.01)) = erf(2.5). With two taps, the second takes all that remains on its side.
  EXPECT_NEAR(k(0, 0, 0), std::erf(2.5), 1e-6);
  EXPECT_NEAR(k(1, 0, 0), 0.5 - 0.5 * std::erf(2.5), 1e-7);
  // A wide kernel: taps are the cell masses of a normal distribution of
  // variance 2bc, the last tap the whole tail; both sides sum to 1.
  build_gaussian_kernel(k, 50, 1.0, 2.0, 1.5, 1e-4);
  // Tap 1 must not be the last one, as it would then hold the tail and not the mass between 0.5
  // and 1.5.
  ASSERT_GE(k.nx(), 3);
  const double s = 0.5 * std::sqrt(1.0 / 3.0);
  EXPECT_NEAR(k(1, 0, 0), 0.5 * (std::erf(1.5 * s) - std::erf(0.5 * s)), 1e-7);
  double total = k(0, 0, 0);
  // Taps other than the centre stand for both sides, so they count twice.
  for (int i = 1; i < k.nx(); ++i) total += 2.0 * k(i, 0, 0);
  EXPECT_NEAR(total, 1.0, 1e-5);
  // The limit caps the taps.
  build_gaussian_kernel(k, 3, 1.0, 2.0, 1.5, 1e-4);
  EXPECT_EQ(k.nx(), 3);
  build_gaussian_kernel(k, 1, 1.0, 2.0, 1.5, 1e-4);
  EXPECT_EQ(k.nx(), 1);
}

TEST(GaussianKernel, CacheRebuildsOnParameterChangeOnly) {
  GaussianKernelCache cache;
  EXPECT_EQ(cache.kernel().nx(), 0);
  cache.update(10, 1.0, 0.5, 0.2);
  const int w = cache.kernel().nx();
  ASSERT_GE(w, 2);
  const float* storage = cache.kernel().data();
  const float tap0 = cache.kernel()(0, 0, 0);
  // A caller that changes only the limit keeps the old kernel until another parameter changes too.
  cache.update(3, 1.0, 0.5, 0.2);  // a new limit alone does not rebuild
  EXPECT_EQ(cache.kernel().nx(), w);
  cache.update(10, 1.0, 0.2, 0.5);  // b and c exchanged: rebuilt, same taps
  EXPECT_EQ(cache.kernel().nx(), w);
  EXPECT_EQ(cache.kernel()(0, 0, 0), tap0);
  EXPECT_EQ(cache.kernel().data(), storage);  // storage only grows
  // c moves from 0.5 to 0.6, which forces the rebuild in which the new limit of 2 takes effect.
  cache.update(2, 1.0, 0.2, 0.6);
  EXPECT_EQ(cache.kernel().nx(), 2);
}

}  // namespace
