#pragma once
// Main-thread call queue and signals, on the standard library alone.
//
// Worker threads never touch windows or host objects: they post callbacks to
// the one process-wide SignalQueue, whose drain runs them on the main thread.
// A post wakes the main thread through the wake that the windowing
// application installs when it starts (without one, posts only queue).
// A Signal is a list of shared callbacks called in order; make_queued_slot
// turns a callback into a slot that, called on any thread, runs the callback
// on the main thread with copies of the arguments.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vlx {

class SignalQueue {
 public:
  // The process-wide queue, created on first use (once, from any thread).
  // The caller's copy keeps the queue alive for the call it makes, also when
  // the queue is released meanwhile; callers keep no reference beyond it.
  static std::shared_ptr<SignalQueue> instance();

  // Drops the process-wide queue; a later instance() creates a new one.
  // Main thread only (the windowing application's exit).
  static void release_instance();

  // Appends a callback (any thread) and then, outside the lock, calls the
  // installed main-thread wake (the windowing application's, whose
  // thread-event handler drains the queue on the main thread).
  void post(std::function<void()>&& callback);

  // Runs the callbacks queued before the call and those they post, in
  // posting order, on the main thread (other threads' posts meanwhile wait
  // for the next drain, so a thread that keeps posting cannot hold the main
  // thread). A drain from inside a
  // callback returns at once. A callback that throws ends the
  // drain; the callbacks behind it stay queued for the next drain.
  void process();

  // Pending callbacks (for tests and diagnostics).
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool processing_ = false;  // main thread only
  // The running drain: its thread and how many callbacks it still runs.
  bool draining_ = false;
  std::thread::id drainer_;
  size_t budget_ = 0;
};

// Posts a callback to the process-wide queue.
void post_to_main_thread(std::function<void()>&& callback);

// The function every post calls to have the main thread drain the queue; the
// windowing application installs its wake when it starts. Null: posts only
// queue. The wake must be safe to call from any thread at any time.
using MainThreadWake = void (*)();
void set_main_thread_wake(MainThreadWake wake);

template <typename... Args>
class Signal {
 public:
  using Function = std::function<void(Args...)>;
  using Slot = std::shared_ptr<Function>;

  void connect(const Slot& slot) { slots_.push_back(slot); }
  void clear() { slots_.clear(); }
  bool empty() const { return slots_.empty(); }
  size_t size() const { return slots_.size(); }

  // Calls every slot in connection order on the calling thread; an empty
  // slot function throws std::bad_function_call (later slots are skipped).
  void emit(Args... args) const {
    for (const Slot& s : slots_) {
      if (!s || !*s) throw std::bad_function_call();
      (*s)(args...);
    }
  }
  void operator()(Args... args) const { emit(args...); }

 private:
  std::vector<Slot> slots_;
};

// A slot that posts each call, with copies of its arguments (references and
// const removed: a shared pointer keeps its object alive, a string is
// copied), to the main thread.
template <typename... Args>
std::shared_ptr<std::function<void(Args...)>> make_queued_slot(
    const std::type_identity_t<std::function<void(Args...)>>& fn) {
  return std::make_shared<std::function<void(Args...)>>([fn](Args... args) {
    post_to_main_thread([fn, copies = std::make_tuple(std::decay_t<Args>(args)...)]() mutable {
      std::apply(fn, copies);
    });
  });
}

}  // namespace vlx
