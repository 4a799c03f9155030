#include "Core/io/sequence_cache.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace vlx {
namespace seqcache {

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

EntryHandle::EntryHandle(std::shared_ptr<Entry> entry, int mode) : entry_(std::move(entry)) {
  if (!entry_) return;
  if (mode == 1)
    entry_->lock.lock_write();
  else if (mode == 0)
    entry_->lock.lock_read();
}

EntryHandle EntryHandle::adopt(std::shared_ptr<Entry> entry) {
  EntryHandle h;
  h.entry_ = std::move(entry);
  return h;
}

EntryHandle::EntryHandle(const EntryHandle& other, int mode) : EntryHandle(other.entry_, mode) {}

EntryHandle::EntryHandle(EntryHandle&& other) noexcept : entry_(std::move(other.entry_)) { other.entry_.reset(); }

EntryHandle& EntryHandle::operator=(EntryHandle&& other) noexcept {
  if (this != &other) {
    release_cache_read_handle();
    entry_ = std::move(other.entry_);
    other.entry_.reset();
  }
  return *this;
}

EntryHandle::~EntryHandle() { release_cache_read_handle(); }

void EntryHandle::release_cache_read_handle() {
  if (!entry_) return;
  try {
    entry_->last_use = now_us();
    entry_->lock.unlock();
  } catch (...) {
    std::terminate();  // a handle release may not fail
  }
  entry_.reset();
}

}  // namespace seqcache

using seqcache::Entry;
using seqcache::EntryHandle;

namespace {

enum class Lookup { Missing, Evicted, Current };

// With `lk` held: when frame n has an entry, releases `lk`, waits for the
// entry's lock in `mode` and reports whether the entry is still the one in
// the map (`lk` released; on Current the lock is in `out`, on Evicted it is
// already given back). Missing leaves `lk` held.
Lookup lock_existing(std::unique_lock<std::mutex>& lk, const std::map<int, std::shared_ptr<Entry>>& entries, int n,
                     int mode, EntryHandle& out) {
  auto it = entries.find(n);
  if (it == entries.end()) return Lookup::Missing;
  std::shared_ptr<Entry> e = it->second;
  lk.unlock();
  EntryHandle h(e, mode);
  lk.lock();
  auto again = entries.find(n);
  const bool current = again != entries.end() && again->second == e;
  lk.unlock();
  if (!current) return Lookup::Evicted;  // h releases on the way
  out = std::move(h);
  return Lookup::Current;
}

}  // namespace

SequenceCache::SequenceCache(Factory f) : factory(std::move(f)) {
  thread = std::thread(&SequenceCache::timeout_loop, this);
}

SequenceCache::~SequenceCache() {
  try {
    stop();
  } catch (const std::exception& e) {
    (void)e;
    log_message("\xC3\x8Bxception during ~SequenceCache", LogLevel::Error);
  }
}

void SequenceCache::stop() {
  {
    std::lock_guard<std::mutex> lk(loop_mutex);
    running = false;
  }
  loop_condition.notify_all();
  if (thread.joinable()) thread.join();
}

void SequenceCache::wake() {
  std::lock_guard<std::mutex> lk(loop_mutex);
  wake_requested = true;
  loop_condition.notify_all();
}

size_t SequenceCache::size() {
  std::lock_guard<std::mutex> lk(mutex);
  return entries.size();
}

// Entry locks are never waited for while `mutex` is held: a lookup takes a
// reference under the mutex, waits for the entry's lock without it, and then
// checks under the mutex that the entry is still the one in the map (it may
// have been evicted meanwhile, in which case the lookup starts again).
EntryHandle SequenceCache::get(int n) {
  for (;;) {
    std::unique_lock<std::mutex> lk(mutex);
    EntryHandle h;
    const Lookup found = lock_existing(lk, entries, n, 0, h);
    if (found == Lookup::Current) return h;
    if (found == Lookup::Evicted) continue;
    std::shared_ptr<seqcache::Element> element = factory(n);
    if (element) element->frame = n;
    auto e = std::make_shared<Entry>();
    e->element = element;
    e->last_use = seqcache::now_us();
    e->lock.lock_write();  // new and unshared: taken at once
    EntryHandle w = EntryHandle::adopt(e);
    entries[n] = e;
    lk.unlock();
    if (element) element->load();  // a failure releases w on the way out
    w.release();
    return EntryHandle(e, 0);
  }
}

EntryHandle SequenceCache::put(int n, const std::function<bool()>& abort) {
  for (;;) {
    std::unique_lock<std::mutex> lk(mutex);
    EntryHandle h;
    const Lookup found = lock_existing(lk, entries, n, 1, h);
    if (found == Lookup::Current) return h;
    if (found == Lookup::Evicted) continue;
    // One wake-up per new frame: the background thread makes room sooner.
    // A store failure ends the wait only when it comes from a pass that
    // began after this wake-up, so the unstored frames get one more try.
    const uint64_t since = passes_started;
    wake();
    bool raced = false;
    while (entries.size() >= capacity) {
      if (store_error && failed_pass > since) std::rethrow_exception(store_error);
      if (abort && abort()) throw AbortException(__FILE__, __LINE__);
      // Every pass ends with a notification; the timeout only serves the
      // polling of `abort`.
      if (abort)
        space_condition.wait_for(lk, std::chrono::milliseconds(100));
      else
        space_condition.wait(lk);
      if (entries.count(n)) {
        raced = true;  // another producer made it meanwhile: use that entry
        break;
      }
    }
    if (raced) continue;
    std::shared_ptr<seqcache::Element> element = factory(n);
    if (element) element->frame = n;
    auto e = std::make_shared<Entry>();
    e->element = element;
    e->last_use = seqcache::now_us();
    e->lock.lock_write();
    entries[n] = e;
    return EntryHandle::adopt(e);
  }
}

size_t SequenceCache::memory_size() {
  std::lock_guard<std::mutex> lk(mutex);
  size_t total = 0;
  for (auto& kv : entries) {
    Entry& e = *kv.second;
    // An element is asked under a read hold of its entry, so that no load
    // or producer changes it meanwhile; an entry held for writing counts
    // as it was last asked (the call never waits for an entry's lock while
    // `mutex` is held).
    if (e.element && e.lock.try_lock_read()) {
      const size_t n = e.element->memory_size();
      e.lock.unlock();
      e.last_size.store(n, std::memory_order_relaxed);
    }
    total += e.last_size.load(std::memory_order_relaxed);
  }
  return total;
}

namespace {

void log_loop_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log_message(std::string("Exception in SequenceCache::timeout_loop(): ") + e.what(), LogLevel::Error);
  } catch (...) {
    log_message("Unknown exception in SequenceCache::timeout_loop()", LogLevel::Error);
  }
}

}  // namespace

// The background thread keeps the priority of the threads that compute:
// its work per frame is a short burst (the frame step encodes the records;
// their bytes go into page-cache pages the last synced frame gave back),
// which at equal weight ends soon. At a lower weight the burst would
// stretch over the frame, touching every loop, and the writer would fall
// behind, holding frames and their record rooms longer.
void SequenceCache::timeout_loop() {
  for (;;) {
    {
      // Once a second, or at once for a wake-up (also one that came while
      // the previous cycle ran).
      std::unique_lock<std::mutex> lk(loop_mutex);
      loop_condition.wait_for(lk, std::chrono::seconds(1), [this] { return wake_requested || !running; });
      if (!running) break;
      wake_requested = false;
    }
    ++cycles_;
    try {
      store_unstored();
      evict_idle();
    } catch (...) {
      log_loop_error(std::current_exception());
    }
  }
}

EntryHandle SequenceCache::next_unstored(const std::vector<std::shared_ptr<Entry>>& tried) {
  std::lock_guard<std::mutex> lk(mutex);
  for (auto& kv : entries) {
    const std::shared_ptr<Entry>& e = kv.second;
    if (std::find(tried.begin(), tried.end(), e) != tried.end()) continue;
    if (!e->lock.try_lock_write()) continue;
    EntryHandle h = EntryHandle::adopt(e);
    if (e->element && !e->element->is_stored()) return h;
    // stored: h releases here, stamping last_use
  }
  return EntryHandle();
}

void SequenceCache::store_unstored() {
  uint64_t pass;
  {
    std::lock_guard<std::mutex> lk(mutex);
    pass = ++passes_started;
  }
  // Each unstored entry once: a frame that cannot be stored is logged and
  // passed over, and keeps its data until a later pass stores it.
  std::vector<std::shared_ptr<Entry>> tried;
  std::exception_ptr first_error;
  for (EntryHandle h = next_unstored(tried); h; h = next_unstored(tried)) {
    tried.push_back(h.entry());
    try {
      h.entry()->element->store();
    } catch (...) {
      log_loop_error(std::current_exception());
      if (!first_error) first_error = std::current_exception();
    }
    h.release();
  }
  {
    std::lock_guard<std::mutex> lk(mutex);
    if (first_error) {
      store_error = first_error;
      failed_pass = pass;
    } else {
      store_error = nullptr;
    }
  }
  space_condition.notify_all();  // waiting producers learn of the failure
}

void SequenceCache::flush() {
  std::vector<std::shared_ptr<Entry>> all;
  {
    std::lock_guard<std::mutex> lk(mutex);
    for (auto& kv : entries) all.push_back(kv.second);
  }
  for (const auto& e : all) {
    EntryHandle h(e, 1);  // waits for a store or a writer in progress
    if (!e->element || e->element->is_stored()) continue;
    try {
      e->element->store();
    } catch (...) {
      log_loop_error(std::current_exception());
    }
  }
}

std::vector<std::shared_ptr<Entry>> SequenceCache::collect_evictable() {
  std::vector<std::shared_ptr<Entry>> out;
  for (auto& kv : entries) {
    const std::shared_ptr<Entry>& e = kv.second;
    if (!e->lock.try_lock_write()) continue;
    if (e->element && e->element->is_stored())
      out.push_back(e);
    else
      e->lock.unlock();
  }
  return out;
}

void SequenceCache::keep_recent(std::vector<std::shared_ptr<Entry>>& candidates, size_t keep) {
  const int64_t cutoff = seqcache::now_us() - keep_window_ms * 1000;
  size_t kept = 0;
  for (auto it = candidates.begin(); it != candidates.end() && kept < keep;) {
    if ((*it)->last_use >= cutoff) {
      (*it)->lock.unlock();
      it = candidates.erase(it);
      ++kept;
    } else {
      ++it;
    }
  }
}

void SequenceCache::evict_idle() {
  std::vector<std::shared_ptr<Entry>> candidates;
  {
    std::lock_guard<std::mutex> lk(mutex);
    candidates = collect_evictable();
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const std::shared_ptr<Entry>& a, const std::shared_ptr<Entry>& b) {
                       return a->last_use > b->last_use;
                     });
    const size_t d = entries.size() - candidates.size();
    if (d < min_kept) keep_recent(candidates, min_kept - d);
    for (auto& e : candidates) {
      entries.erase(e->element->frame);
      e->lock.unlock();
    }
    space_condition.notify_all();
  }
  candidates.clear();  // evicted elements are destroyed here, outside the mutex
}

}  // namespace vlx
