// The parallel loop helper: coverage of the range, serial runs below the
// grain and inside loops, exceptions, and reduction order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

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

// Loops of changing width run on the same threads: a narrower loop leaves
// the threads it does not need waiting instead of ending them, so the next
// wider loop starts none.
TEST(ParallelLoop, LoopsOfChangingWidthKeepTheirThreads) {
  const int saved = parallel_max_threads();
  set_parallel_max_threads(4);
  std::mutex mutex;
  std::set<long> threads;
  auto note = [&](long, long) {
    const long id = long(::syscall(SYS_gettid));
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(id);
  };
  for (int round = 0; round < 20; ++round) {
    for (long width : {4L, 2L, 3L}) {
      parallel_for(0, width, 1, note);
      parallel_for_dynamic(0, width, 1, note);
    }
  }
  set_parallel_max_threads(saved);
  EXPECT_LE(threads.size(), 4u);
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

// The 2-D and row forms visit every pair of their index space once, with
// the offsets of the box, and run serially when the work per item times the
// items stays below two grains.
TEST(ParallelLoop, RowsAndPairsCoverTheBoxOnce) {
  struct Case {
    int y0, y1, z0, z1;
    long cells;
  };
  const Case cases[] = {{0, 0, 0, 5, 1}, {2, 9, -3, 4, 1}, {0, 300, 0, 200, 64}, {5, 6, 7, 8, 100000}};
  for (const Case& c : cases) {
    const int ny = std::max(0, c.y1 - c.y0), nz = std::max(0, c.z1 - c.z0);
    std::vector<std::atomic<int>> hits(size_t(ny) * size_t(nz));
    parallel_for_rows(c.y0, c.y1, c.z0, c.z1, c.cells, [&](int y, int z) {
      ASSERT_TRUE(y >= c.y0 && y < c.y1 && z >= c.z0 && z < c.z1);
      hits[size_t(y - c.y0) + size_t(ny) * size_t(z - c.z0)]++;
    });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1) << c.y0 << " " << c.z0;
  }
  // 100 items of 200 cells are below two grains: one call on this thread.
  std::atomic<int> off_thread{0};
  const auto self = std::this_thread::get_id();
  parallel_for_2d(10, 10, 200, [&](long, long) {
    if (std::this_thread::get_id() != self) off_thread++;
  });
  EXPECT_EQ(off_thread.load(), 0);
  if (parallel_max_threads() > 1) {
    // Items of a whole grain each spread over the threads.
    std::atomic<int> others{0};
    std::vector<std::atomic<int>> seen(4);
    parallel_for_2d(4, 1, kCellGrain, [&](long i, long) {
      seen[size_t(i)]++;
      if (std::this_thread::get_id() != self) others++;
    });
    for (auto& h : seen) EXPECT_EQ(h.load(), 1);
    EXPECT_GT(others.load(), 0);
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
