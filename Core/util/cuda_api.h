#pragma once
// The one thin layer through which the core talks to a CUDA device.
//
// Two back ends sit behind it:
//  - the CUDA runtime (builds with VLX_HAVE_CUDA; on a machine without a GPU
//    every query fails and the system simply has no devices),
//  - the emulated device of Platform/cuda_emu: device memory in host memory
//    with the same pitched and 3-D array layouts, device properties, error
//    codes and fault injection. Tests select it with
//    cuda::select_backend(cuda::Backend::Emulated).
// Without VLX_HAVE_CUDA the default back end is Backend::None (no devices,
// every call fails with code 35, as the runtime does without a driver).
//
// Every function returns the CUDA runtime's error code (0 = success). Callers
// pass a non-zero code to vlx::check_cuda_error, usually through
// VLX_CUDA_CHECK / VLX_CUDA_LOG.
//
// Kernels
// -------
// Kernel bodies are VLX_HD functors launched through Core/util/cuda_launch.h,
// which runs them on the runtime (nvcc builds) or on the emulated device (a
// loop over blocks through the parallel loop helper, the threads of a block
// in turn, barrier-separated phases with block-shared memory). 3-D arrays
// are sampled through CUDATexture3D (Core/math/cuda_field.h): texture
// objects on the runtime, a direct read of the array memory on the emulated
// device.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/util/exception.h"
#include "Core/util/host_device.h"

namespace vlx {

struct Dim3 {
  unsigned x = 1, y = 1, z = 1;
};

// Pitched linear device storage (layout of cudaPitchedPtr).
struct CudaPitchedPtr {
  void* ptr = nullptr;
  size_t pitch = 0;  // bytes per row
  size_t xsize = 0;  // row width in bytes
  size_t ysize = 0;  // rows per slice
};

// Opaque 3-D array of 32-bit floats (cudaArray_t on the runtime).
struct CudaArrayOpaque;
using CudaArray = CudaArrayOpaque*;

struct CudaExtent {
  size_t width = 0, height = 0, depth = 0;  // width in bytes for linear-linear copies, else elements
};
struct CudaPos {
  size_t x = 0, y = 0, z = 0;  // x in bytes for linear memory, elements for arrays
};

enum class CudaCopyKind { HostToDevice = 1, DeviceToHost = 2, DeviceToDevice = 3 };

// One 3-D copy. Each side is an array (when non-null) or a pitched pointer.
// Host memory is always given as a pitched pointer.
struct CudaCopy3D {
  CudaArray src_array = nullptr;
  CudaPitchedPtr src_ptr;
  CudaPos src_pos;
  int src_device = 0;
  CudaArray dst_array = nullptr;
  CudaPitchedPtr dst_ptr;
  CudaPos dst_pos;
  int dst_device = 0;
  CudaExtent extent;
  CudaCopyKind kind = CudaCopyKind::DeviceToDevice;
};

// The device properties the system reads and reports.
struct CudaDeviceProperties {
  std::string name;
  int major = 0, minor = 0;
  size_t totalGlobalMem = 0;
  size_t sharedMemPerBlock = 0;
  int multiProcessorCount = 0;
  int ECCEnabled = 0;
  int tccDriver = 0;
  int regsPerBlock = 0;
  int warpSize = 0;
  size_t memPitch = 0;
  int maxThreadsPerBlock = 0;
  int maxThreadsDim[3] = {0, 0, 0};
  int maxGridSize[3] = {0, 0, 0};
  int clockRate = 0;
  size_t totalConstMem = 0;
  size_t textureAlignment = 0;
  int deviceOverlap = 0;
  int kernelExecTimeoutEnabled = 0;
  int integrated = 0;
  int canMapHostMemory = 0;
  int computeMode = 0;
  int maxTexture1D = 0;
  int maxTexture2D[2] = {0, 0};
  int maxTexture3D[3] = {0, 0, 0};
  int maxTexture1DLayered[2] = {0, 0};
  int maxTexture2DLayered[3] = {0, 0, 0};
  size_t surfaceAlignment = 0;
  int concurrentKernels = 0;
  int pciBusID = 0;
  int pciDeviceID = 0;
  int pciDomainID = 0;
  int asyncEngineCount = 0;
  int unifiedAddressing = 0;
  int memoryClockRate = 0;
  int memoryBusWidth = 0;
  size_t l2CacheSize = 0;
  int maxThreadsPerMultiProcessor = 0;
};

// Kernel attributes as compute_launch_config reads them.
struct CudaKernelAttributes {
  int maxThreadsPerBlock = 1024;
};

// Opaque texture object (cudaTextureObject_t on the runtime).
using CudaTextureObject = unsigned long long;

namespace cuda {

enum class Backend { None = 0, Runtime = 1, Emulated = 2 };

// The back end in use; default Runtime with VLX_HAVE_CUDA, else None.
Backend backend();
// Switches the back end (tests). Not thread-safe against running calls.
void select_backend(Backend b);

constexpr int kSuccess = 0;
constexpr int kErrorMemoryAllocation = 2;
constexpr int kErrorLaunchConfig = 719;

int driver_version(int* v);
int runtime_version(int* v);
int device_count(int* n);
int set_device(int d);
int get_device(int* d);
int device_properties(CudaDeviceProperties* p, int d);
int mem_get_info(size_t* free_bytes, size_t* total_bytes);
int get_last_error();
int device_synchronize();
// The runtime's text for an error code (from the runtime when the build has
// one, else from the emulated device's table). Never null.
const char* error_string(int code);

// Pitched 3-D allocation: width bytes per row, height rows, depth slices.
int malloc_pitched(CudaPitchedPtr* p, size_t width, size_t height, size_t depth);
int malloc_linear(void** p, size_t bytes);
int free(void* p);
// 3-D array of one 32-bit float channel with extent in elements.
int malloc_array3d(CudaArray* a, size_t nx, size_t ny, size_t nz);
int free_array(CudaArray a);
// Dense array layout pointer (emulated device only; null on the runtime).
float* array_data(CudaArray a);

// 3-D copies (peer copies when both sides are on devices). async: on the
// default stream without waiting.
int memcpy3d(const CudaCopy3D& c, bool async);
// Sets extent.width bytes of each row of the pitched storage to byte value.
int memset3d(const CudaPitchedPtr& p, int value, const CudaExtent& extent, bool async);
// Plain copy of bytes (linear memory, any kind).
int memcpy(void* dst, const void* src, size_t bytes, CudaCopyKind kind);

// The attributes of a kernel: on the runtime `kernel` is its __global__
// entry, on the emulated device any address that names the kernel.
int func_get_attributes(CudaKernelAttributes* a, const void* kernel);
// Emulated device: accepts or refuses a launch configuration (the runtime
// does this inside the launch); a refusal becomes the thread's last error.
// The device keeps the kernel's name (as the runtime's profiler would) for
// the tests that ask which kernels ran.
int emulated_launch(const Dim3& grid, const Dim3& block, size_t shared_bytes, const char* kernel_name = nullptr);
// A kernel without a host form on the emulated device: refused with
// "invalid device function" (98), which becomes the thread's last error.
int emulated_launch_device_only();

// Texture objects over a 3-D array (point or linear filter, clamped,
// unnormalised coordinates, float reads).
int create_texture(CudaTextureObject* t, CudaArray a, bool linear_filter);
int destroy_texture(CudaTextureObject t);

}  // namespace cuda
}  // namespace vlx

// Raises vlx::CUDAException for a failing runtime call.
#define VLX_CUDA_CHECK(call)                                                  \
  do {                                                                        \
    const int vlx_cuda_rc_ = (call);                                          \
    if (vlx_cuda_rc_ != 0) ::vlx::check_cuda_error(vlx_cuda_rc_, VLX_SOURCE_FILE, __LINE__, false); \
  } while (0)
// Only logs a failing runtime call (frees, recovery handler).
#define VLX_CUDA_LOG(call)                                                    \
  do {                                                                        \
    const int vlx_cuda_rc_ = (call);                                          \
    if (vlx_cuda_rc_ != 0) ::vlx::check_cuda_error(vlx_cuda_rc_, VLX_SOURCE_FILE, __LINE__, true); \
  } while (0)
