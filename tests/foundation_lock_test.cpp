// Reader/writer lock: queue-order hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Core/util/rw_lock.h"

namespace {

using namespace std::chrono_literals;

// Records the order in which threads got the lock.
struct Journal {
  // The journal has a mutex of its own because R1 and R2 add to it while both hold the lock under
  // test for reading.
  std::mutex m;
  std::vector<std::string> events;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> l(m);
    events.push_back(e);
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> l(m);
    return events;
  }
};

// Waits until `pred` holds (bounded), for a thread to reach its queue slot.
template <typename P>
bool eventually(P pred) {
  // At most 2000 sleeps of 1 ms, so a condition that never comes true fails after two seconds or a
  // little more instead of hanging.
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// Waits until `n` threads are queued in the lock.
void settle_queue(vlx::RWLock& lock, size_t n) { ASSERT_TRUE(eventually([&] { return lock.queued() == n; })); }

}  // namespace

TEST(RWLockTest, NewReaderJoinsReadersAheadOfQueuedWriter) {
  vlx::RWLock lock;
  lock.lock_read();
  // A read hold outlives the thread that took it: r2 and r3 end without unlocking, and the main
  // thread gives back all three holds below.
  std::thread r2([&] { lock.lock_read(); });
  r2.join();  // second reader inside
  std::atomic<bool> writer_in{false};
  std::thread w([&] {
    lock.lock_write();
    writer_in = true;
    lock.unlock();
  });
  // The writer must be in the queue before r3 starts, or r3 would merely join other readers and
  // prove nothing.
  settle_queue(lock, 1);
  std::atomic<bool> r3_in{false};
  std::thread r3([&] {
    lock.lock_read();
    r3_in = true;
  });
  EXPECT_TRUE(eventually([&] { return r3_in.load(); }));
  r3.join();
  EXPECT_FALSE(writer_in);
  lock.unlock();
  lock.unlock();
  EXPECT_FALSE(writer_in);
  lock.unlock();  // the third
  w.join();
  EXPECT_TRUE(writer_in);
  EXPECT_TRUE(lock.try_lock_write());
  lock.unlock();
}

TEST(RWLockTest, HandOverInQueueOrder) {
  vlx::RWLock lock;
  Journal j;
  // Held for writing here so that each thread started below has to queue; settling after each
  // start fixes the order R1, R2, W2, R3.
  lock.lock_write();
  std::atomic<int> readers_in{0};
  std::atomic<bool> release_readers{false};
  auto reader = [&](const char* name) {
    lock.lock_read();
    j.add(name);
    // Each reader stays inside until released, so the count reaches 2 only if both hold the lock
    // at once.
    ++readers_in;
    while (!release_readers) std::this_thread::sleep_for(1ms);
    lock.unlock();
  };
  std::thread r1(reader, "R1");
  settle_queue(lock, 1);
  std::thread r2(reader, "R2");
  settle_queue(lock, 2);
  std::thread w2([&] {
    lock.lock_write();
    j.add("W2");
    // The pause gives a wrongly admitted R3 time to write its entry between "W2" and "W2 out".
    std::this_thread::sleep_for(10ms);
    j.add("W2 out");
    lock.unlock();
  });
  settle_queue(lock, 3);
  std::thread r3([&] {
    lock.lock_read();
    j.add("R3");
    lock.unlock();
  });
  settle_queue(lock, 4);
  EXPECT_TRUE(j.get().empty());
  lock.unlock();
  // R1 and R2 enter together; W2 waits for both.
  EXPECT_TRUE(eventually([&] { return readers_in == 2; }));
  // The queue falls from 4 to 2 as both readers leave it, and W3 then makes it 3.
  settle_queue(lock, 2);  // W2 and R3 still wait
  EXPECT_EQ(j.get().size(), 2u);
  // A newly arriving writer queues behind W2 and R3.
  std::thread w3([&] {
    lock.lock_write();
    j.add("W3");
    lock.unlock();
  });
  settle_queue(lock, 3);
  release_readers = true;
  for (std::thread* t : {&r1, &r2, &w2, &r3, &w3}) t->join();
  const std::vector<std::string> e = j.get();
  ASSERT_EQ(e.size(), 6u);
  EXPECT_TRUE((e[0] == "R1" && e[1] == "R2") || (e[0] == "R2" && e[1] == "R1"));
  EXPECT_EQ(e[2], "W2");
  EXPECT_EQ(e[3], "W2 out");
  EXPECT_EQ(e[4], "R3");
  EXPECT_EQ(e[5], "W3");
}

TEST(RWLockTest, TryFormsNeverQueue) {
  vlx::RWLock lock;
  lock.lock_read();
  EXPECT_FALSE(lock.try_lock_write());
  EXPECT_TRUE(lock.try_lock_read());
  lock.unlock();
  lock.unlock();
  EXPECT_TRUE(lock.try_lock_write());
  // Starts as true, so the check below fails unless the thread really stored a refusal.
  bool got = true;
  std::thread([&] { got = lock.try_lock_read(); }).join();
  EXPECT_FALSE(got);
  lock.unlock();
  // Nothing was queued: the free lock is free for a writer at once.
  EXPECT_TRUE(lock.try_lock_write());
  lock.unlock();
}

TEST(RWLockTest, MismatchedUnlocksRaiseAndChangeNothing) {
  vlx::RWLock lock;
  try {
    lock.unlock();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Read lock/unlock mismatch");
  }
  lock.lock_write();
  std::string msg;
  // The exception is caught inside the thread, since one that left the thread's function would end
  // the process.
  std::thread([&] {
    try {
      lock.unlock();
    } catch (const std::runtime_error& e) {
      msg = e.what();
    }
  }).join();
  EXPECT_EQ(msg, "This thread does not hold the lock in write mode");
  EXPECT_FALSE(lock.try_lock_read());  // still held by this thread
  lock.unlock();
  EXPECT_TRUE(lock.try_lock_read());
  lock.unlock();
}

TEST(RWLockTest, WritersExcludeEveryone) {
  vlx::RWLock lock;
  // A plain long guarded by nothing but the lock under test: two writers inside together could
  // lose an increment.
  long counter = 0;
  std::atomic<int> inside_writers{0}, violations{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // The offset t staggers the writes: thread 0 writes at i = 0, 3, 6 and thread 1 at i = 2,
        // 5, 8.
        if ((i + t) % 3 == 0) {
          lock.lock_write();
          if (inside_writers.fetch_add(1) != 0) ++violations;
          ++counter;
          inside_writers.fetch_sub(1);
        } else {
          lock.lock_read();
          if (inside_writers.load() != 0) ++violations;
        }
        lock.unlock();
      }
    });
  for (auto& th : ts) th.join();
  EXPECT_EQ(violations, 0);
  // Threads 0, 2 and 3 write 667 times each and thread 1 writes 666 times, 2667 in all.
  long expect = 0;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 2000; ++i) expect += (i + t) % 3 == 0;
  EXPECT_EQ(counter, expect);
}
