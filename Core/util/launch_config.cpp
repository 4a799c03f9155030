/*
 * Caches kernel attributes by address and works out launch shapes. compute_launch_config walks a
 * fixed list of block shapes in order and takes the first that fits both the kernel's thread limit
 * and the grid limit, whereas grid_for_block covers the extents with a block already chosen. Both
 * round up, so that a partly filled block at the edge is still launched.
 */
#include "Core/util/launch_config.h"

#include <map>
#include <mutex>

#include "Core/util/exception.h"

namespace vlx {

// The failures below carry the unit and the lines under which the device
// grids of Core/math/cuda_field have always reported them.
const CudaKernelAttributes& kernel_attributes_of(const void* kernel) {
  struct Cache {
    std::mutex mutex;
    std::map<const void*, CudaKernelAttributes> records;
  };
  static Cache* cache = new Cache();  // kept for launches during static destruction
  std::lock_guard<std::mutex> lock(cache->mutex);
  auto it = cache->records.find(kernel);
  if (it != cache->records.end()) return it->second;
  // Queried under the lock: concurrent first launches of one kernel ask once.
  CudaKernelAttributes a;
  const int rc = cuda::func_get_attributes(&a, kernel);
  if (rc != 0) check_cuda_error(rc, "Core/math/cuda_field", 75, false);
  // Later insertions into a std::map leave references to its records valid, so this one can be
  // used after the lock is released.
  return cache->records.emplace(kernel, a).first->second;
}

void compute_launch_config(const CudaKernelAttributes& attributes, const int dims[3], Dim3& grid, Dim3& block,
                           const int per_thread[3]) {
  static const unsigned candidates[10][3] = {{32, 4, 2},  {32, 8, 2},  {32, 4, 4}, {32, 8, 1}, {32, 16, 1},
                                             {32, 8, 4},  {32, 16, 2}, {64, 8, 2}, {16, 2, 1}, {8, 2, 1}};
  const int f = (dims[0] + per_thread[0] - 1) / per_thread[0];
  const int g = (dims[1] + per_thread[1] - 1) / per_thread[1];
  const int h = (dims[2] + per_thread[2] - 1) / per_thread[2];
  for (const auto& c : candidates) {
    const unsigned threads = c[0] * c[1] * c[2];
    // Tested for negative first, since the cast would turn -1 into a huge limit that admits any
    // block.
    if (attributes.maxThreadsPerBlock < 0 || unsigned(attributes.maxThreadsPerBlock) < threads) continue;
    const unsigned gx = (unsigned(f) + c[0] - 1) / c[0];
    const unsigned gy = (unsigned(g) + c[1] - 1) / c[1];
    const unsigned gz = (unsigned(h) + c[2] - 1) / c[2];
    if (gx < 65536 && gy < 65536 && gz < 65536) {
      block = Dim3{c[0], c[1], c[2]};
      grid = Dim3{gx, gy, gz};
      return;
    }
  }
  throw LaunchConfigException("Core/math/cuda_field", 477);
}

Dim3 grid_for_block(const int dims[3], const Dim3& block, bool fold) {
  const unsigned gx = (unsigned(dims[0]) + block.x - 1) / block.x;
  const unsigned gy = (unsigned(dims[1]) + block.y - 1) / block.y;
  const unsigned gz = (unsigned(dims[2]) + block.z - 1) / block.z;
  // Stacks the block layers along y: extents 100, 10, 5 with block 32, 4, 2 give gz 3 and a grid
  // of 4, 8, 1.
  if (fold) return Dim3{gx, (unsigned(dims[1]) * gz + block.y - 1) / block.y, 1};
  return Dim3{gx, gy, gz};
}

}  // namespace vlx
