#pragma once
// Pools of grid buffers: grids are never freed after use but returned to
// their pool and handed out again with their old storage and contents.
//
// The pools hold their grids by pointer and need of a grid type only that it
// can be made empty, destroyed, measured (`pooled_bytes`) and told it is
// back (`on_pool_return`). Two types are pooled, the host grid and the
// device grid; the pools' operations are made once for each
// (field_pool.cpp).
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Core/math/cuda_field.h"
#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

// Memory a pooled grid holds: capacity * 4 bytes for a host grid, the device
// storage for a device grid.
size_t pooled_bytes(const FieldT<float>& f);
size_t pooled_bytes(const CUDAField& f);
// Called on a grid returned to its pool before it is listed free: a device
// grid gives up its array form; a host grid keeps everything.
void on_pool_return(FieldT<float>& f);
void on_pool_return(CUDAField& f);

// Raises "FATAL: releasing unknown field".
[[noreturn]] void raise_unknown_pooled_field();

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
  struct Registry {
    std::mutex mutex;
    std::map<size_t, std::shared_ptr<FieldPool>> pools;
  };
  static Registry& registry();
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

// The pool's operations, for any grid type with the interface above; made
// once for each pooled type (field_pool.cpp).

template <typename T>
FieldPool<T>::~FieldPool() {
  std::lock_guard<std::mutex> l(mutex_);
  for (T* f : all_) delete f;
  all_.clear();
  free_.clear();
}

template <typename T>
T* FieldPool<T>::create_field() {
  T* f = new T();
  all_.insert(f);
  free_.push_back(f);
  return f;
}

template <typename T>
T* FieldPool<T>::acquire() {
  std::lock_guard<std::mutex> l(mutex_);
  if (free_.empty()) create_field();
  T* f = free_.back();
  free_.pop_back();
  return f;
}

template <typename T>
void FieldPool<T>::release(T* field) {
  if (!field) return;
  std::lock_guard<std::mutex> l(mutex_);
  if (all_.find(field) == all_.end()) raise_unknown_pooled_field();
  // Before the grid is listed free: another thread may take it right after.
  on_pool_return(*field);
  free_.push_back(field);
}

template <typename T>
void FieldPool<T>::purge() {
  std::lock_guard<std::mutex> l(mutex_);
  for (T* f : free_) {
    all_.erase(f);
    delete f;
  }
  free_.clear();
}

template <typename T>
size_t FieldPool<T>::bytes() const {
  std::lock_guard<std::mutex> l(mutex_);
  size_t b = 0;
  for (const T* f : all_) b += pooled_bytes(*f);
  return b;
}

template <typename T>
size_t FieldPool<T>::in_use_count() const {
  std::lock_guard<std::mutex> l(mutex_);
  return all_.size() - free_.size();
}

template <typename T>
size_t FieldPool<T>::field_count() const {
  std::lock_guard<std::mutex> l(mutex_);
  return all_.size();
}

template <typename T>
typename FieldPool<T>::Registry& FieldPool<T>::registry() {
  static Registry* r = new Registry();  // pools may outlive static destruction order
  return *r;
}

template <typename T>
std::shared_ptr<FieldPool<T>> FieldPool<T>::get_pool(size_t key) {
  Registry& r = registry();
  std::lock_guard<std::mutex> l(r.mutex);
  auto& p = r.pools[key];
  if (!p) p = std::make_shared<FieldPool>();
  return p;
}

template <typename T>
void FieldPool<T>::clear_registry() {
  Registry& r = registry();
  std::map<size_t, std::shared_ptr<FieldPool>> old;
  {
    std::lock_guard<std::mutex> l(r.mutex);
    old.swap(r.pools);
  }
  // Pools go here unless grids of theirs are still out.
}

extern template class FieldPool<FieldT<float>>;
extern template class FieldPool<CUDAField>;

}  // namespace vlx
