/*
 * Lets in many readers or one writer at a time, with one mutex guarding the reader count, the
 * writer's id and the queue. A blocking call that cannot enter queues a pointer to a condition
 * variable on its own stack and sleeps. The unlock that frees the lock calls hand_over, which
 * records the next holder before waking it, so a woken thread already owns the lock and has
 * nothing left to claim.
 */
#include "Core/util/rw_lock.h"

#include <algorithm>
#include <stdexcept>

namespace vlx {
namespace {
// Queued readers carry the null thread id.
bool is_reader(pthread_t id) { return pthread_equal(id, pthread_t{}) != 0; }
}  // namespace

void RWLock::lock_read() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!has_writer_) {
    ++readers_;
    return;
  }
  std::condition_variable cv;
  waiters_.emplace_back(pthread_t{}, &cv);
  // The hand-over counts an admitted reader and removes it from the queue
  // before notifying it.
  cv.wait(lock, [&] {
    return std::none_of(waiters_.begin(), waiters_.end(), [&](const auto& w) { return w.second == &cv; });
  });
}

void RWLock::lock_write() {
  std::unique_lock<std::mutex> lock(mutex_);
  const pthread_t self = pthread_self();
  if (!has_writer_ && readers_ == 0) {
    writer_ = self;
    has_writer_ = true;
    return;
  }
  std::condition_variable cv;
  waiters_.emplace_back(self, &cv);
  cv.wait(lock, [&] { return has_writer_ && pthread_equal(writer_, self); });
}

bool RWLock::try_lock_read() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (has_writer_) return false;
  ++readers_;
  return true;
}

bool RWLock::try_lock_write() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (has_writer_ || readers_ != 0) return false;
  writer_ = pthread_self();
  has_writer_ = true;
  return true;
}

void RWLock::unlock() {
  const char* error = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!has_writer_) {
      if (readers_ == 0)
        error = "Read lock/unlock mismatch";
      else if (--readers_ == 0)
        hand_over();
    } else if (!pthread_equal(writer_, pthread_self())) {
      error = "This thread does not hold the lock in write mode";
    } else {
      hand_over();
    }
  }
  if (error) throw std::runtime_error(error);
}

void RWLock::hand_over() {
  has_writer_ = false;
  writer_ = pthread_t{};
  if (waiters_.empty()) return;
  if (!is_reader(waiters_.front().first)) {
    writer_ = waiters_.front().first;
    has_writer_ = true;
    std::condition_variable* cv = waiters_.front().second;
    waiters_.pop_front();
    // Notified under the mutex: the variable lives on the waiter's stack, and the waiter cannot
    // return and destroy it until the mutex is free.
    cv->notify_one();
    return;
  }
  // With reader, reader, writer, reader queued, the first two enter and readers_ becomes 2; the
  // writer stays at the front until readers_ is 0 again.
  while (!waiters_.empty() && is_reader(waiters_.front().first)) {
    std::condition_variable* cv = waiters_.front().second;
    ++readers_;
    waiters_.pop_front();
    cv->notify_one();
  }
}

size_t RWLock::queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiters_.size();
}

}  // namespace vlx
