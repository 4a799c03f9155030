#pragma once
// Device and memory reports for the log and the shared handles of device
// buffers.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Core/util/cuda_api.h"
#include "Core/util/exception.h"

namespace vlx {

// Logs the CUDA driver, runtime and devices (or "No CUDA Devices
// available"). Never raises.
void print_cuda_device_info();
// Logs "CUDA memory free <free> total <total>". Never raises.
void print_cuda_memory_info();
// The CUDA device of the current OpenGL context, -1 when none is reported.
int32_t get_gl_cuda_device();

namespace detail {

constexpr const char* kHostUtilUnit = "Core/util/cuda_host_util";

// The shared part of the device buffer handles: a heap reference count
// shared by all copies (null when empty), the device pointer and one extent
// word (elements, or the row pitch in bytes). A copy takes a reference by
// compare-and-swap while the count is positive, else it stays empty;
// dropping the last reference frees the buffer, and a failing free is logged
// at FreeLine, never raised, since releases run in destructors. Handles to
// one buffer may be copied and dropped on different threads.
template <class T, int FreeLine>
class SharedDeviceBuffer {
 public:
  SharedDeviceBuffer() = default;
  SharedDeviceBuffer(const SharedDeviceBuffer& o) {
    if (!o.count_) return;
    std::atomic_ref<int> c(*o.count_);
    int n = c.load(std::memory_order_relaxed);
    while (n > 0 && !c.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) {
    }
    if (n > 0) {
      count_ = o.count_;
      ptr_ = o.ptr_;
      extent_ = o.extent_;
    }
  }
  SharedDeviceBuffer(SharedDeviceBuffer&& o) noexcept { take(o); }
  SharedDeviceBuffer& operator=(SharedDeviceBuffer o) noexcept {
    release();
    take(o);
    return *this;
  }
  ~SharedDeviceBuffer() { release(); }

  T* get() const { return ptr_; }
  int use_count() const { return count_ ? std::atomic_ref<int>(*count_).load() : 0; }

  // Drops this handle's reference; the handle is empty afterwards.
  void release() noexcept {
    if (count_) {
      std::atomic_ref<int> c(*count_);
      int n = c.load(std::memory_order_relaxed);
      while (n > 0 && !c.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
      }
      if (n == 1) {
        const int rc = cuda::free(ptr_);
        if (rc != 0) check_cuda_error(rc, kHostUtilUnit, FreeLine, true);
        delete count_;
      }
    }
    count_ = nullptr;
    ptr_ = nullptr;
    extent_ = 0;
  }

 protected:
  size_t extent() const { return extent_; }
  // Lets go of the present buffer and holds p (a count of 1) instead.
  void adopt(void* p, size_t extent) {
    SharedDeviceBuffer fresh;
    fresh.count_ = new int(1);
    fresh.ptr_ = static_cast<T*>(p);
    fresh.extent_ = extent;
    *this = std::move(fresh);
  }

 private:
  void take(SharedDeviceBuffer& o) noexcept {
    count_ = std::exchange(o.count_, nullptr);
    ptr_ = std::exchange(o.ptr_, nullptr);
    extent_ = std::exchange(o.extent_, 0);
  }

  int* count_ = nullptr;
  T* ptr_ = nullptr;
  size_t extent_ = 0;
};

}  // namespace detail

// A shared handle to one linear device buffer of T.
template <class T>
class shared_device_ptr : public detail::SharedDeviceBuffer<T, 476> {
 public:
  // Elements the buffer holds.
  size_t size() const { return this->extent(); }

  // Copies the vector to the device. A handle without a buffer, or with one
  // too small for the vector, first takes a new buffer of the vector's size
  // (letting go of the old one). Failures raise vlx::CUDAException.
  void upload(const std::vector<T>& host) {
    const size_t bytes = host.size() * sizeof(T);
    if (!this->get() || size() < host.size()) {
      void* p = nullptr;
      const int rc = cuda::malloc_linear(&p, bytes);
      if (rc != 0) check_cuda_error(rc, detail::kHostUtilUnit, 491, false);
      if (p) this->adopt(p, host.size());
      else this->release();
    }
    if (bytes == 0) return;
    const int rc = cuda::memcpy(this->get(), host.data(), bytes, CudaCopyKind::HostToDevice);
    if (rc != 0) check_cuda_error(rc, detail::kHostUtilUnit, 513, false);
  }
};

}  // namespace vlx
