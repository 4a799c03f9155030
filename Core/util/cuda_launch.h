#pragma once
// Kernel launch on either back end (see Core/util/cuda_api.h).
//
// Write the kernel body once as a functor:
//
//   struct my_kernel_d {
//     CUDAFieldPtr out; float v;
//     VLX_HD void operator()(const LaunchIndex& li) const { ... }
//   };
//
// and launch it from a launcher source "foo.cu":
//
//   #include "Core/util/cuda_launch.h"
//   void cuda_foo(CUDAField& f, float v) {
//     CUDAFieldPtr p(f);                    // allocates before the launch
//     Dim3 grid, block;
//     compute_launch_config(kernel_attributes<my_kernel_d>(), f.dims(), grid, block, {{1, 1, 1}});
//     launch_kernel(my_kernel_d{p, v}, grid, block);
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
// Rules for kernel bodies: no shared memory, no __syncthreads, no atomics
// across blocks except through vlx_atomic_* below; each (block, thread) pair
// must be independent. Reductions write one partial per thread and finish on
// the host after a download.
#include <cstdint>

#include "Core/math/host_device.h"
#include "Core/util/cuda_api.h"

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
#endif

// Runs k over grid × block on the emulated device: OpenMP over blocks.
template <class K>
void emulated_launch(const K& k, Dim3 grid, Dim3 block) {
  const int64_t nb = int64_t(grid.x) * grid.y * grid.z;
#pragma omp parallel for schedule(static)
  for (int64_t b = 0; b < nb; ++b) {
    LaunchIndex li;
    li.block_dim = block;
    li.grid_dim = grid;
    li.block_idx.x = unsigned(b % grid.x);
    li.block_idx.y = unsigned((b / grid.x) % grid.y);
    li.block_idx.z = unsigned(b / (int64_t(grid.x) * grid.y));
    for (unsigned tz = 0; tz < block.z; ++tz)
      for (unsigned ty = 0; ty < block.y; ++ty)
        for (unsigned tx = 0; tx < block.x; ++tx) {
          li.thread_idx = Dim3{tx, ty, tz};
          k(li);
        }
  }
}

// Launches k on the default stream without synchronising and without an
// error test (failures surface at the next tested runtime call).
template <class K>
void launch_kernel(const K& k, Dim3 grid, Dim3 block) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0) return;
  if (cuda::backend() == cuda::Backend::Emulated) {
    emulated_launch(k, grid, block);
    return;
  }
#if defined(__CUDACC__)
  if (cuda::backend() == cuda::Backend::Runtime)
    vlx_kernel_entry<K><<<dim3(grid.x, grid.y, grid.z), dim3(block.x, block.y, block.z)>>>(k);
#endif
}

// The attributes of the kernel that launch_kernel<K> runs.
template <class K>
CudaKernelAttributes kernel_attributes() {
  CudaKernelAttributes a;
#if defined(__CUDACC__)
  if (cuda::backend() == cuda::Backend::Runtime) {
    cudaFuncAttributes fa;
    if (cudaFuncGetAttributes(&fa, vlx_kernel_entry<K>) == cudaSuccess) a.maxThreadsPerBlock = fa.maxThreadsPerBlock;
  }
#endif
  return a;
}

}  // namespace vlx
