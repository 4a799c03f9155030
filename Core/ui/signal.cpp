#include "Core/ui/signal.h"

#include "Core/ui/plugin_app.h"

namespace vlx {

namespace {
// The process-wide queue and the lock of the pointer itself: instance() and
// release_instance() may race (a worker's first post against the exit).
std::mutex& instance_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::shared_ptr<SignalQueue>& global_queue() {
  static std::shared_ptr<SignalQueue> q;
  return q;
}
}  // namespace

std::shared_ptr<SignalQueue> SignalQueue::instance() {
  std::lock_guard<std::mutex> g(instance_mutex());
  std::shared_ptr<SignalQueue>& q = global_queue();
  if (!q) q = std::make_shared<SignalQueue>();
  return q;
}

void SignalQueue::release_instance() {
  std::shared_ptr<SignalQueue> old;
  {
    std::lock_guard<std::mutex> g(instance_mutex());
    old.swap(global_queue());
  }
  // Destroyed here, outside the lock, unless a post still holds it: the
  // callbacks still queued are dropped unrun.
}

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
