#pragma once
// Stand-in of the host SDK: a host thread. A subclass ends the thread in
// its own destructor (End(true)) before its members go. End(true) may be
// called from several threads at once, and from the thread itself (which
// then does not wait).
#include <atomic>
#include <mutex>
#include <thread>

#include "c4d_types.h"

enum class THREADMODE { ASYNC, SYNCHRONOUS };
enum class THREADPRIORITY { NORMAL, LOWEST };

class C4DThread {
 public:
  C4DThread() = default;
  C4DThread(const C4DThread&) = delete;
  C4DThread& operator=(const C4DThread&) = delete;
  virtual ~C4DThread();

  // Runs Main on a new thread (or on this one when synchronous); false when
  // the thread is running already.
  Bool Start(THREADMODE mode = THREADMODE::ASYNC, THREADPRIORITY priority = THREADPRIORITY::NORMAL);
  // Asks Main to stop (TestBreak turns true); with `wait`, returns when it
  // has.
  void End(Bool wait = true);
  Bool IsRunning() const { return running_.load(std::memory_order_acquire); }
  // True once End was called, or when TestDBreak says so.
  Bool TestBreak() { return stop_.load(std::memory_order_acquire) || TestDBreak(); }

  virtual Bool TestDBreak() { return false; }
  virtual void Main() = 0;
  virtual const char* GetThreadName() = 0;

 private:
  void join();

  std::mutex join_mutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
};
