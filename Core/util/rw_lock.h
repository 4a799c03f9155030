#pragma once
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace vlx {

// Reader/writer lock that hands the lock over to waiting threads in queue
// order; consecutive queued readers enter together. Not re-entrant; a read
// hold cannot be upgraded.
class RWLock {
 public:
  RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;
  ~RWLock() = default;

  void lock_read();
  void lock_write();
  bool try_lock_read();
  bool try_lock_write();
  // Releases the caller's hold; the mode comes from the lock's state. Raises
  // std::runtime_error on a mismatched unlock (the state is then unchanged).
  void unlock();

  // Number of threads waiting in the queue (for diagnostics and tests).
  size_t queued();

 private:
  void hand_over();  // under mutex_

  std::mutex mutex_;
  std::deque<std::pair<pthread_t, std::condition_variable*>> waiters_;
  size_t readers_ = 0;
  pthread_t writer_{};
  bool has_writer_ = false;  // pthread_t has no portable null value
};

}  // namespace vlx
