#pragma once
// Launch shapes of device kernels: the kernels' attributes as the back end
// reports them, and the search for a block and grid over a launch field's
// extents that every launcher uses.
#include <type_traits>

#include "Core/util/cuda_api.h"

namespace vlx {

// The attributes of a kernel, named by the address the back end knows it by
// (get_kernel_attributes in Core/util/cuda_launch.h supplies it). One cache
// for the whole program, safe for concurrent launchers: the first call for a
// kernel queries the device once, later calls return the stored record (the
// reference stays valid for the life of the program). A failed query raises
// vlx::CUDAException and stores nothing, so the next call queries again.
const CudaKernelAttributes& kernel_attributes_of(const void* kernel);

// Chooses block and grid for a kernel over the extents dims (nx, ny, nz)
// with per-thread element counts; raises vlx::LaunchConfigException (719)
// when no shape fits, and then writes nothing.
void compute_launch_config(const CudaKernelAttributes& attributes, const int dims[3], Dim3& grid, Dim3& block,
                           const int per_thread[3]);
// Grid covering the extents dims with the block (optionally folding z into y).
Dim3 grid_for_block(const int dims[3], const Dim3& block, bool fold);

// The same for extents held in a vector of three ints (a grid's dims()).
template <class Extents>
void compute_launch_config(const CudaKernelAttributes& attributes, const Extents& dims, Dim3& grid, Dim3& block,
                           const std::type_identity_t<Extents>& per_thread) {
  compute_launch_config(attributes, dims.data(), grid, block, per_thread.data());
}
template <class Extents>
Dim3 grid_for_block(const Extents& dims, const Dim3& block, bool fold) {
  return grid_for_block(dims.data(), block, fold);
}

}  // namespace vlx
