#include "tools/solvane/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>

namespace solvane {
namespace {

// A text the handler writes: made whole before it is published, and never
// freed or changed afterwards.
struct Words {
  std::string text;
};

std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_installed{false};
std::atomic<const Words*> g_last_words{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler may only touch lock-free atomics");
static_assert(std::atomic<const Words*>::is_always_lock_free, "the handler may only touch lock-free atomics");

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= size_t(n);
  }
}

void on_interrupt(int) {
  if (!g_interrupted.exchange(true)) return;
  // The second Ctrl-C: the line made ready, then the end a SIGINT makes
  // (the signal stays blocked until this handler returns).
  const int saved = errno;
  if (const Words* words = g_last_words.load()) write_all(STDERR_FILENO, words->text.data(), words->text.size());
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGINT, &fallback, nullptr);
  raise(SIGINT);
  errno = saved;
}

}  // namespace

void catch_first_interrupt() {
  if (g_installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool interrupt_requested() { return g_interrupted.load(); }

const std::atomic<bool>& interrupt_flag() { return g_interrupted; }

void set_last_words(const std::string& text) {
  // Kept for the process's life: a handler may be writing an earlier one.
  static std::mutex mutex;
  static std::deque<std::unique_ptr<const Words>> kept;
  std::lock_guard<std::mutex> lock(mutex);
  kept.push_back(std::make_unique<const Words>(Words{text + "\n"}));
  g_last_words.store(kept.back().get());
}

}  // namespace solvane
