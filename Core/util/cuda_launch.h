#pragma once
// Kernel launch on either back end (see Core/util/cuda_api.h).
//
// A kernel body is written once as a functor with a VLX_HD call operator:
//
//   struct scale_d {
//     CUDAFieldPtr f; float s;
//     VLX_HD void operator()(const LaunchIndex& li) const { ... }
//   };
//
// A kernel that uses block-shared memory and barriers names the element type
// of its shared array and its number of phases; phase p of every thread of a
// block runs after phase p - 1 of all of them (a barrier between phases), and
// what a thread keeps from one phase to the next lives in the shared array:
//
//   struct sum_d {
//     using Shared = float;
//     VLX_HD int phases() const { return 2; }
//     VLX_HD void operator()(const LaunchIndex& li, int phase, float* shared) const { ... }
//   };
//
// A launcher source "foo.cu" takes the attributes and launches:
//
//   void cuda_foo(CUDAField& f, float v) {
//     if (f.empty()) return;
//     const CUDAFieldPtr p(f);              // allocates before the launch
//     Dim3 grid, block;
//     compute_launch_config(get_kernel_attributes<scale_d>(), f.dims(), grid, block, {{1, 1, 1}});
//     launch_kernel(scale_d{p, v}, grid, block, LaunchSite{"Core/math/foo", __LINE__});
//   }
//
// plus "foo_host.cpp" containing only
//
//   #if !defined(VLX_HAVE_CUDA)
//   #include "foo.cu"
//   #endif
//
// List foo.cu under CUDA_SOURCES and foo_host.cpp under SOURCES of the area.
// With nvcc the .cu holds both paths (the emulated device is chosen at run
// time); without nvcc the host compiler builds the emulated path only.
//
// A launch is queued on the default stream and never waited for; its status
// (a refused configuration, or an error left by earlier queued work) is
// tested right after it and raised as vlx::CUDAException at the launcher's
// site. On the emulated device blocks run in parallel through the parallel
// loop helper and the threads of one block in turn, so threads of one block
// share nothing but the shared array, and blocks share nothing at all.
#include <cxxabi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "Core/util/cuda_api.h"
#include "Core/util/exception.h"
#include "Core/util/host_device.h"
#include "Core/util/launch_config.h"
#include "Core/util/parallel.h"

namespace vlx {

struct LaunchIndex {
  Dim3 block_idx{0, 0, 0};
  Dim3 thread_idx{0, 0, 0};
  Dim3 block_dim;
  Dim3 grid_dim;
  VLX_HD int global_x() const { return int(block_idx.x * block_dim.x + thread_idx.x); }
  VLX_HD int global_y() const { return int(block_idx.y * block_dim.y + thread_idx.y); }
  VLX_HD int global_z() const { return int(block_idx.z * block_dim.z + thread_idx.z); }
  // Linear thread number over the whole launch (x fastest).
  VLX_HD int64_t global_linear() const {
    const int64_t w = int64_t(grid_dim.x) * block_dim.x, h = int64_t(grid_dim.y) * block_dim.y;
    return global_x() + w * (global_y() + h * int64_t(global_z()));
  }
};

// The source unit and line at which a launcher reports a failed launch.
struct LaunchSite {
  const char* unit;
  int line;
};

namespace detail {

template <class K>
concept BlockSharedKernel = requires { typename K::Shared; };

// One address per kernel type: names the kernel to the emulated device.
template <class K>
inline constexpr char kernel_tag = 0;

// The kernel's name as its type spells it ("vlx::axpy_d", namespaces and
// template arguments included), made once per kernel.
template <class K>
const char* kernel_name() {
  static const std::string name = [] {
    int status = 0;
    char* spelled = abi::__cxa_demangle(typeid(K).name(), nullptr, nullptr, &status);
    std::string n = status == 0 && spelled ? spelled : typeid(K).name();
    std::free(spelled);
    return n;
  }();
  return name.c_str();
}

}  // namespace detail

#if defined(__CUDACC__)
template <class K>
__global__ void vlx_kernel_entry(K k) {
  LaunchIndex li;
  li.block_idx = Dim3{blockIdx.x, blockIdx.y, blockIdx.z};
  li.thread_idx = Dim3{threadIdx.x, threadIdx.y, threadIdx.z};
  li.block_dim = Dim3{blockDim.x, blockDim.y, blockDim.z};
  li.grid_dim = Dim3{gridDim.x, gridDim.y, gridDim.z};
  k(li);
}

template <class K>
__global__ void vlx_shared_kernel_entry(K k) {
  extern __shared__ __align__(16) unsigned char vlx_block_shared[];
  LaunchIndex li;
  li.block_idx = Dim3{blockIdx.x, blockIdx.y, blockIdx.z};
  li.thread_idx = Dim3{threadIdx.x, threadIdx.y, threadIdx.z};
  li.block_dim = Dim3{blockDim.x, blockDim.y, blockDim.z};
  li.grid_dim = Dim3{gridDim.x, gridDim.y, gridDim.z};
  auto* shared = reinterpret_cast<typename K::Shared*>(vlx_block_shared);
  const int phases = k.phases();
  for (int p = 0; p < phases; ++p) {
    if (p > 0) __syncthreads();
    k(li, p, shared);
  }
}
#endif

// The address that names kernel K to the back end in use: its __global__
// entry on the runtime, its tag on the emulated device.
template <class K>
const void* kernel_entry() {
#if defined(__CUDACC__)
  if (cuda::backend() == cuda::Backend::Runtime) {
    if constexpr (detail::BlockSharedKernel<K>)
      return reinterpret_cast<const void*>(&vlx_shared_kernel_entry<K>);
    else
      return reinterpret_cast<const void*>(&vlx_kernel_entry<K>);
  }
#endif
  return &detail::kernel_tag<K>;
}

// The attributes of kernel K from the program-wide cache (queried once per
// kernel and run; a failed query raises vlx::CUDAException and is not kept).
template <class K>
const CudaKernelAttributes& get_kernel_attributes() {
  return kernel_attributes_of(kernel_entry<K>());
}

// The same record by value, for launchers that keep a copy.
template <class K>
CudaKernelAttributes kernel_attributes() {
  return get_kernel_attributes<K>();
}

namespace detail {

// Runs k over grid × block on the emulated device.
template <class K>
void run_emulated(const K& k, Dim3 grid, Dim3 block, size_t shared_count) {
  const long blocks = long(grid.x) * long(grid.y) * long(grid.z);
  const long threads = long(block.x) * long(block.y) * long(block.z);
  if (blocks <= 0 || threads <= 0) return;
  parallel_for(0, blocks, std::max(1L, kCellGrain / threads), [&](long first, long last) {
    LaunchIndex li;
    li.block_dim = block;
    li.grid_dim = grid;
    auto for_threads = [&](auto&& body) {
      for (unsigned tz = 0; tz < block.z; ++tz)
        for (unsigned ty = 0; ty < block.y; ++ty)
          for (unsigned tx = 0; tx < block.x; ++tx) {
            li.thread_idx = Dim3{tx, ty, tz};
            body();
          }
    };
    if constexpr (BlockSharedKernel<K>) {
      std::vector<typename K::Shared> shared(std::max<size_t>(shared_count, 1));
      for (long b = first; b < last; ++b) {
        li.block_idx = Dim3{unsigned(b % grid.x), unsigned((b / grid.x) % grid.y), unsigned(b / (long(grid.x) * grid.y))};
        const int phases = k.phases();
        for (int p = 0; p < phases; ++p) for_threads([&] { k(li, p, shared.data()); });
      }
    } else {
      (void)shared_count;
      for (long b = first; b < last; ++b) {
        li.block_idx = Dim3{unsigned(b % grid.x), unsigned((b / grid.x) % grid.y), unsigned(b / (long(grid.x) * grid.y))};
        for_threads([&] { k(li); });
      }
    }
  });
}

}  // namespace detail

// Raises the calling thread's last CUDA error, if any, at the site. Does not
// wait for queued work.
inline void check_launch(const LaunchSite& site) {
  const int rc = cuda::get_last_error();
  if (rc != 0) check_cuda_error(rc, site.unit, site.line, false);
}

// Launches k on the default stream and raises a failed launch at the site.
// Shared-memory kernels get shared_count elements of K::Shared per block.
template <class K>
void launch_kernel(const K& k, Dim3 grid, Dim3 block, const LaunchSite& site, size_t shared_count = 0) {
  size_t bytes = 0;
  if constexpr (detail::BlockSharedKernel<K>) bytes = shared_count * sizeof(typename K::Shared);
  if (cuda::backend() == cuda::Backend::Emulated) {
    if (cuda::emulated_launch(grid, block, bytes, detail::kernel_name<K>()) == 0)
      detail::run_emulated(k, grid, block, shared_count);
  }
#if defined(__CUDACC__)
  else if (cuda::backend() == cuda::Backend::Runtime) {
    const dim3 g(grid.x, grid.y, grid.z), b(block.x, block.y, block.z);
    if constexpr (detail::BlockSharedKernel<K>)
      vlx_shared_kernel_entry<K><<<g, b, bytes>>>(k);
    else
      vlx_kernel_entry<K><<<g, b>>>(k);
  }
#endif
  check_launch(site);
}

// The common launch of a kernel over a grid: the attributes and the launch
// shape over dims first, then the kernel from make() (which builds the
// views and may allocate, so that an allocation failure comes before
// anything is queued), then the launch, raised at the site when it fails.
template <class K, class Extents, class Make>
void launch_over(const Extents& dims, const std::type_identity_t<Extents>& per_thread, const LaunchSite& site,
                 const Make& make) {
  Dim3 grid, block;
  compute_launch_config(get_kernel_attributes<K>(), dims, grid, block, per_thread);
  const K k = make();
  launch_kernel(k, grid, block, site);
}

// The launch of a kernel that this build could not compile (its library's
// headers were missing; such a build has no runtime back end): the emulated
// device refuses it as a kernel without a form for the device ("invalid
// device function"), raised at the site.
inline void launch_without_kernels(const LaunchSite& site) {
  if (cuda::backend() == cuda::Backend::Emulated) (void)cuda::emulated_launch_device_only();
  check_launch(site);
}

// Launches k without examining the launch (for launchers that test errors at
// their next runtime call instead).
template <class K>
void launch_kernel(const K& k, Dim3 grid, Dim3 block) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0) return;
  if (cuda::backend() == cuda::Backend::Emulated) {
    detail::run_emulated(k, grid, block, 0);
    return;
  }
#if defined(__CUDACC__)
  if (cuda::backend() == cuda::Backend::Runtime)
    vlx_kernel_entry<K><<<dim3(grid.x, grid.y, grid.z), dim3(block.x, block.y, block.z)>>>(k);
#endif
}

}  // namespace vlx
