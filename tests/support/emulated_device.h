#pragma once
// The emulated device in tests: a fixture that selects it for the calling
// thread with faults cleared and counters reset, and a scope that runs a
// block of a test on the device or on the CPU.
#include <gtest/gtest.h>

#include "Core/math/cuda_field.h"
#include "Core/math/field_pool.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/cuda_api.h"
#include "Core/util/thread_id.h"
#include "Platform/cuda_emu/cuda_emu.h"

namespace test_support {

inline bool on_gpu() { return vlx::thread_uses_gpu(vlx::current_thread_id()); }

// The calling thread computes on the emulated device (gpu) or on the CPU
// while the scope lasts, then on the device it had before.
class ComputeOn {
 public:
  explicit ComputeOn(bool gpu) : before_(vlx::thread_compute_device(vlx::current_thread_id())) {
    vlx::select_compute_device(gpu ? 0 : -1, false);
  }
  ~ComputeOn() { vlx::select_compute_device(before_, false); }
  ComputeOn(const ComputeOn&) = delete;
  ComputeOn& operator=(const ComputeOn&) = delete;

 private:
  int before_;
};

// The emulated back-end with its default configuration; the test's thread
// computes on its device 0 (on_cpu: on the CPU) and on the CPU afterwards.
class EmulatedDevice : public ::testing::Test {
 protected:
  explicit EmulatedDevice(bool on_cpu = false) : on_cpu_(on_cpu) {}
  void SetUp() override {
    vlx::cuda::select_backend(vlx::cuda::Backend::Emulated);
    cuda_emu::configure(cuda_emu::Config());
    vlx::select_compute_device(on_cpu_ ? -1 : 0, false);
    vlx::cuda_transfer_counts = vlx::CUDATransferCounts();
  }
  void TearDown() override {
    cuda_emu::clear_faults();
    vlx::purge_field_pools();
    vlx::select_compute_device(-1, false);
  }

 private:
  bool on_cpu_;
};

}  // namespace test_support
