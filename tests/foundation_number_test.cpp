// Small value types, number utilities, exceptions, progress timer, thread id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/random/mersenne_twister.hpp>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Core/math/aabbox.h"
#include "Core/math/number_util.h"
#include "Core/math/rational.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"
#include "Core/math/progress_timer.h"
#include "Core/util/thread_id.h"

using vlx::Rational;

// Each pair is tried in both orders. The result is never negative, a zero argument gives the
// magnitude of the other one, and two zeros give 0.
TEST(Gcd, Table) {
  struct Case {
    int64_t a, b, g;
  };
  const Case cases[] = {{0, 0, 0},   {-12, 18, 6},  {12, 0, 12},       {0, -7, 7},        {17, 5, 1},
                        {48, 180, 12}, {-64, -96, 32}, {1 << 30, 3 << 20, 1 << 20}, {1000000007, 998244353, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(vlx::gcd(c.a, c.b), c.g) << c.a << "," << c.b;
    EXPECT_EQ(vlx::gcd(c.b, c.a), c.g) << c.b << "," << c.a;
  }
}

TEST(Lcm, Table) {
  // The static_asserts need lcm to stay usable in constant expressions. For 12 and 256 the shared
  // factor is 4, so the result is 12 / 4 * 256 = 768.
  static_assert(vlx::lcm(4, 256) == 256);
  static_assert(vlx::lcm(12, 256) == 768);
  EXPECT_EQ(vlx::lcm(16, 256), 256u);
  EXPECT_EQ(vlx::lcm(64, 256), 256u);
  EXPECT_EQ(vlx::lcm(6, 4), 12u);
  EXPECT_EQ(vlx::lcm(7, 7), 7u);
}

TEST(RationalTest, FromDoubleTable) {
  struct Case {
    double x;
    int64_t num, den;
  };
  // Values past the numerator range are clamped to 1073741823 (2^30 - 1) with the sign kept, as
  // for 2e9. Exact binary fractions come back in lowest terms: 5.625 is 45/8.
  const Case cases[] = {{0.5, 1, 2},        {-0.75, -3, 4},        {3.0, 3, 1},     {0.0, 0, 1},
                        {2e9, 1073741823, 1}, {-2e9, -1073741823, 1}, {1.0 / 1024, 1, 1024}, {5.625, 45, 8}};
  for (const Case& c : cases) {
    const Rational r = Rational::from_double(c.x);
    EXPECT_EQ(r.num, c.num) << c.x;
    EXPECT_EQ(r.den, c.den) << c.x;
  }
}

TEST(RationalTest, FromDoubleOfNonDyadicIsTruncatedBinaryExpansion) {
  const Rational r = Rational::from_double(0.1);
  ASSERT_GT(r.den, 0);
  EXPECT_LE(r.den, int64_t(1) << 30);
  // Clearing the lowest set bit leaves 0 only for a power of two or for 0 itself, which is why the
  // denominator is first asserted to be positive.
  EXPECT_EQ(r.den & (r.den - 1), 0);  // a power of two
  // With a power of two below the line, 2 is the only possible common factor, so an odd numerator
  // or a denominator of 1 proves lowest terms.
  EXPECT_EQ(r.num % 2 != 0 || r.den == 1, true);
  EXPECT_LE(std::fabs(r.to_double() - 0.1), 1.0 / double(int64_t(1) << 30));
  EXPECT_LE(r.to_double(), 0.1);  // cut off, never rounded up
  // A large integer part stops the expansion early.
  const Rational big = Rational::from_double(1073741822.5);
  // 1073741822.5 is 2147483645/2, so one fraction bit is still taken even though the integer part
  // is just under the clamp limit.
  EXPECT_EQ(big.num, 2147483645);
  EXPECT_EQ(big.den, 2);
  // Not a number gives zero rather than an undefined conversion.
  EXPECT_EQ(Rational::from_double(std::nan("")), Rational(0, 1));
}

TEST(RationalTest, NormalizeTable) {
  struct Case {
    int64_t n, d, rn, rd;
  };
  // Normalizing divides by the gcd and moves the sign to the numerator: 4/-6 has gcd 2 and becomes
  // -2/3. A zero denominator is left as it is, while a zero numerator over a nonzero denominator
  // becomes 0/1.
  const Case cases[] = {{4, -6, -2, 3}, {5, 0, 5, 0}, {0, 0, 0, 0}, {0, 7, 0, 1}, {-8, -12, 2, 3}, {9, 3, 3, 1}};
  for (const Case& c : cases) {
    Rational r(c.n, c.d);
    r.normalize();
    EXPECT_EQ(r, Rational(c.rn, c.rd)) << c.n << "/" << c.d;
  }
}

TEST(RationalTest, Addition) {
  EXPECT_EQ(Rational(1, 4) + Rational(1, 4), Rational(1, 2));
  // 1/2 is 60/120, and 60 + 7 = 67, which has no factor in common with 120.
  EXPECT_EQ(Rational(1, 2) + Rational(7, 120), Rational(67, 120));
  EXPECT_EQ(Rational(1, 3) + Rational(-1, 3), Rational(0, 1));
  EXPECT_EQ(Rational(1, 0) + Rational(2, 0), Rational(3, 0));  // zero denominators stay
  Rational r(1, 6);
  r += Rational(1, 3);
  EXPECT_EQ(r, Rational(1, 2));
}

// Sums whose cross products leave 64 bits: exact where the sum's normal
// form fits, else within the last bits.
TEST(RationalTest, AdditionBeyondSixtyFourBitProducts) {
  const int64_t big = INT64_MAX / 2;  // 2^62 - 1
  // The first term equals (2^63 - 2)/2^32, and adding 1/2^32 gives (2^63 - 1)/2^32. The numerator
  // is odd, so nothing cancels and the sum just fits, although big * 2^32 is far beyond 64 bits.
  EXPECT_EQ(Rational(big, int64_t(1) << 31) + Rational(1, int64_t(1) << 32), Rational(INT64_MAX, int64_t(1) << 32));
  EXPECT_EQ(Rational(big, 1) + Rational(big, 1), Rational(INT64_MAX - 1, 1));
  // Two primes near 2^32: the sum's denominator is their product, above
  // 2^63.
  const int64_t p = 4294967291, q = 4294967279;
  const Rational r = Rational(1, p) + Rational(1, q);
  // The exact denominator does not fit a signed 64-bit integer, so the result is an approximation.
  // A wrapped product could turn negative, hence the sign check before the ratio is compared.
  EXPECT_GT(r.den, 0);
  const long double expected = 1.0L / p + 1.0L / q;
  EXPECT_NEAR(double((long double)r.num / (long double)r.den / expected), 1.0, 1e-15);
}

TEST(RandomTest, MatchesReferenceMt19937) {
  // Boost's MT19937 is the independent reference for the same published
  // generator. An unseeded process draws from seed 5489.
  // A fresh process (re-executed child) draws the first output for 5489.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must not inherit draws made by tests that ran earlier, or the output would no longer
  // be the first. The comparison travels back as the exit code, and _exit skips static destructors
  // and exit handlers.
  EXPECT_EXIT(_exit(vlx::random_uint32() == 3499211612u ? 0 : 1), ::testing::ExitedWithCode(0), "");
  vlx::seed_random(5489u);
  boost::random::mt19937 ref(5489u);
  // MT19937 refills its state every 624 outputs, so 2000 draws cross three refills after the first
  // block.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(vlx::random_uint32(), ref()) << i;  // across regenerations
  // The previous loop stopped 128 outputs into a block (2000 - 3 * 624). Seeding again must drop
  // the rest of that block, or the first draws here would differ from the reference.
  vlx::seed_random(12345u);
  boost::random::mt19937 ref2(12345u);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(vlx::random_uint32(), ref2()) << i;
}

TEST(RandomTest, ConcurrentDrawsAreEachDeliveredOnce) {
  vlx::seed_random(777u);
  boost::random::mt19937 ref(777u);
  constexpr int kThreads = 4, kDraws = 5000;
  // The outer vector gets its full size before the threads start and each thread appends only to
  // its own element, so the recording needs no lock.
  std::vector<std::vector<uint32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) got[t].push_back(vlx::random_uint32());
    });
  for (auto& th : threads) th.join();
  // Multisets ignore which thread got a value but still count repeats. A plain set would hide a
  // value handed to two threads.
  std::multiset<uint32_t> expect, actual;
  for (int i = 0; i < kThreads * kDraws; ++i) expect.insert(ref());
  for (auto& g : got) actual.insert(g.begin(), g.end());
  EXPECT_EQ(actual, expect);  // the same sequence, split among the threads
}

TEST(AABBoxTest, DefaultIsEmptyWithLargestValues) {
  vlx::AABBox3i bi;
  EXPECT_TRUE(bi.empty());
  for (int i = 0; i < 3; ++i) {
    // The lower corner starts at the largest value and the upper corner at its negation, so any
    // ordinary point replaces both when minima and maxima are taken. The integer maximum starts at
    // -2147483647, one above the smallest int.
    EXPECT_EQ(bi.min[i], 2147483647);
    EXPECT_EQ(bi.max[i], -2147483647);
  }
  vlx::AABBox3f bf;
  EXPECT_EQ(bf.min[0], 3.40282347e+38f);
  EXPECT_EQ(bf.max[2], -3.40282347e+38f);
}

TEST(AABBoxTest, ExpandLocked) {
  // The lock word is 0 while free. The caller owns it, and it has to be 0 again after each call,
  // including those where one of the boxes is empty.
  int lock = 0;
  const vlx::AABBox3i a(vlx::Vec3i{{0, 0, 0}}, vlx::Vec3i{{2, 2, 2}});
  vlx::AABBox3i box = a;
  box.expand_locked(vlx::AABBox3i(), lock);  // empty other: unchanged
  EXPECT_EQ(box, a);
  vlx::AABBox3i empty;
  empty.expand_locked(a, lock);  // into an empty box: a copy
  EXPECT_EQ(empty, a);
  EXPECT_EQ(lock, 0);

  vlx::AABBox3i merged;
  int word = 0;
  // The end is exclusive, so i runs from -50 to 50. Threads merge one-point boxes into the same
  // target under one lock word; a lost update could drop an extreme, such as y = -100 from i =
  // -50.
  vlx::parallel_for(-50, 51, 1, [&](long b, long e) {
    for (int i = int(b); i < int(e); ++i)
      merged.expand_locked(vlx::AABBox3i(vlx::Vec3i{{i, 2 * i, -i}}, vlx::Vec3i{{i, 2 * i, -i}}), word);
  });
  EXPECT_EQ(merged, vlx::AABBox3i(vlx::Vec3i{{-50, -100, -50}}, vlx::Vec3i{{50, 100, 50}}));
  EXPECT_EQ(word, 0);
}

namespace {
std::string last_log_line() {
  // The file is opened anew on each call, so only lines the logger has already passed on to the
  // file are seen. A missing or empty log gives an empty string.
  std::ifstream in(vlx::log_file_path());
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}
// The text after the "[h:mm:ss.mmm] " stamp.
std::string without_stamp(const std::string& line) {
  const size_t p = line.find("] ");
  return p == std::string::npos ? line : line.substr(p + 2);
}
}  // namespace

TEST(ExceptionTest, TextPattern) {
  struct Case {
    std::string text, expect;
  };
  // The exceptions are temporaries that die with the initializer, so Case holds std::string copies
  // rather than the pointers from what(). An empty message still leaves the colon and space at the
  // end.
  const Case cases[] = {
      {vlx::FieldDimensionMismatchException("f.cpp", 529).what(), "FieldDimensionMismatchException in f.cpp:529: "},
      {vlx::AbortException("f", 12).what(), "AbortException in f:12: "},
      {vlx::IOException("cannot open", "io.cpp", 3).what(), "IOException in io.cpp:3: cannot open"},
      {vlx::Exception("boom", "a.cpp", 1, "Exception").what(), "Exception in a.cpp:1: boom"},
      {vlx::Exception(std::string("s"), "a.cpp", 100000, "Custom").what(), "Custom in a.cpp:100000: s"},
      {vlx::Exception("a.cpp", 2, "Exception").what(), "Exception in a.cpp:2: "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expect);
}

TEST(ExceptionTest, CudaCodesAndHierarchy) {
  const vlx::CUDAException oom(2, "g.cu", 9);
  EXPECT_EQ(oom.code(), 2);
  EXPECT_EQ(std::string(oom.what()), std::string("CUDAException in g.cu:9: ") + vlx::cuda_error_string(2));
  // The derived exception is caught through its base by reference. It supplies code 719 itself,
  // and its text starts with the base name, not its own.
  try {
    throw vlx::LaunchConfigException("l.cpp", 5);
  } catch (const vlx::CUDAException& e) {
    EXPECT_EQ(e.code(), 719);
    EXPECT_EQ(std::string(e.what()), std::string("CUDAException in l.cpp:5: ") + vlx::cuda_error_string(719));
  }
  // The last argument picks the reaction to an error code: false throws, true only writes to the
  // log.
  EXPECT_THROW(vlx::check_cuda_error(2, "x", 7, false), vlx::CUDAException);
}

TEST(ExceptionTest, LogOnlyCheckWritesOneErrorLine) {
  // The marker becomes the last line first, so the comparison below cannot pass on an equal line
  // left by an earlier run.
  vlx::log_message("marker before check", vlx::LogLevel::Detail);
  vlx::check_cuda_error(2, "x", 7, true);
  EXPECT_EQ(without_stamp(last_log_line()), std::string("CUDAError(2) in x(7): ") + vlx::cuda_error_string(2));
  vlx::log_exception(vlx::AbortException("f", 12));
  EXPECT_EQ(without_stamp(last_log_line()), "AbortException in f:12: ");
}

namespace {
// Exposes the sample recording with chosen times.
class TestTimer : public vlx::ProgressTimer {
 public:
  using vlx::ProgressTimer::record_sample;
};
}  // namespace

TEST(ProgressTimerTest, ProgressTable) {
  struct Case {
    int frame, substep, substeps, stage, stages;
    Rational progress;
    int next_frame;
  };
  // Progress is whole frames done plus the fraction of the current one, over the frame count. For
  // frame 15 of 10..20, substep 2 of 4 and stage 1 of 3 give (1 + 2 * 3) / (4 * 3) = 7/12, and (5
  // + 7/12) / 10 = 67/120.
  const Case cases[] = {
      {10, 0, 1, 0, 1, {0, 1}, 10},   {10, 1, 1, 1, 1, {1, 10}, 11},   {15, 2, 4, 1, 3, {67, 120}, 15},
      {12, 0, 2, 5, 2, {3, 10}, 13},  // d > c counts the frame as complete
      {19, 1, 1, 0, 1, {1, 1}, 20},
  };
  for (const Case& c : cases) {
    vlx::ProgressTimer t;
    t.start(10, 20);
    t.update(c.frame, c.substep, c.substeps, c.stage, c.stages);
    EXPECT_EQ(t.progress(), c.progress) << c.frame << " " << c.substep << " " << c.stage;
    // The next frame stays at the current one until its fraction reaches 1, then moves one past
    // it: 15 stays 15, while a finished 19 gives 20.
    EXPECT_EQ(t.next_frame(), c.next_frame);
    EXPECT_EQ(t.current_frame(), c.frame);
  }
}

// Every frame range a run may have (int32 frames, any substep and stage
// counts): the completed fraction is exact where its normal form fits 64
// bits. The reference is the fraction as one quotient, reduced by a plain
// gcd in 128 bits.
TEST(ProgressTimerTest, ProgressOfLongRunsIsExact) {
  struct Case {
    int32_t first, end, frame, substep, substeps, stage, stages;
  };
  const Case cases[] = {
      {0, 100000, 99999, 3, 4, 5, 8},
      {0, INT32_MAX, INT32_MAX - 1, 1, 4, 2, 7},
      {INT32_MIN, INT32_MAX, 5, 1000, 5000, 3, 10},
      {-7, INT32_MAX, 1 << 30, 46340, 46341, 46339, 46341},
  };
  // Euclid's algorithm runs on the magnitude of n and leaves the gcd in a. The denominator must be
  // positive, and the sign stays with the numerator.
  auto reduced = [](__int128 n, __int128 d) {
    __int128 a = n < 0 ? -n : n, b = d;
    while (b != 0) {
      const __int128 t = a % b;
      a = b;
      b = t;
    }
    return std::make_pair(n / a, d / a);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.end) + " at " + std::to_string(c.frame));
    vlx::ProgressTimer t;
    t.start(c.first, c.end);
    t.update(c.frame, c.substep, c.substeps, c.stage, c.stages);
    // In the first case d = 5 + 3 * 8 = 29 and whole = 4 * 8 = 32, so the quotient is (99999 * 32
    // + 29) / (32 * 100000) = 3199997/3200000.
    const __int128 d = __int128(c.stage) + __int128(c.substep) * c.stages, whole = __int128(c.substeps) * c.stages;
    // Taking the larger of d and whole as divisor caps the frame's share at 1. The span needs the
    // wider type because INT32_MIN to INT32_MAX is 2^32 - 1 frames.
    const __int128 m = std::max(d, whole), span = __int128(c.end) - c.first;
    const auto [num, den] = reduced((__int128(c.frame) - c.first) * m + d, m * span);
    // This guards the narrowing casts below: a new case whose reduced fraction exceeds 64 bits
    // stops here instead of being compared with a cut-off value.
    ASSERT_TRUE(num <= INT64_MAX && den <= INT64_MAX) << "a case whose answer fits";
    EXPECT_EQ(t.progress(), Rational(int64_t(num), int64_t(den)));
  }
}

TEST(ProgressTimerTest, OneSamplePerFrameAndStartState) {
  vlx::ProgressTimer t;
  t.start(10, 20);
  // Before the first update the next frame is one below the start frame, here 10 - 1.
  EXPECT_EQ(t.next_frame(), 9);
  EXPECT_EQ(t.progress(), Rational(0, 1));
  EXPECT_EQ(t.samples().capacity(), 30u);
  t.update(10, 0, 1, 0, 1);
  EXPECT_EQ(t.samples().size(), 1u);
  t.update(10, 1, 1, 1, 1);
  // A second update within frame 10 adds no sample; only the move to frame 11 does.
  EXPECT_EQ(t.samples().size(), 1u);
  t.update(11, 0, 1, 0, 1);
  EXPECT_EQ(t.samples().size(), 2u);
  t.set_frame_time(11, 2.5);
  EXPECT_EQ(t.timed_frame(), 11);
  EXPECT_EQ(t.frame_seconds(), 2.5);
}

TEST(ProgressTimerTest, EqualFirstAndEndFrameKeepsZeroDenominator) {
  vlx::ProgressTimer t;
  t.start(5, 5);
  t.update(5, 0, 1, 0, 1);
  // An empty frame range gives a fraction with denominator 0 instead of a division by zero, so
  // users of progress() must expect it.
  EXPECT_EQ(t.progress().den, 0);
}

TEST(ProgressTimerTest, MeanSkipsDecreasingFrames) {
  TestTimer t;
  t.start(10, 20);
  t.record_sample(10, 0.0);
  t.record_sample(11, 2.0);
  t.record_sample(13, 5.5);
  t.record_sample(12, 6.0);
  // The steps 10 to 11 (2.0 s, 1 frame) and 11 to 13 (3.5 s, 2 frames) count. The step back to 12
  // adds neither time nor frames, leaving 5.5 s over 3 frames.
  EXPECT_DOUBLE_EQ(t.seconds_per_frame(), 5.5 / 3.0);
}

TEST(ProgressTimerTest, RingOverwritesOldest) {
  TestTimer t;
  t.start(0, 100);
  for (int f = 0; f < 31; ++f) t.record_sample(f, double(f));
  ASSERT_EQ(t.samples().size(), 30u);
  // Index 0 is the oldest sample still held. The 31st push dropped frame 0, so 29 frames in 29
  // seconds remain for the mean.
  EXPECT_EQ(t.samples()[0].frame, 1);
  EXPECT_EQ(t.samples().newest().frame, 30);
  EXPECT_DOUBLE_EQ(t.seconds_per_frame(), 1.0);
}

TEST(ProgressTimerTest, RingCapacityChanges) {
  vlx::ProgressTimer::SampleRing ring;
  ring.set_capacity(3);
  for (int f = 0; f < 5; ++f) ring.push({f, double(f)});  // holds 2, 3, 4
  ring.set_capacity(5);                                   // growing keeps ring order
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring[0].frame, 2);
  EXPECT_EQ(ring[2].frame, 4);
  ring.set_capacity(2);  // shrinking empties the ring
  EXPECT_EQ(ring.size(), 0u);
  vlx::ProgressTimer::Sample storage[2];
  // This ring writes straight into the caller's array, which therefore has to outlive it.
  vlx::ProgressTimer::SampleRing borrowed(storage, 2);
  borrowed.push({7, 1.0});
  EXPECT_EQ(storage[0].frame, 7);
}

TEST(ThreadIdTest, MainThread) {
  // Before init_main_thread (a fresh process): false on every thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool other_before = true;
        std::thread([&] { other_before = vlx::is_main_thread(); }).join();
        _exit(!other_before && !vlx::is_main_thread() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The calling thread is the one recorded as main, so this must run on the thread the checks
  // below treat as main.
  vlx::init_main_thread();
  EXPECT_TRUE(vlx::is_main_thread());
  bool other_after = true;
  pthread_t other_id{};
  std::thread([&] {
    other_after = vlx::is_main_thread();
    other_id = vlx::current_thread_id();
  }).join();
  EXPECT_FALSE(other_after);
  // The other thread has ended, but its id cannot match that of the main thread, which is still
  // alive. pthread_t is opaque, hence pthread_equal.
  EXPECT_FALSE(pthread_equal(other_id, vlx::current_thread_id()));
}
