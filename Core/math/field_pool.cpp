// Errors raised here name the unit "Core/util/field_pool" (the pools' error text).
#define VLX_SOURCE_UNIT "Core/util/field_pool"
#include "Core/math/field_pool.h"

#include "Core/util/cuda_api.h"
#include "Core/util/exception.h"

namespace vlx {

void raise_unknown_pooled_field() {
  throw Exception("FATAL: releasing unknown field", VLX_SOURCE_FILE, __LINE__, "Exception");
}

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
  mutable std::shared_ptr<FieldPool<T>> pool;
  void operator()(T* p) const noexcept {
    try {
      pool->release(p);
    } catch (...) {
    }
    pool.reset();
  }
};

template <typename T>
std::shared_ptr<T> take_from(const std::shared_ptr<FieldPool<T>>& pool) {
  T* f = pool->acquire();
  return std::shared_ptr<T>(f, ReturningDeleter<T>{pool});
}

}  // namespace

// What a pool needs of each pooled type, and the pools' operations for both.
size_t pooled_bytes(const FieldT<float>& f) { return f.capacity() * sizeof(float); }
size_t pooled_bytes(const CUDAField& f) { return f.bytes(); }

void on_pool_return(FieldT<float>&) {}
void on_pool_return(CUDAField& f) { f.free_array(); }

template class FieldPool<FieldT<float>>;
template class FieldPool<CUDAField>;

template <>
void PooledFieldGuardT<FieldT<float>>::acquire_nodim() {
  if (field) return;
  field = take_from(cpu_field_pool());
}

template <>
void PooledFieldGuardT<CUDAField>::acquire_nodim() {
  if (field) return;
  field = take_from(cuda_field_pool());
}

}  // namespace vlx
