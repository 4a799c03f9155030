#pragma once
// A counting semaphore: a mutex, a condition variable and a 64-bit count
// (0 at construction). Threads hand each other permits: post adds one,
// wait takes one and blocks while there is none, try_take takes one only
// when there is one.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vlx {

class Semaphore {
 public:
  void post() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    cv_.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return count_ > 0; });
    --count_;
  }
  // False, without waiting, when there is no permit.
  bool try_take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return false;
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

}  // namespace vlx
