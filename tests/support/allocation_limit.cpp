/*
 * Puts a per-thread size limit in front of malloc for the global operator new. AllocationLimit
 * sets and restores that limit, so nested scopes must end in reverse order, on the thread that
 * began them.
 */
#include "support/allocation_limit.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

thread_local size_t t_limit = std::numeric_limits<size_t>::max();
thread_local size_t t_refused = 0;

void* allocate(size_t n) {
  if (n >= t_limit) {
    ++t_refused;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for exhaustion, so zero bytes become one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace test_support {

// An inner scope replaces the outer limit even when larger: 1000 inside 100 lets 500 bytes
// through.
AllocationLimit::AllocationLimit(size_t bytes) : previous_(t_limit) { t_limit = bytes; }
AllocationLimit::~AllocationLimit() { t_limit = previous_; }
size_t AllocationLimit::refused() { return t_refused; }

}  // namespace test_support

// The ordinary forms go through malloc and free; the aligned forms keep the
// library's own pair.
void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  // An exception leaving a noexcept function would end the program; a refusal is still counted.
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
