#pragma once
// A compare-and-swap spin lock over a 32-bit word, for locks held only for a
// few instructions (the device registry's map, merges of parallel partials).
// Waiting threads pause between attempts instead of hammering the word.
#include <atomic>
#include <cstdint>
#include <thread>

namespace vlx {

// One pause of a spin-wait loop: a CPU hint on x86, a yield elsewhere.
inline void spin_pause() {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__CUDA_ARCH__)
  __asm__ __volatile__("pause");
#else
  std::this_thread::yield();
#endif
}

// Takes `word` (0 free, 1 held) for the guard's lifetime. After a number of
// failed attempts the waiter also yields its time slice, so a holder that
// was preempted gets to run.
template <typename Word>
class SpinLockGuard {
 public:
  explicit SpinLockGuard(Word& word) : word_(word) {
    for (unsigned attempt = 0;; ++attempt) {
      int32_t expected = 0;
      if (word_.load(std::memory_order_relaxed) == 0 &&
          word_.compare_exchange_weak(expected, 1, std::memory_order_acquire))
        return;
      if (attempt < 64)
        spin_pause();
      else
        std::this_thread::yield();
    }
  }
  ~SpinLockGuard() { word_.store(0, std::memory_order_release); }
  SpinLockGuard(const SpinLockGuard&) = delete;
  SpinLockGuard& operator=(const SpinLockGuard&) = delete;

 private:
  Word& word_;
};

}  // namespace vlx
