#pragma once
// Pools of grid buffers: grids are never freed after use but returned to
// their pool and handed out again with their old storage and contents.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Core/math/cuda_field.h"
#include "Core/math/field.h"

namespace vlx {

template <typename T>
class FieldPool : public std::enable_shared_from_this<FieldPool<T>> {
 public:
  FieldPool() = default;
  ~FieldPool();
  FieldPool(const FieldPool&) = delete;
  FieldPool& operator=(const FieldPool&) = delete;

  // Pops the last returned grid (or makes a new empty one).
  T* acquire();
  // Returns a grid; raises "FATAL: releasing unknown field" for a grid this
  // pool did not make. Nothing for null.
  void release(T* field);
  // Destroys every free grid.
  void purge();
  // Memory of all grids and the counts, under the pool's lock (the grids'
  // sizes as their holders last set them).
  size_t bytes() const;
  size_t in_use_count() const;
  size_t field_count() const;

  // Registry lookup; makes an empty pool for a new key. Guarded by a mutex.
  static std::shared_ptr<FieldPool> get_pool(size_t key);
  // Empties the registry of this pool type.
  static void clear_registry();

 private:
  T* create_field();

  std::set<T*> all_;
  std::vector<T*> free_;
  mutable std::mutex mutex_;
};

using HostFieldPool = FieldPool<FieldT<float>>;
using CUDAFieldPool = FieldPool<CUDAField>;

// The host pool (key 0).
std::shared_ptr<HostFieldPool> cpu_field_pool(size_t* key = nullptr);
// The pool of the calling thread's current CUDA device (key 0 when the query
// fails). Never raises.
std::shared_ptr<CUDAFieldPool> cuda_field_pool(size_t* key = nullptr);
// Purges the host pool and the pool of the current device.
void purge_field_pools();
// Empties both registries; each pool goes when its last grid is back.
void clear_field_pools();

// Owning handle of a pooled grid: the deleter returns the grid to the pool it
// came from when the last holder lets go.
template <typename T>
class PooledFieldGuardT {
 public:
  PooledFieldGuardT() = default;
  // Holds a grid that does not come from a pool, with the pointer's own deleter.
  explicit PooledFieldGuardT(std::shared_ptr<T> f) : field(std::move(f)) {}

  // Takes a grid from the pool if none is held; sets no dimensions.
  void acquire_nodim();
  // acquire_nodim, then resize to dims.
  void acquire(const VectorT<int, 3>& dims) {
    acquire_nodim();
    field->resize(dims);
  }
  void reset() { field.reset(); }
  T* get() const { return field.get(); }
  T* operator->() const { return field.get(); }
  T& operator*() const { return *field; }
  explicit operator bool() const { return field != nullptr; }

  std::shared_ptr<T> field;
};

using PooledFieldGuard = PooledFieldGuardT<FieldT<float>>;
using PooledCUDAFieldGuard = PooledFieldGuardT<CUDAField>;

template <>
void PooledFieldGuardT<FieldT<float>>::acquire_nodim();
template <>
void PooledFieldGuardT<CUDAField>::acquire_nodim();

extern template class FieldPool<FieldT<float>>;
extern template class FieldPool<CUDAField>;

}  // namespace vlx
