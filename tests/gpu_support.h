#pragma once
// Shared pieces of the GPU launcher tests (grids: support/grids.h): the
// kernels a call launches, raw access to device storage, and the
// out-of-memory walk that fails each device allocation of a call in turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Core/math/cuda_field.h"
#include "Core/math/field.h"
#include "Core/math/field_ops.h"
#include "Core/math/field_pool.h"
#include "Core/math/mfield.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/thread_id.h"
#include "Platform/cuda_emu/cuda_emu.h"
#include "device_support.h"
#include "support/emulated_device.h"
#include "support/grids.h"

namespace test_support {

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A kernel's name without its namespaces and template arguments
// ("vlx::(anonymous namespace)::iterate_x_slice_d<vlx::Max0Oper>" gives
// "iterate_x_slice_d").
inline std::string kernel_base_name(const std::string& name) {
  std::string n = name.substr(0, name.find('<'));
  const size_t colon = n.rfind("::");
  return colon == std::string::npos ? n : n.substr(colon + 2);
}

// The kernels that `call` hands to the emulated device, by base name in
// launch order.
template <class F>
std::vector<std::string> kernels_launched_by(const F& call) {
  const size_t before = cuda_emu::launched_kernels().size();
  call();
  const std::vector<std::string> all = cuda_emu::launched_kernels();
  std::vector<std::string> names;
  for (size_t i = before; i < all.size(); ++i) names.push_back(kernel_base_name(all[i]));
  return names;
}

// The same with the full names.
template <class F>
std::vector<std::string> full_kernel_names_of(const F& call) {
  const size_t before = cuda_emu::launched_kernels().size();
  call();
  const std::vector<std::string> all = cuda_emu::launched_kernels();
  return std::vector<std::string>(all.begin() + long(before), all.end());
}

// The whole linear storage of a device grid, row padding included.
inline std::vector<float> storage_of(vlx::CUDAField& d) {
  const size_t n = d.linear().pitch / sizeof(float) * size_t(d.ny()) * size_t(d.nz());
  std::vector<float> s(n);
  EXPECT_EQ(vlx::cuda::memcpy(s.data(), d.linear().ptr, n * sizeof(float), vlx::CudaCopyKind::DeviceToHost), 0);
  return s;
}
inline void set_storage(vlx::CUDAField& d, const std::vector<float>& s) {
  EXPECT_EQ(vlx::cuda::memcpy(d.linear().ptr, s.data(), s.size() * sizeof(float), vlx::CudaCopyKind::HostToDevice), 0);
}

// Runs `run` on operands made by `setup` with the k-th device allocation
// failing, for k = 0, 1, ... until a run needs no failing allocation. Every
// run must pass `check` (the CPU twin's result after a fallback, the
// device's otherwise); a run that failed must leave the thread on the CPU,
// and once its operands are gone every device allocation is back. Returns
// the number of allocations the device path made.
template <class Setup, class Run, class Check>
int fail_each_allocation(const Setup& setup, const Run& run, const Check& check) {
  for (int k = 0; k < 64; ++k) {
    vlx::select_compute_device(0, false);
    vlx::purge_field_pools();
    const int live = cuda_emu::live_allocations();
    bool fell_back = false;
    {
      auto ops = setup();
      cuda_emu::fail_allocations_after(k);
      run(ops);
      cuda_emu::clear_faults();
      fell_back = !on_gpu();
      SCOPED_TRACE(::testing::Message() << "allocation " << k << (fell_back ? " failed" : " not reached"));
      check(ops);
    }
    vlx::purge_field_pools();
    EXPECT_EQ(cuda_emu::live_allocations(), live) << "allocation " << k;
    if (!fell_back) return k;
  }
  ADD_FAILURE() << "the device path never completed";
  return -1;
}

}  // namespace test_support
