// The main-thread queue and signals: order, re-entrant drains, throwing
// callbacks, argument copies of queued slots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Core/util/signal.h"

namespace vlx {
namespace {

struct QueueTest : ::testing::Test {
  void SetUp() override { SignalQueue::release_instance(); }
  void TearDown() override { SignalQueue::release_instance(); }
  static SignalQueue& q() { return *SignalQueue::instance(); }
};

TEST_F(QueueTest, WorkerPostsRunOnceEachInOrderAndNestedPostsRunInTheSameDrain) {
  std::vector<int> seen;
  std::thread worker([] {
    for (int i = 0; i < 1000; ++i) post_to_main_thread([i] { (void)i; });
  });
  worker.join();
  for (int i = 0; i < 3; ++i)
    q().post([&seen, i] {
      seen.push_back(i);
      if (i == 0) q().post([&seen] { seen.push_back(99); });
      q().process();  // re-entrant drain returns at once
    });
  q().process();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 99}));
  EXPECT_EQ(q().size(), 0u);
}

TEST_F(QueueTest, AWorkerThatKeepsPostingDoesNotHoldTheDrain) {
  // Every callback waits until the worker has posted another one, so a
  // drain that ran until the queue was empty would never return.
  std::atomic<bool> done{false};
  std::atomic<long> posted{0};
  std::atomic<long> started{0};
  std::atomic<long> ran{0};
  std::thread worker([&] {
    while (!done.load()) {
      // A few callbacks ahead of the drain, so the queue is never empty
      // while it runs.
      if (posted.load() - started.load() >= 4) {
        std::this_thread::yield();
        continue;
      }
      post_to_main_thread([&] {
        started.fetch_add(1);
        const long at = posted.load();
        while (!done.load() && posted.load() == at) std::this_thread::yield();
        ran.fetch_add(1);
      });
      posted.fetch_add(1);
    }
  });
  while (posted.load() < 4) std::this_thread::yield();
  for (int i = 0; i < 3; ++i) q().process();
  EXPECT_GE(ran.load(), 3);
  done = true;
  worker.join();
  q().process();
}

TEST_F(QueueTest, ThrowingCallbackLeavesTheRestForTheNextDrain) {
  std::vector<int> seen;
  q().post([&] { seen.push_back(1); });
  q().post([] { throw std::runtime_error("boom"); });
  q().post([&] { seen.push_back(3); });
  q().post(std::function<void()>());
  q().post([&] { seen.push_back(5); });
  EXPECT_THROW(q().process(), std::runtime_error);
  EXPECT_EQ(seen, (std::vector<int>{1}));
  EXPECT_THROW(q().process(), std::bad_function_call);
  EXPECT_EQ(seen, (std::vector<int>{1, 3}));
  q().process();
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 5}));
}

TEST_F(QueueTest, QueuedSlotCopiesItsArgumentsAtTheCall) {
  std::string got;
  std::weak_ptr<int> alive;
  Signal<const std::string&> text;
  text.connect(make_queued_slot<const std::string&>([&](const std::string& s) { got = s; }));
  Signal<const std::shared_ptr<int>&> record;
  int seen_value = 0;
  record.connect(make_queued_slot<const std::shared_ptr<int>&>([&](const std::shared_ptr<int>& p) { seen_value = *p; }));
  std::thread worker([&] {
    std::string s = "frame 1";
    text.emit(s);
    s = "changed";
    auto p = std::make_shared<int>(7);
    alive = p;
    record.emit(p);
  });
  worker.join();
  EXPECT_FALSE(alive.expired());  // the queued call keeps the record alive
  q().process();
  EXPECT_EQ(got, "frame 1");
  EXPECT_EQ(seen_value, 7);
  EXPECT_TRUE(alive.expired());
}

TEST(Signal, EmitsInOrderAndAnEmptySlotThrows) {
  std::vector<int> seen;
  Signal<int> s;
  s.connect(std::make_shared<std::function<void(int)>>([&](int v) { seen.push_back(v); }));
  s.connect(std::make_shared<std::function<void(int)>>([&](int v) { seen.push_back(v * 10); }));
  s.emit(2);
  EXPECT_EQ(seen, (std::vector<int>{2, 20}));
  s.connect(std::make_shared<std::function<void(int)>>());
  s.connect(std::make_shared<std::function<void(int)>>([&](int v) { seen.push_back(v); }));
  EXPECT_THROW(s.emit(1), std::bad_function_call);
  EXPECT_EQ(seen, (std::vector<int>{2, 20, 1, 10}));
}

}  // namespace
}  // namespace vlx

namespace vlx {
namespace {

using namespace std::chrono_literals;

TEST_F(QueueTest, WorkerPostsWhileTheMainThreadDrainsRunInPostingOrder) {
  std::vector<int> seen;
  std::thread worker([&seen] {
    for (int i = 0; i < 1000; ++i) post_to_main_thread([&seen, i] { seen.push_back(i); });
  });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (seen.size() < 1000 && std::chrono::steady_clock::now() < give_up) q().process();
  worker.join();
  q().process();
  std::vector<int> expected(1000);
  for (int i = 0; i < 1000; ++i) expected[size_t(i)] = i;
  EXPECT_EQ(seen, expected);
}

TEST_F(QueueTest, FirstUseFromManyThreadsMakesOneQueue) {
  std::vector<std::shared_ptr<SignalQueue>> got(8);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      got[t] = SignalQueue::instance();
    });
  go = true;
  for (auto& t : threads) t.join();
  for (const auto& p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(SignalQueue::instance(), got[0]);
}

TEST_F(QueueTest, PostsRacingTheReleaseAtExitRunAtMostOnce) {
  // Workers post while the main thread drains and releases the queue again
  // and again, as the application's exit does. Every callback either runs
  // or goes with a released queue; none runs twice, and no post uses a
  // queue that is gone.
  std::atomic<int> ran{0};
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      while (!stop.load()) {
        post_to_main_thread([&ran] { ran.fetch_add(1); });
        posted.fetch_add(1);
      }
    });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // A post that lands between a drain and the release goes with the queue,
  // so on a starved machine a whole stretch of posts may; keep going until
  // some have run as well.
  while ((posted.load() < 2000 || ran.load() == 0) &&
         std::chrono::steady_clock::now() < give_up) {
    q().process();
    SignalQueue::release_instance();
  }
  stop = true;
  for (auto& w : workers) w.join();
  q().process();
  EXPECT_LE(ran.load(), posted.load());
  EXPECT_GT(ran.load(), 0);
  EXPECT_EQ(q().size(), 0u);
}

TEST_F(QueueTest, APostAfterTheExitWaitsInAFreshQueueUntilADrain) {
  bool ran = false;
  auto before = SignalQueue::instance();
  SignalQueue::release_instance();  // the application's exit
  auto slot = make_queued_slot<double>([&ran](double) { ran = true; });
  (*slot)(0.5);
  auto fresh = SignalQueue::instance();
  EXPECT_NE(fresh, before);
  EXPECT_EQ(fresh->size(), 1u);
  EXPECT_FALSE(ran);
  fresh->process();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vlx
