#include "Core/util/signal.h"

#include <atomic>

#include "Core/util/shared_instance.h"

namespace vlx {

namespace {
// Destroyed with the library's static objects: the callbacks still queued
// then go unrun.
SharedInstance<SignalQueue> g_queue;
std::atomic<MainThreadWake> g_wake{nullptr};
}  // namespace

void set_main_thread_wake(MainThreadWake wake) { g_wake.store(wake, std::memory_order_release); }

std::shared_ptr<SignalQueue> SignalQueue::instance() { return g_queue.get(); }

// Callbacks still queued in the old queue are dropped unrun, unless a post
// still holds the queue.
void SignalQueue::release_instance() { g_queue.release(); }

void post_to_main_thread(std::function<void()>&& callback) { SignalQueue::instance()->post(std::move(callback)); }

void SignalQueue::post(std::function<void()>&& callback) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    queue_.push_back(std::move(callback));
    // A callback of the running drain that posts extends that drain.
    if (draining_ && drainer_ == std::this_thread::get_id()) ++budget_;
  }
  if (const MainThreadWake wake = g_wake.load(std::memory_order_acquire)) wake();
}

void SignalQueue::process() {
  if (processing_) return;
  processing_ = true;
  // Only the callbacks queued before this call, and those its own callbacks
  // post: a thread that keeps posting must not hold the main thread here.
  // Later ones run at the next call (their post woke the main thread).
  {
    std::lock_guard<std::mutex> g(mutex_);
    budget_ = queue_.size();
    drainer_ = std::this_thread::get_id();
    draining_ = true;
  }
  struct Clear {
    SignalQueue& q;
    ~Clear() {
      std::lock_guard<std::mutex> g(q.mutex_);
      q.draining_ = false;
      q.budget_ = 0;
      q.processing_ = false;
    }
  } clear{*this};
  for (;;) {
    std::function<void()> cb;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (budget_ == 0 || queue_.empty()) break;
      --budget_;
      cb = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!cb) throw std::bad_function_call();
    cb();
  }
}

size_t SignalQueue::size() const {
  std::lock_guard<std::mutex> g(mutex_);
  return queue_.size();
}

}  // namespace vlx
