#include "Core/ui/signal.h"

#include "Core/ui/plugin_app.h"
#include "Core/util/shared_instance.h"

namespace vlx {

namespace {
// Destroyed with the library's static objects: the callbacks still queued
// then go unrun.
SharedInstance<SignalQueue> g_queue;
}  // namespace

std::shared_ptr<SignalQueue> SignalQueue::instance() { return g_queue.get(); }

// Callbacks still queued in the old queue are dropped unrun, unless a post
// still holds the queue.
void SignalQueue::release_instance() { g_queue.release(); }

void post_to_main_thread(std::function<void()>&& callback) { SignalQueue::instance()->post(std::move(callback)); }

void SignalQueue::post(std::function<void()>&& callback) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    queue_.push_back(std::move(callback));
  }
  wake_wx_app();
}

void SignalQueue::process() {
  if (processing_) return;
  processing_ = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{processing_};
  for (;;) {
    std::function<void()> cb;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (queue_.empty()) break;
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
