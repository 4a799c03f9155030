// Device wavelet-noise fill. Compiled by nvcc when the build has CUDA, else
// by the host compiler through cuda_wavelet_noise_host.cpp (emulated device
// only).
#include "Core/math/cuda_field.h"
#include "Core/math/cuda_noise_kernels.h"
#include "Core/math/wavelet_noise_kernels.h"
#include "Core/util/cuda_launch.h"

namespace vlx {
namespace {

// One voxel per thread: the same per-cell formula as the CPU fill, read from
// the tile's linear device storage with the same weights and wrapping.
struct noise_field_d {
  CUDAFieldPtr out;
  CUDAFieldPtr tile;
  float scale, amplitude, ox, oy, oz;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y(), z = li.global_z();
    if (x >= out.nx || y >= out.ny || z >= out.nz) return;
    const GridView t = view_of(tile);
    out.at(x, y, z) += wavelet_noise_cell(t, x, y, z, ox, oy, oz, scale, amplitude);
  }
};

constexpr const char* kUnit = "Core/math/cuda_wavelet_noise_kernels";

}  // namespace

void cuda_noise_field(CUDAField& out, CUDAField& tile, float f, float a, const VectorT<float, 3>& o) {
  if (out.empty()) return;
  Dim3 grid, block;
  compute_launch_config(get_kernel_attributes<noise_field_d>(), out.dims(), grid, block, {{1, 1, 1}});
  const CUDAFieldPtr po(out), pt(tile);
  launch_kernel(noise_field_d{po, pt, f, a, o[0], o[1], o[2]}, grid, block, LaunchSite{kUnit, __LINE__});
}

}  // namespace vlx
