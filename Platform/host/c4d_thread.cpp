#include "c4d_thread.h"

C4DThread::~C4DThread() {
  stop_.store(true, std::memory_order_release);
  join();
}

Bool C4DThread::Start(THREADMODE mode, THREADPRIORITY) {
  if (IsRunning()) return false;
  join();
  stop_.store(false, std::memory_order_release);
  running_.store(true, std::memory_order_release);
  auto run = [this] {
    Main();
    running_.store(false, std::memory_order_release);
  };
  if (mode == THREADMODE::SYNCHRONOUS) {
    run();
  } else {
    std::lock_guard<std::mutex> lock(join_mutex_);
    thread_ = std::thread(run);
  }
  return true;
}

void C4DThread::End(Bool wait) {
  stop_.store(true, std::memory_order_release);
  if (wait) join();
}

void C4DThread::join() {
  std::lock_guard<std::mutex> lock(join_mutex_);
  if (!thread_.joinable()) return;
  // The thread itself cannot wait for its own end: it lets go of its
  // handle and ends on its own.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}
