#pragma once
// Compute-device registry: the per-thread choice of device (-1 the CPU,
// otherwise a CUDA device index) and the CPU/GPU dispatch rule that every
// GPU-capable field operation follows. Declared here, below the grids, so
// that field operations of every layer reach it; the registry itself is
// Core/simulation/fluid_system.cpp.
#include <pthread.h>

#include <string>
#include <type_traits>
#include <vector>

#include "Core/util/exception.h"
#include "Core/util/thread_id.h"

namespace vlx {

// Records a device for the calling thread (all_threads: for every thread
// already registered). A device the runtime rejects leaves the CPU (-1).
void select_compute_device(int device, bool all_threads);
bool thread_uses_gpu(pthread_t thread);
int thread_compute_device(pthread_t thread);
// The runtime's current device of a GPU thread, else -1.
int current_cuda_device();
std::string compute_device_name(pthread_t thread);
const char* cpu_device_name();
// The CUDA device names in device order (empty without devices).
std::vector<std::string> cuda_device_names();
// The recovery handler: call only from inside a catch block. Re-raises
// anything but out-of-memory; for out-of-memory logs the error, switches the
// calling thread to the CPU and clears the device's pending errors.
void handle_cuda_exception(const CUDAException& e);

// The dispatch rule for an operation on MField operands:
//   dispatch_field_op([&] { gpu form on a.cuda(), b.cuda() ... },
//                     [&] { cpu form on a.cpu(), b.cpu() ... });
// On a GPU thread the GPU form runs inside a try block whose handler is
// handle_cuda_exception; when the thread is (or has just become) a CPU
// thread, the CPU form runs and gives the result. The GPU form must obtain
// all operands and scratch storage before its first launch, so that an
// out-of-memory failure leaves every operand unchanged for the CPU form.
template <class Gpu, class Cpu>
auto dispatch_field_op(Gpu&& gpu, Cpu&& cpu) -> decltype(cpu()) {
  using R = decltype(cpu());
  if (thread_uses_gpu(current_thread_id())) {
    try {
      if constexpr (std::is_void_v<R>) {
        gpu();
        if (thread_uses_gpu(current_thread_id())) return;
      } else {
        R r = gpu();
        if (thread_uses_gpu(current_thread_id())) return r;
      }
    } catch (const CUDAException& e) {
      handle_cuda_exception(e);
    }
  }
  return cpu();
}

}  // namespace vlx
