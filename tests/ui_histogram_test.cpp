// The histogram worker over a frame cache of in-memory frames: the bins
// against a plain count of the channel, the limits of the bin count, the
// channels that have no histogram, and the worker's runs, cancels and joins.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/ui/function_editor/histogram_updater.h"
#include "Core/util/parallel.h"
#include "support/frame_cache_fixture.h"
#include "support/log_lines.h"

namespace vlx {
namespace {

using test_support::field_of;
using test_support::FrameCacheFixture;

// Values chosen at bin centres (so no value sits on a bin edge) with the
// number of voxels each bin should get, plus voxels outside [0, max) that
// only count in N.
struct Spread {
  float max;
  int bins;
  std::vector<std::pair<int, int>> centre_counts;  // bin, voxels
  int outside;                                     // voxels at max or below 0
};

MField field_of_spread(const Spread& s) {
  std::vector<float> values;
  const float width = s.max / float(s.bins);
  for (const auto& [bin, n] : s.centre_counts)
    for (int k = 0; k < n; ++k) values.push_back((float(bin) + 0.5f) * width);
  values.push_back(s.max);  // the maximum itself: in no bin
  for (int k = 1; k < s.outside; ++k) values.push_back(k % 2 ? -0.5f : s.max);
  const int nx = 7, ny = 5;
  const int nz = int((values.size() + nx * ny - 1) / (nx * ny));
  // The rest of the grid: voxels of value 0, bin 0.
  return field_of(nx, ny, nz, [&](int x, int y, int z) {
    const size_t i = size_t((z * ny + y) * nx + x);
    return i < values.size() ? values[i] : 0.f;
  });
}

// The expected values from the counts: ln(1 + count / (N width)).
std::vector<double> expected_values(const Spread& s, const MField& field) {
  std::vector<double> counts(size_t(s.bins), 0.0);
  const FieldT<float>& g = const_cast<MField&>(field).cpu();
  for (int z = 0; z < g.nz(); ++z)
    for (int y = 0; y < g.ny(); ++y)
      for (int x = 0; x < g.nx(); ++x) {
        const double v = g(x, y, z);
        if (v >= 0.0 && v < double(s.max)) counts[size_t(std::floor(v / (double(s.max) / s.bins)))] += 1.0;
      }
  const double n = double(g.voxel_count());
  const double width = double(s.max / float(s.bins));
  std::vector<double> out;
  for (double c : counts) out.push_back(std::log(1.0 + c / (n * width)));
  return out;
}

TEST(HistogramCount, BinsAreTheLogScaledDensityOfAPlainCount) {
  const Spread spreads[] = {
      {0.0123f, 13, {{0, 3}, {5, 7}, {12, 2}}, 4},       // ceil(12.3) = 13 bins
      {0.004f, 10, {{3, 2}, {9, 5}}, 3},                 // ceil(4) = 4: at least 10
      {2.5f, 2500, {{1, 1}, {1250, 9}, {2499, 4}}, 2},   // a thousandth of a unit wide
      {1500.f, kMaxHistogramBins, {{7, 3}, {40000, 2}}, 2},  // a temperature channel: capped
  };
  for (const Spread& s : spreads) {
    SCOPED_TRACE("max " + std::to_string(s.max));
    const MField field = field_of_spread(s);
    const std::atomic<bool> cancel{false};
    HistogramBins bins;
    ASSERT_EQ(compute_histogram(field, cancel, bins), HistogramResult::done);
    ASSERT_EQ(int(bins.values.size()), s.bins);
    EXPECT_FLOAT_EQ(bins.bin_width, s.max / float(s.bins));
    EXPECT_EQ(bins.first_bin_start, 0.f);
    EXPECT_EQ(bins.height_scale, 0.5f);
    const std::vector<double> want = expected_values(s, field);
    for (int i = 0; i < s.bins; ++i) ASSERT_NEAR(bins.values[size_t(i)], want[size_t(i)], 1e-6 * (1 + want[size_t(i)])) << i;
  }
}

TEST(HistogramCount, AChannelWithoutPositiveValuesHasTenEmptyBinsOfWidthZero) {
  // max <= 0: nothing is counted, N * width = 0 gives the factor 2^52, and
  // every bin is ln(1) = 0.
  for (const float level : {0.f, -3.f}) {
    SCOPED_TRACE(level);
    const MField field = field_of(4, 4, 4, [level](int x, int, int) { return x == 0 ? level - 1.f : level; });
    const std::atomic<bool> cancel{false};
    HistogramBins bins;
    ASSERT_EQ(compute_histogram(field, cancel, bins), HistogramResult::done);
    EXPECT_EQ(bins.values, std::vector<float>(10, 0.f));
    EXPECT_EQ(bins.bin_width, 0.f);
  }
}

TEST(HistogramCount, ADivergedOrEmptyChannelHasNoHistogram) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (const float bad : {inf, nan}) {
    SCOPED_TRACE(bad);
    const MField field = field_of(8, 8, 8, [bad](int x, int y, int z) { return x == 3 && y == 4 && z == 5 ? bad : 0.5f; });
    const std::atomic<bool> cancel{false};
    HistogramBins bins;
    bins.values = {7.f};
    EXPECT_EQ(compute_histogram(field, cancel, bins), HistogramResult::no_data);
    EXPECT_EQ(bins.values, std::vector<float>{7.f});  // untouched
  }
  const std::atomic<bool> cancel{false};
  HistogramBins bins;
  EXPECT_EQ(compute_histogram(MField(), cancel, bins), HistogramResult::no_data);
}

TEST(HistogramCount, TheCountDoesNotDependOnTheNumberOfThreads) {
  const MField field = field_of(96, 80, 40, [](int x, int y, int z) {
    return float((x * 7919 + y * 104729 + z * 1299709) % 10007) * 1e-4f;  // [0, 1.0006)
  });
  const std::atomic<bool> cancel{false};
  const int before = parallel_max_threads();
  std::vector<float> first;
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    set_parallel_max_threads(threads);
    HistogramBins bins;
    ASSERT_EQ(compute_histogram(field, cancel, bins), HistogramResult::done);
    if (first.empty())
      first = bins.values;
    else
      EXPECT_EQ(bins.values, first);
  }
  set_parallel_max_threads(before);
  EXPECT_EQ(first.size(), 1001u);
}

TEST(HistogramCount, ACancelledCountStoresNothing) {
  const MField field = field_of(16, 16, 16, [](int x, int, int) { return float(x); });
  const std::atomic<bool> cancel{true};
  HistogramBins bins;
  EXPECT_EQ(compute_histogram(field, cancel, bins), HistogramResult::cancelled);
  EXPECT_TRUE(bins.values.empty());
}

// The worker.

struct HistogramWorker : ::testing::Test {
  void SetUp() override {
    worker.finished.connect(std::make_shared<std::function<void()>>([this] {
      std::lock_guard<std::mutex> lock(mutex);
      ++finished;
      condition.notify_all();
    }));
  }
  // Waits for the n-th finished signal (false after five seconds).
  bool wait_finished(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return condition.wait_for(lock, std::chrono::seconds(5), [&] { return finished >= n; });
  }
  // Starts a run and waits until its thread has ended (also a run that
  // signals nothing).
  void run_to_end(int frame, const std::string& channel) {
    worker.start(frames.cache(), frame, channel);
    worker.wait();
  }
  std::vector<float> bins() {
    std::vector<float> out;
    EXPECT_TRUE(worker.try_read([&](const HistogramBins& b) { out = b.values; }));
    return out;
  }

  FrameCacheFixture frames;
  HistogramUpdater worker;
  std::mutex mutex;
  std::condition_variable condition;
  int finished = 0;
};

TEST_F(HistogramWorker, ARunStoresTheChannelsBinsAndSignalsOnce) {
  const MField density = field_of(10, 10, 10, [](int x, int y, int) { return 0.001f * float(x + 10 * y); });
  frames.put_channel(3, "density", density);
  worker.start(frames.cache(), 3, "density");
  ASSERT_TRUE(wait_finished(1));
  const std::atomic<bool> cancel{false};
  HistogramBins want;
  ASSERT_EQ(compute_histogram(density, cancel, want), HistogramResult::done);
  EXPECT_EQ(bins(), want.values);
  worker.wait();
  EXPECT_EQ(finished, 1);
}

TEST_F(HistogramWorker, WhatAFrameLacksKeepsOrClearsTheBinsWithoutASignal) {
  frames.put_channel(1, "density", field_of(4, 4, 4, [](int x, int, int) { return 0.01f * float(x); }));
  frames.put_channel(2, "burn", field_of(4, 4, 4, [](int, int, int) { return std::numeric_limits<float>::infinity(); }));
  worker.start(frames.cache(), 1, "density");
  ASSERT_TRUE(wait_finished(1));
  const std::vector<float> first = bins();
  ASSERT_FALSE(first.empty());

  run_to_end(7, "density");  // no such frame: the bins stay
  EXPECT_EQ(bins(), first);
  run_to_end(1, "temperature");  // no such channel: cleared
  EXPECT_TRUE(bins().empty());

  worker.start(frames.cache(), 1, "density");
  ASSERT_TRUE(wait_finished(2));
  run_to_end(2, "burn");  // diverged: cleared
  EXPECT_TRUE(bins().empty());
  EXPECT_EQ(finished, 2);
}

TEST_F(HistogramWorker, AChannelThatCannotBeReadIsLoggedAndClearsTheBins) {
  // A frame stored to disk whose channel data is then overwritten: the
  // index reads, the channel does not.
  frames.put_channel(4, "density", field_of(16, 16, 16, [](int x, int y, int z) {
    return float((x * 7919 + y * 104729 + z * 1299709) % 10007) * 1e-4f;
  }));
  frames.cache()->sequence.flush();
  const std::string path = frames.cache()->frame_path(4);
  FrameCacheFixture other;
  boost::filesystem::copy_file(path, other.cache()->frame_path(4));
  {
    const auto size = boost::filesystem::file_size(path);
    std::fstream f(other.cache()->frame_path(4), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(size - 300));
    const std::string garbage(250, '\xA5');
    f.write(garbage.data(), std::streamsize(garbage.size()));
  }
  other.put_channel(5, "density", field_of(4, 4, 4, [](int x, int, int) { return 0.01f * float(x); }));
  HistogramUpdater reader;
  reader.start(other.cache(), 5, "density");
  reader.wait();
  bool filled = false;
  EXPECT_TRUE(reader.try_read([&](const HistogramBins& b) { filled = !b.values.empty(); }));
  ASSERT_TRUE(filled);

  test_support::LogMark mark;
  reader.start(other.cache(), 4, "density");
  reader.wait();
  bool logged = false;
  for (const std::string& l : mark.since())
    logged |= l.rfind("\u00CBxception during CacheFrameGuard::get_field(): ", 0) == 0;
  EXPECT_TRUE(logged);
  bool cleared = false;
  EXPECT_TRUE(reader.try_read([&](const HistogramBins& b) { cleared = b.values.empty(); }));
  EXPECT_TRUE(cleared);
}

TEST_F(HistogramWorker, StartingAgainCancelsAndJoinsTheRunningRunWhichSignalsNothing) {
  frames.put_channel(1, "density", field_of(8, 8, 8, [](int x, int, int) { return 0.1f * float(x); }));
  frames.put_channel(2, "density", field_of(8, 8, 8, [](int x, int, int) { return 0.0123f * float(x) / 7.f; }));
  // The first run waits for frame 1, which another thread holds until it
  // sees the cancel of the second start.
  std::atomic<bool> held{false};
  std::thread holder([&] {
    seqcache::EntryHandle h = frames.cache()->sequence.put(1);
    held = true;
    while (!worker.cancel_requested()) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  worker.start(frames.cache(), 1, "density");
  worker.start(frames.cache(), 2, "density");
  holder.join();
  ASSERT_TRUE(wait_finished(1));
  worker.wait();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(bins().size(), 13u);  // frame 2's (max 0.0123), not frame 1's 700
}

TEST_F(HistogramWorker, DestroyingTheWorkerCancelsAndJoinsItsRun) {
  frames.put_channel(1, "density", field_of(8, 8, 8, [](int x, int, int) { return 0.1f * float(x); }));
  auto doomed = std::make_unique<HistogramUpdater>();
  HistogramUpdater* const w = doomed.get();
  std::atomic<int> signalled{0};
  w->finished.connect(std::make_shared<std::function<void()>>([&] { ++signalled; }));
  std::atomic<bool> held{false};
  // The holder lets the run go once the destructor has set the cancel; the
  // destructor then joins the run, so the object outlives the holder's look.
  std::thread holder([&] {
    seqcache::EntryHandle h = frames.cache()->sequence.put(1);
    held = true;
    while (!w->cancel_requested()) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  w->start(frames.cache(), 1, "density");
  doomed.reset();
  holder.join();
  EXPECT_EQ(signalled.load(), 0);
}

}  // namespace
}  // namespace vlx
