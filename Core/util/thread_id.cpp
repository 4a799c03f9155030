/*
 * Keeps the main thread's handle behind a flag that is released after the handle is written, so a
 * reader who sees the flag also sees the handle.
 */
#include "Core/util/thread_id.h"

#include <atomic>

namespace vlx {
namespace {
pthread_t g_main_thread{};
std::atomic<bool> g_main_set{false};
}  // namespace

pthread_t current_thread_id() { return pthread_self(); }

void init_main_thread() {
  g_main_thread = pthread_self();
  g_main_set.store(true, std::memory_order_release);
}

bool is_main_thread() { return g_main_set.load(std::memory_order_acquire) && pthread_equal(g_main_thread, pthread_self()); }

}  // namespace vlx
