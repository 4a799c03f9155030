#pragma once
// In-memory cache of frames by frame number, with a background thread that
// stores unstored elements and evicts idle stored ones once a second.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/util/rw_lock.h"

namespace vlx {
namespace seqcache {

// Anything the sequence cache holds.
class Element {
 public:
  virtual ~Element() = default;
  // Fill from the backing store; called once, entry write-locked.
  virtual void load() = 0;
  // Write to the backing store; failure is an exception.
  virtual void store() = 0;
  virtual bool is_stored() = 0;
  virtual size_t memory_size() = 0;

  int frame = 0;
};

struct Entry {
  RWLock lock;
  std::shared_ptr<Element> element;
  // Microseconds, UTC wall clock. Readers that share the entry's lock stamp
  // it as they release their handles, so it is atomic.
  std::atomic<int64_t> last_use{0};
  // The element's memory size when SequenceCache::memory_size last asked.
  std::atomic<size_t> last_size{0};
};

// Current time in microseconds of the steady clock (the clock of
// Entry::last_use).
int64_t now_us();

// A reference to an entry holding its lock (mode 0 read, 1 write).
class EntryHandle {
 public:
  EntryHandle() = default;
  // Takes the entry's lock in `mode` (0 read, 1 write, other: no lock).
  EntryHandle(std::shared_ptr<Entry> entry, int mode);
  // Wraps an entry whose lock the caller already holds.
  static EntryHandle adopt(std::shared_ptr<Entry> entry);
  // Another handle on the same entry, locking again in `mode`.
  EntryHandle(const EntryHandle& other, int mode);
  EntryHandle(EntryHandle&& other) noexcept;
  EntryHandle& operator=(EntryHandle&& other) noexcept;
  EntryHandle(const EntryHandle&) = delete;
  EntryHandle& operator=(const EntryHandle&) = delete;
  ~EntryHandle();

  // Stamps last_use, unlocks and drops the entry (nothing when empty).
  void release_cache_read_handle();
  void release() { release_cache_read_handle(); }

  explicit operator bool() const { return entry_ != nullptr; }
  const std::shared_ptr<Entry>& entry() const { return entry_; }
  Element* element() const { return entry_ ? entry_->element.get() : nullptr; }
  template <typename T>
  std::shared_ptr<T> get() const {
    return entry_ ? std::dynamic_pointer_cast<T>(entry_->element) : nullptr;
  }

 private:
  std::shared_ptr<Entry> entry_;
};

}  // namespace seqcache

class SequenceCache {
 public:
  using Factory = std::function<std::shared_ptr<seqcache::Element>(int)>;

  explicit SequenceCache(Factory factory);
  ~SequenceCache();
  SequenceCache(const SequenceCache&) = delete;
  SequenceCache& operator=(const SequenceCache&) = delete;

  // Read handle on frame n, loading it first when it is not in the cache.
  seqcache::EntryHandle get(int n);
  // Write handle on frame n; a new frame waits while the cache holds its
  // capacity. When a store pass that began during the wait fails to store
  // frames, the wait ends with that pass's first store error (the frames
  // stay in memory and are tried again each cycle). When `abort` (polled
  // while waiting) answers true the wait ends with AbortException. Either
  // way nothing is inserted.
  seqcache::EntryHandle put(int n, const std::function<bool()>& abort = {});
  // Bytes the elements hold; safe while other threads load, fill and read
  // frames, and it never waits for them.
  size_t memory_size();
  void stop();

  // Wakes the background thread (it then stores and evicts at once).
  void wake();
  // Number of map entries.
  size_t size();
  // Background cycles run so far.
  uint64_t cycles() const { return cycles_.load(); }

  // The background cycle's two passes, public for tests. The store pass
  // tries each unstored entry once; a failure is logged and the pass goes
  // on with the next entry.
  void store_unstored();
  void evict_idle();
  // Stores every unstored entry now, waiting for entries that others hold
  // (a store in progress included): when it returns, every element that was
  // in the cache is stored or its store failed (logged).
  void flush();

 private:
  void timeout_loop();
  seqcache::EntryHandle next_unstored(const std::vector<std::shared_ptr<seqcache::Entry>>& tried);
  std::vector<std::shared_ptr<seqcache::Entry>> collect_evictable();
  void keep_recent(std::vector<std::shared_ptr<seqcache::Entry>>& candidates, size_t keep);

  std::map<int, std::shared_ptr<seqcache::Entry>> entries;
  std::mutex mutex;
  Factory factory;
  size_t capacity = 4;
  int64_t keep_window_ms = 5000;
  size_t min_kept = 1;
  // Store passes begun, the last one that failed to store an entry and its
  // first error (all under `mutex`).
  uint64_t passes_started = 0;
  uint64_t failed_pass = 0;
  std::exception_ptr store_error;
  bool running = true;
  bool wake_requested = false;  // under loop_mutex
  std::mutex loop_mutex;
  std::condition_variable loop_condition;
  std::condition_variable space_condition;
  std::atomic<uint64_t> cycles_{0};
  std::thread thread;
};

}  // namespace vlx
