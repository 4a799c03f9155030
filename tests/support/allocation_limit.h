#pragma once
// Allocations that fail on purpose: while an AllocationLimit lives, every
// allocation of its thread through operator new of at least `bytes` bytes
// throws std::bad_alloc, as a system out of memory would. A test binary
// that uses it compiles support/allocation_limit.cpp, which replaces the
// global operator new and delete.
#include <cstddef>

namespace test_support {

class AllocationLimit {
 public:
  explicit AllocationLimit(size_t bytes);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;

  // Allocations refused so far on this thread while a limit was set.
  static size_t refused();

 private:
  size_t previous_;
};

}  // namespace test_support
