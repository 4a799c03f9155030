// The parallel loop helper: coverage of the range, serial runs below the
// grain and inside loops, exceptions, and reduction order.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "Core/util/parallel.h"

namespace vlx {
namespace {

TEST(ParallelLoop, StaticAndDynamicCoverEveryItemOnce) {
  for (long n : {0L, 1L, 7L, 1000L, 100003L}) {
    for (long grain : {1L, 3L, 4096L}) {
      std::vector<std::atomic<int>> hits(size_t(n) + 2);
      parallel_for(1, n + 1, grain, [&](long b, long e) {
        for (long i = b; i < e; ++i) hits[size_t(i)]++;
      });
      parallel_for_dynamic(1, n + 1, grain, [&](long b, long e) {
        for (long i = b; i < e; ++i) hits[size_t(i)]++;
      });
      EXPECT_EQ(hits[0].load(), 0);
      EXPECT_EQ(hits[size_t(n) + 1].load(), 0);
      for (long i = 1; i <= n; ++i) ASSERT_EQ(hits[size_t(i)].load(), 2) << "n " << n << " grain " << grain;
    }
  }
}

TEST(ParallelLoop, SerialBelowTwoGrainsAndWhenNested) {
  EXPECT_EQ(parallel_thread_count(0, 10), 0);
  EXPECT_EQ(parallel_thread_count(19, 10), 1);
  EXPECT_LE(parallel_thread_count(1000000, 10), parallel_max_threads());
  std::atomic<int> calls{0};
  parallel_for(0, 19, 10, [&](long b, long e) {
    EXPECT_EQ(b, 0);
    EXPECT_EQ(e, 19);
    calls++;
  });
  EXPECT_EQ(calls.load(), 1);
  std::atomic<int> inner_calls{0};
  parallel_for(0, 4, 1, [&](long, long) {
    parallel_for(0, 100000, 1, [&](long b, long e) {
      EXPECT_EQ(e - b, 100000);
      inner_calls++;
    });
  });
  EXPECT_EQ(inner_calls.load(), parallel_thread_count(4, 1));
}

TEST(ParallelLoop, FirstExceptionReachesTheCaller) {
  for (int dynamic = 0; dynamic < 2; ++dynamic) {
    std::atomic<int> after{0};
    auto body = [&](long b, long e) {
      for (long i = b; i < e; ++i)
        if (i == 500) throw std::runtime_error("item 500");
      after++;
    };
    try {
      if (dynamic)
        parallel_for_dynamic(0, 1000, 10, body);
      else
        parallel_for(0, 1000, 10, body);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 500");
    }
  }
}

TEST(ParallelLoop, ReductionFoldsChunksInOrder) {
  // Concatenation is not commutative: the result shows the fold order.
  const long n = 64;
  auto r = parallel_reduce(
      0, n, 1, std::vector<long>{},
      [](long b, long e) {
        std::vector<long> v;
        for (long i = b; i < e; ++i) v.push_back(i);
        return v;
      },
      [](std::vector<long> a, const std::vector<long>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
      });
  ASSERT_EQ(long(r.size()), n);
  for (long i = 0; i < n; ++i) EXPECT_EQ(r[size_t(i)], i);
}

}  // namespace
}  // namespace vlx
