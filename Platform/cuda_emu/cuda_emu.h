#pragma once
// Emulated CUDA device: a stand-in for the GPU this machine lacks. Device
// memory is host memory with the runtime's pitched and 3-D array layouts;
// the calls mirror the runtime's and return its error codes. Faults can be
// injected: out of memory (code 2) after N allocations or on demand, and any
// code on the next calls.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Platform/cuda_emu/cuda_emu_errors.h"

namespace cuda_emu {

struct Config {
  int device_count = 1;
  size_t total_memory = size_t(512) << 20;  // per device
  std::string name = "Emulated CUDA Device";
  int max_threads_per_block = 1024;
  size_t pitch_alignment = 512;
  int driver_version = 13000;
  int runtime_version = 13000;
};

// Re-configures the device(s) and clears every fault and the last errors.
// Allocations that are still held stay valid.
void configure(const Config& c);
const Config& config();

// Faults. Allocation faults: after `n` more successful allocations every
// allocation fails with `code` (2 = out of memory) until cleared; n = 0 makes
// the next allocation fail.
void fail_allocations_after(int n, int code = ErrorMemoryAllocation);
// The next `count` runtime calls after `skip` successful ones fail with code.
void fail_calls(int code, int skip = 0, int count = 1);
void clear_faults();
// A function that set_device calls, outside the device's lock, before it
// answers (empty: none). configure() removes it. Tests hold a device switch
// with it.
void set_device_hook(std::function<void(int device)> hook);
// Counts for tests.
int allocation_count();    // successful allocations since configure
size_t bytes_in_use(int device);
int live_allocations();
// Kernel attribute queries (all, and of one kernel), launches handed to
// the device (run or refused) and device synchronisations since configure.
int attribute_queries();
int attribute_queries(const void* kernel);
int launch_count();
int synchronize_count();
// Bytes copied from device to host since configure (3-D and plain copies).
size_t device_to_host_bytes();
// The configuration of the last launch handed to the device (zeros before
// the first).
void last_launch(size_t grid[3], size_t block[3], size_t* shared_bytes);
// The names of the kernels handed to the device since configure (run or
// refused), in order, as their launchers gave them (the last 32768 at
// least).
std::vector<std::string> launched_kernels();

struct PitchedPtr {
  void* ptr = nullptr;
  size_t pitch = 0, xsize = 0, ysize = 0;
};
struct Array {
  float* data = nullptr;  // dense nx*ny*nz
  size_t nx = 0, ny = 0, nz = 0;
  int device = 0;
};
struct Copy3D {
  Array* src_array = nullptr;
  PitchedPtr src_ptr;
  size_t src_pos[3] = {0, 0, 0};
  Array* dst_array = nullptr;
  PitchedPtr dst_ptr;
  size_t dst_pos[3] = {0, 0, 0};
  size_t extent[3] = {0, 0, 0};  // width in bytes when both sides are linear, else elements
  int kind = 3;                  // 1 host->device, 2 device->host, 3 device->device
};
struct DeviceProp {
  std::string name;
  int major = 7, minor = 5;
  size_t totalGlobalMem = 0, sharedMemPerBlock = 49152;
  int multiProcessorCount = 8, ECCEnabled = 0, tccDriver = 0, regsPerBlock = 65536, warpSize = 32;
  size_t memPitch = 2147483647;
  int maxThreadsPerBlock = 1024, maxThreadsDim[3] = {1024, 1024, 64}, maxGridSize[3] = {2147483647, 65535, 65535};
  int clockRate = 1500000;
  size_t totalConstMem = 65536, textureAlignment = 512;
  int deviceOverlap = 1, kernelExecTimeoutEnabled = 0, integrated = 0, canMapHostMemory = 1, computeMode = 0;
  int maxTexture1D = 131072, maxTexture2D[2] = {131072, 65536}, maxTexture3D[3] = {16384, 16384, 16384};
  int maxTexture1DLayered[2] = {32768, 2048}, maxTexture2DLayered[3] = {32768, 32768, 2048};
  size_t surfaceAlignment = 512;
  int concurrentKernels = 1, pciBusID = 1, pciDeviceID = 0, pciDomainID = 0, asyncEngineCount = 2, unifiedAddressing = 1;
  int memoryClockRate = 5000000, memoryBusWidth = 256;
  size_t l2CacheSize = 4194304;
  int maxThreadsPerMultiProcessor = 1024;
};

// Runtime calls.
int driver_version(int* v);
int runtime_version(int* v);
int device_count(int* n);
int set_device(int d);
int get_device(int* d);
int device_properties(DeviceProp* p, int d);
int mem_get_info(size_t* free_bytes, size_t* total_bytes);
int get_last_error();
int device_synchronize();
int malloc_pitched(PitchedPtr* p, size_t width, size_t height, size_t depth);
int malloc_linear(void** p, size_t bytes);
int free(void* p);
int malloc_array3d(Array** a, size_t nx, size_t ny, size_t nz);
int free_array(Array* a);
int memcpy3d(const Copy3D& c);
int memset3d(const PitchedPtr& p, int value, const size_t extent[3]);
int memcpy(void* dst, const void* src, size_t bytes, int kind);
// The attributes of a kernel (any address that names it): the device's
// threads per block and shared memory per block.
int func_get_attributes(int* max_threads_per_block, size_t* shared_bytes, const void* kernel);
// Accepts or refuses a launch configuration as the runtime does: at most
// max_threads_per_block threads (and 1024, 1024, 64 per axis), grid extents
// of at least 1 and at most 2147483647, 65535, 65535, dynamic shared memory
// within sharedMemPerBlock (49152 bytes); else ErrorInvalidConfiguration.
// A refusal is the thread's last error; the caller then runs nothing.
int launch(const size_t grid[3], const size_t block[3], size_t shared_bytes, const char* kernel_name = nullptr);
// A launch of a kernel that has no host form (device-only library code):
// refused with ErrorInvalidDeviceFunction, as the runtime refuses a kernel
// without an image for the device.
int launch_device_only();

}  // namespace cuda_emu
