// Errors raised here name the unit "Core/util/field_pool".
#define VLX_SOURCE_UNIT "Core/util/field_pool"
#include "Core/util/field_pool.h"

#include <algorithm>

#include "Core/util/cuda_api.h"
#include "Core/util/exception.h"

namespace vlx {
namespace {

template <typename T>
struct Registry {
  // Guards the map alone; the grids of a pool are guarded by that pool's own mutex.
  std::mutex mutex;
  std::map<size_t, std::shared_ptr<FieldPool<T>>> pools;
};

template <typename T>
Registry<T>& registry() {
  static Registry<T>* r = new Registry<T>();  // pools may outlive static destruction order
  return *r;
}

// Counts the capacity, so memory kept after a shrink is included.
size_t field_bytes(const FieldT<float>& f) { return f.capacity() * sizeof(float); }
size_t field_bytes(const CUDAField& f) { return f.bytes(); }

// Picked by pointer type in release: a host grid keeps its storage for the next holder, while a
// CUDA grid gives up its array.
void after_release(FieldT<float>*) {}
void after_release(CUDAField* f) { f->free_array(); }

}  // namespace

template <typename T>
FieldPool<T>::~FieldPool() {
  std::lock_guard<std::mutex> l(mutex_);
  // all_ also holds the grids listed in free_, so this loop deletes each grid exactly once.
  for (T* f : all_) delete f;
  all_.clear();
  free_.clear();
}

// The caller must hold mutex_; locking here would deadlock, as acquire already has it.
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
  // Checked before anything changes, so a foreign pointer leaves both lists as they were.
  if (all_.find(field) == all_.end()) throw Exception("FATAL: releasing unknown field", VLX_SOURCE_FILE, __LINE__, "Exception");
  // Before the grid is listed free: another thread may take it right after.
  after_release(field);
  free_.push_back(field);
}

template <typename T>
void FieldPool<T>::purge() {
  std::lock_guard<std::mutex> l(mutex_);
  for (T* f : free_) {
    // Grids in use stay in all_, so their later release is still accepted.
    all_.erase(f);
    delete f;
  }
  free_.clear();
}

template <typename T>
size_t FieldPool<T>::bytes() const {
  std::lock_guard<std::mutex> l(mutex_);
  size_t b = 0;
  for (const T* f : all_) b += field_bytes(*f);
  return b;
}

template <typename T>
size_t FieldPool<T>::in_use_count() const {
  std::lock_guard<std::mutex> l(mutex_);
  // With 5 grids made and 2 of them free, 3 are in use.
  return all_.size() - free_.size();
}

template <typename T>
size_t FieldPool<T>::field_count() const {
  std::lock_guard<std::mutex> l(mutex_);
  return all_.size();
}

template <typename T>
std::shared_ptr<FieldPool<T>> FieldPool<T>::get_pool(size_t key) {
  Registry<T>& r = registry<T>();
  std::lock_guard<std::mutex> l(r.mutex);
  // A new key yields a null entry, filled below under the same lock, so two threads asking at once
  // share one pool.
  auto& p = r.pools[key];
  if (!p) p = std::make_shared<FieldPool<T>>();
  return p;
}

template <typename T>
void FieldPool<T>::clear_registry() {
  Registry<T>& r = registry<T>();
  // Declared outside the locked block so that pools are destroyed after the registry mutex is
  // released.
  std::map<size_t, std::shared_ptr<FieldPool<T>>> old;
  {
    std::lock_guard<std::mutex> l(r.mutex);
    old.swap(r.pools);
  }
  // Pools go here unless grids of theirs are still out.
}

template class FieldPool<FieldT<float>>;
template class FieldPool<CUDAField>;

std::shared_ptr<HostFieldPool> cpu_field_pool(size_t* key) {
  if (key) *key = 0;
  return HostFieldPool::get_pool(0);
}

std::shared_ptr<CUDAFieldPool> cuda_field_pool(size_t* key) {
  int d = 0;
  size_t k = 0;
  if (cuda::get_device(&d) == 0 && d >= 0) k = size_t(d);
  if (key) *key = k;
  return CUDAFieldPool::get_pool(k);
}

void purge_field_pools() {
  cpu_field_pool()->purge();
  cuda_field_pool()->purge();
}

void clear_field_pools() {
  HostFieldPool::clear_registry();
  CUDAFieldPool::clear_registry();
}

namespace {

// Returns the grid to the pool it came from; keeps that pool alive until then.
template <typename T>
struct ReturningDeleter {
  // Mutable because the const call operator has to reset it.
  mutable std::shared_ptr<FieldPool<T>> pool;
  void operator()(T* p) const noexcept {
    // The operator is noexcept, so an exception leaving release would end the program.
    try {
      pool->release(p);
    } catch (...) {
    }
    // Weak pointers can keep the deleter alive after the grid is back; without the reset they
    // would keep the pool too.
    pool.reset();
  }
};

template <typename T>
std::shared_ptr<T> take_from(const std::shared_ptr<FieldPool<T>>& pool) {
  T* f = pool->acquire();
  // If building the shared_ptr fails, it calls the deleter, and the grid still goes back.
  return std::shared_ptr<T>(f, ReturningDeleter<T>{pool});
}

}  // namespace

template <>
void PooledFieldGuardT<FieldT<float>>::acquire_nodim() {
  // A grid already held is kept, so a repeated acquire only resizes it.
  if (field) return;
  field = take_from(cpu_field_pool());
}

template <>
void PooledFieldGuardT<CUDAField>::acquire_nodim() {
  if (field) return;
  // The device current now picks the pool; the grid returns there even if the thread has switched
  // devices since.
  field = take_from(cuda_field_pool());
}

}  // namespace vlx
