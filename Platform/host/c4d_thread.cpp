#include "c4d_thread.h"

C4DThread::~C4DThread() {
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

Bool C4DThread::Start(THREADMODE mode, THREADPRIORITY) {
  if (IsRunning()) return false;
  if (thread_.joinable()) thread_.join();
  stop_.store(false, std::memory_order_release);
  running_.store(true, std::memory_order_release);
  auto run = [this] {
    Main();
    running_.store(false, std::memory_order_release);
  };
  if (mode == THREADMODE::SYNCHRONOUS)
    run();
  else
    thread_ = std::thread(run);
  return true;
}

void C4DThread::End(Bool wait) {
  stop_.store(true, std::memory_order_release);
  if (wait && thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}
