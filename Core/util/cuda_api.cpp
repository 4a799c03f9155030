/*
 * Sends device calls to one of two back ends, chosen at run time by a single atomic value. A call
 * tries the emulated device first, then the CUDA runtime where the build has one, and otherwise
 * falls through to a fixed answer for having no device. Arguments are translated from the vlx
 * structs into the chosen back end's own, and a result struct is filled only after the main query
 * succeeded. Handles are the back end's own pointers in a cast, so memory, arrays and textures
 * must be used and released under the back end that made them.
 */
#include "Core/util/cuda_api.h"

#include <atomic>
#include <cstring>

#include "Platform/cuda_emu/cuda_emu.h"

#if defined(VLX_HAVE_CUDA)
#include <cuda_runtime_api.h>
#include <cuda_runtime.h>
#endif

namespace vlx {
namespace cuda {
namespace {

#if defined(VLX_HAVE_CUDA)
std::atomic<int> g_backend{int(Backend::Runtime)};
#else
std::atomic<int> g_backend{int(Backend::None)};
#endif

// Answer of the device calls when no back end is selected. It matches what the runtime gives
// without a driver, so callers need no separate case for Backend::None.
constexpr int kNoDriver = 35;

// Relaxed order is enough because the value publishes no other data; the atomic only keeps a read
// during a switch from being a data race.
bool emu() { return g_backend.load(std::memory_order_relaxed) == int(Backend::Emulated); }
#if defined(VLX_HAVE_CUDA)
bool rt() { return g_backend.load(std::memory_order_relaxed) == int(Backend::Runtime); }
cudaPitchedPtr to_rt(const CudaPitchedPtr& p) { return make_cudaPitchedPtr(p.ptr, p.pitch, p.xsize, p.ysize); }
// Clears a runtime copy description (cudaMemcpy3DParms or
// cudaMemcpy3DPeerParms) and fills the members both kinds share.
template <class Params>
void fill_copy_params(Params& p, const CudaCopy3D& c) {
  // Zeroing comes first, so a caller must set the copy kind or the device numbers after this call,
  // or they would be wiped. It also leaves the unused one of array and pointer null on each side,
  // since the runtime accepts only one of them.
  std::memset(&p, 0, sizeof p);
  p.srcArray = reinterpret_cast<cudaArray_t>(c.src_array);
  if (!c.src_array) p.srcPtr = to_rt(c.src_ptr);
  p.srcPos = make_cudaPos(c.src_pos.x, c.src_pos.y, c.src_pos.z);
  p.dstArray = reinterpret_cast<cudaArray_t>(c.dst_array);
  if (!c.dst_array) p.dstPtr = to_rt(c.dst_ptr);
  p.dstPos = make_cudaPos(c.dst_pos.x, c.dst_pos.y, c.dst_pos.z);
  p.extent = make_cudaExtent(c.extent.width, c.extent.height, c.extent.depth);
}
#endif

cuda_emu::PitchedPtr to_emu(const CudaPitchedPtr& p) {
  cuda_emu::PitchedPtr r;
  r.ptr = p.ptr;
  r.pitch = p.pitch;
  r.xsize = p.xsize;
  r.ysize = p.ysize;
  return r;
}

// Copies the properties both the emulated device and the runtime report
// under the same member names (cuda_emu::DeviceProp or cudaDeviceProp).
template <class Source>
void copy_common_properties(CudaDeviceProperties& o, const Source& e) {
  // Source can be either struct because only the member names have to match. A member that one of
  // them lacks would not compile here, which is why device_properties sets clockRate and four
  // others itself.
  o.name = e.name;
  o.major = e.major;
  o.minor = e.minor;
  o.totalGlobalMem = e.totalGlobalMem;
  o.sharedMemPerBlock = e.sharedMemPerBlock;
  o.multiProcessorCount = e.multiProcessorCount;
  o.ECCEnabled = e.ECCEnabled;
  o.tccDriver = e.tccDriver;
  o.regsPerBlock = e.regsPerBlock;
  o.warpSize = e.warpSize;
  o.memPitch = e.memPitch;
  o.maxThreadsPerBlock = e.maxThreadsPerBlock;
  for (int i = 0; i < 3; ++i) {
    o.maxThreadsDim[i] = e.maxThreadsDim[i];
    o.maxGridSize[i] = e.maxGridSize[i];
    o.maxTexture3D[i] = e.maxTexture3D[i];
    o.maxTexture2DLayered[i] = e.maxTexture2DLayered[i];
  }
  o.totalConstMem = e.totalConstMem;
  o.textureAlignment = e.textureAlignment;
  o.integrated = e.integrated;
  o.canMapHostMemory = e.canMapHostMemory;
  o.maxTexture1D = e.maxTexture1D;
  for (int i = 0; i < 2; ++i) {
    o.maxTexture2D[i] = e.maxTexture2D[i];
    o.maxTexture1DLayered[i] = e.maxTexture1DLayered[i];
  }
  o.surfaceAlignment = e.surfaceAlignment;
  o.concurrentKernels = e.concurrentKernels;
  o.pciBusID = e.pciBusID;
  o.pciDeviceID = e.pciDeviceID;
  o.pciDomainID = e.pciDomainID;
  o.asyncEngineCount = e.asyncEngineCount;
  o.unifiedAddressing = e.unifiedAddressing;
  o.memoryBusWidth = e.memoryBusWidth;
  o.l2CacheSize = size_t(e.l2CacheSize);
  o.maxThreadsPerMultiProcessor = e.maxThreadsPerMultiProcessor;
}

}  // namespace

// The build decides here, not the selected back end: a build with the runtime uses the runtime's
// texts for codes of the emulated device too.
const char* error_string(int code) {
#if defined(VLX_HAVE_CUDA)
  return cudaGetErrorString(static_cast<cudaError_t>(code));
#else
  return cuda_emu::error_string(code);
#endif
}

Backend backend() { return Backend(g_backend.load(std::memory_order_relaxed)); }
// Most calls read the back end twice, in emu() and then in rt(). If a switch from Runtime to
// Emulated falls between the two reads, both answer false and the call returns the no-device
// result, so switch only while no call is running.
void select_backend(Backend b) {
#if !defined(VLX_HAVE_CUDA)
  // Without the runtime compiled in, Runtime would match no branch. Storing None makes backend()
  // report what the calls will really do.
  if (b == Backend::Runtime) b = Backend::None;
#endif
  g_backend.store(int(b));
}

#if defined(VLX_HAVE_CUDA)
// Returns from the enclosing function when the runtime is selected, else lets control go on. It
// belongs after the emu() test and before the no-device answer.
#define VLX_RT(expr) \
  if (rt()) return int(expr)
#else
// Drops expr unread, so the runtime names inside it need no declaration in this build.
#define VLX_RT(expr)
#endif

// Without a back end this succeeds with version 0 instead of failing with kNoDriver, so a report
// can go on to the device count, which does fail.
int driver_version(int* v) {
  if (emu()) return cuda_emu::driver_version(v);
  VLX_RT(cudaDriverGetVersion(v));
  *v = 0;
  return 0;
}

int runtime_version(int* v) {
  if (emu()) return cuda_emu::runtime_version(v);
  VLX_RT(cudaRuntimeGetVersion(v));
  *v = 0;
  return 0;
}

int device_count(int* n) {
  if (emu()) return cuda_emu::device_count(n);
  VLX_RT(cudaGetDeviceCount(n));
  return kNoDriver;
}

int set_device(int d) {
  if (emu()) return cuda_emu::set_device(d);
  VLX_RT(cudaSetDevice(d));
  return kNoDriver;
}

int get_device(int* d) {
  if (emu()) return cuda_emu::get_device(d);
  VLX_RT(cudaGetDevice(d));
  return kNoDriver;
}

int device_properties(CudaDeviceProperties* p, int d) {
  if (emu()) {
    cuda_emu::DeviceProp e;
    const int rc = cuda_emu::device_properties(&e, d);
    if (rc != 0) return rc;
    CudaDeviceProperties& o = *p;
    copy_common_properties(o, e);
    o.clockRate = e.clockRate;
    o.deviceOverlap = e.deviceOverlap;
    o.kernelExecTimeoutEnabled = e.kernelExecTimeoutEnabled;
    o.computeMode = e.computeMode;
    o.memoryClockRate = e.memoryClockRate;
    return 0;
  }
#if defined(VLX_HAVE_CUDA)
  if (rt()) {
    cudaDeviceProp e;
    std::memset(&e, 0, sizeof e);
    const int rc = int(cudaGetDeviceProperties(&e, d));
    if (rc != 0) return rc;
    CudaDeviceProperties& o = *p;
    copy_common_properties(o, e);
    // Properties the CUDA 13 runtime no longer reports stay 0; their values
    // are taken from device attributes where one exists.
    int v = 0;
    // A failed attribute query is ignored: the member keeps the value the caller's struct came
    // with, 0 for a fresh one. v needs no reset between queries because it is read only after a
    // success.
    if (cudaDeviceGetAttribute(&v, cudaDevAttrClockRate, d) == cudaSuccess) o.clockRate = v;
    if (cudaDeviceGetAttribute(&v, cudaDevAttrGpuOverlap, d) == cudaSuccess) o.deviceOverlap = v;
    if (cudaDeviceGetAttribute(&v, cudaDevAttrKernelExecTimeout, d) == cudaSuccess) o.kernelExecTimeoutEnabled = v;
    if (cudaDeviceGetAttribute(&v, cudaDevAttrComputeMode, d) == cudaSuccess) o.computeMode = v;
    if (cudaDeviceGetAttribute(&v, cudaDevAttrMemoryClockRate, d) == cudaSuccess) o.memoryClockRate = v;
    return 0;
  }
#endif
  (void)p;
  (void)d;
  return kNoDriver;
}

int mem_get_info(size_t* free_bytes, size_t* total_bytes) {
  if (emu()) return cuda_emu::mem_get_info(free_bytes, total_bytes);
  VLX_RT(cudaMemGetInfo(free_bytes, total_bytes));
  return kNoDriver;
}

// No back end gives 0 rather than kNoDriver, because check_launch raises on any other value. On
// the runtime, reading the error also resets it, so a second read does not see the same failure.
int get_last_error() {
  if (emu()) return cuda_emu::get_last_error();
  VLX_RT(cudaGetLastError());
  return 0;
}

int device_synchronize() {
  if (emu()) return cuda_emu::device_synchronize();
  VLX_RT(cudaDeviceSynchronize());
  return kNoDriver;
}

// width is in bytes. Rows may be padded, so step from row to row by the returned pitch: with a
// pitch of 512, row 3 starts at byte 1536 however narrow the row is.
int malloc_pitched(CudaPitchedPtr* p, size_t width, size_t height, size_t depth) {
  if (emu()) {
    cuda_emu::PitchedPtr e;
    const int rc = cuda_emu::malloc_pitched(&e, width, height, depth);
    if (rc == 0) *p = CudaPitchedPtr{e.ptr, e.pitch, e.xsize, e.ysize};
    return rc;
  }
#if defined(VLX_HAVE_CUDA)
  if (rt()) {
    cudaPitchedPtr r;
    const int rc = int(cudaMalloc3D(&r, make_cudaExtent(width, height, depth)));
    if (rc == 0) *p = CudaPitchedPtr{r.ptr, r.pitch, r.xsize, r.ysize};
    return rc;
  }
#endif
  return kNoDriver;
}

int malloc_linear(void** p, size_t bytes) {
  if (emu()) return cuda_emu::malloc_linear(p, bytes);
  VLX_RT(cudaMalloc(p, bytes));
  return kNoDriver;
}

// With no back end a null pointer still counts as released, so dropping an empty handle gives no
// error; a non-null one is refused, as there is nothing to free it with.
int free(void* p) {
  if (emu()) return cuda_emu::free(p);
  VLX_RT(cudaFree(p));
  return p ? kNoDriver : 0;
}

int malloc_array3d(CudaArray* a, size_t nx, size_t ny, size_t nz) {
  if (emu()) {
    cuda_emu::Array* e = nullptr;
    const int rc = cuda_emu::malloc_array3d(&e, nx, ny, nz);
    if (rc == 0) *a = reinterpret_cast<CudaArray>(e);
    return rc;
  }
#if defined(VLX_HAVE_CUDA)
  if (rt()) {
    // One 32-bit float channel; the widths of 0 mark the other three as absent. For an array the
    // extent counts elements, unlike the byte width in malloc_pitched.
    cudaChannelFormatDesc desc = cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindFloat);
    cudaArray_t r = nullptr;
    const int rc = int(cudaMalloc3DArray(&r, &desc, make_cudaExtent(nx, ny, nz), 0));
    if (rc == 0) *a = reinterpret_cast<CudaArray>(r);
    return rc;
  }
#endif
  return kNoDriver;
}

int free_array(CudaArray a) {
  if (emu()) return cuda_emu::free_array(reinterpret_cast<cuda_emu::Array*>(a));
  VLX_RT(cudaFreeArray(reinterpret_cast<cudaArray_t>(a)));
  return a ? kNoDriver : 0;
}

// Null for a null array as well, so test the result before reading through it.
float* array_data(CudaArray a) {
  if (emu() && a) return reinterpret_cast<cuda_emu::Array*>(a)->data;
  return nullptr;
}

// The emulated path passes on neither async nor the two device numbers.
int memcpy3d(const CudaCopy3D& c, bool async) {
  if (emu()) {
    cuda_emu::Copy3D e;
    e.src_array = reinterpret_cast<cuda_emu::Array*>(c.src_array);
    e.src_ptr = to_emu(c.src_ptr);
    e.src_pos[0] = c.src_pos.x;
    e.src_pos[1] = c.src_pos.y;
    e.src_pos[2] = c.src_pos.z;
    e.dst_array = reinterpret_cast<cuda_emu::Array*>(c.dst_array);
    e.dst_ptr = to_emu(c.dst_ptr);
    e.dst_pos[0] = c.dst_pos.x;
    e.dst_pos[1] = c.dst_pos.y;
    e.dst_pos[2] = c.dst_pos.z;
    e.extent[0] = c.extent.width;
    e.extent[1] = c.extent.height;
    e.extent[2] = c.extent.depth;
    e.kind = int(c.kind);
    return cuda_emu::memcpy3d(e);
  }
#if defined(VLX_HAVE_CUDA)
  if (rt()) {
    // Every device-to-device copy takes the peer form, which names a device for each side.
    if (c.kind == CudaCopyKind::DeviceToDevice) {
      cudaMemcpy3DPeerParms p;
      fill_copy_params(p, c);
      p.srcDevice = c.src_device;
      p.dstDevice = c.dst_device;
      return int(async ? cudaMemcpy3DPeerAsync(&p, 0) : cudaMemcpy3DPeer(&p));
    }
    cudaMemcpy3DParms p;
    fill_copy_params(p, c);
    // DeviceToDevice has returned above, so the choice left is between the two host directions.
    p.kind = c.kind == CudaCopyKind::HostToDevice ? cudaMemcpyHostToDevice : cudaMemcpyDeviceToHost;
    return int(async ? cudaMemcpy3DAsync(&p, 0) : cudaMemcpy3D(&p));
  }
#endif
  (void)async;
  return kNoDriver;
}

// value is a byte pattern, not an element: 0 clears floats to 0.0, but 1 gives each float four
// bytes of 1, which is not 1.0.
int memset3d(const CudaPitchedPtr& p, int value, const CudaExtent& extent, bool async) {
  if (emu()) {
    const size_t ext[3] = {extent.width, extent.height, extent.depth};
    return cuda_emu::memset3d(to_emu(p), value, ext);
  }
#if defined(VLX_HAVE_CUDA)
  if (rt()) {
    const cudaExtent e = make_cudaExtent(extent.width, extent.height, extent.depth);
    return int(async ? cudaMemset3DAsync(to_rt(p), value, e, 0) : cudaMemset3D(to_rt(p), value, e));
  }
#endif
  (void)async;
  return kNoDriver;
}

int memcpy(void* dst, const void* src, size_t bytes, CudaCopyKind kind) {
  if (emu()) return cuda_emu::memcpy(dst, src, bytes, int(kind));
#if defined(VLX_HAVE_CUDA)
  // The cast works because the CudaCopyKind numbers 1, 2 and 3 equal the runtime's for the same
  // directions; renumbering the enum would break it.
  if (rt()) return int(cudaMemcpy(dst, src, bytes, cudaMemcpyKind(int(kind))));
#endif
  return kNoDriver;
}

// Keeps only the thread limit; the shared size the emulated device reports is dropped. On failure
// the record keeps its earlier limit, 1024 for a fresh one.
int func_get_attributes(CudaKernelAttributes* a, const void* kernel) {
  if (emu()) {
    int threads = 0;
    size_t shared = 0;
    const int rc = cuda_emu::func_get_attributes(&threads, &shared, kernel);
    if (rc == 0) a->maxThreadsPerBlock = threads;
    return rc;
  }
#if defined(VLX_HAVE_CUDA)
  if (rt()) {
    cudaFuncAttributes fa;
    std::memset(&fa, 0, sizeof fa);
    const int rc = int(cudaFuncGetAttributes(&fa, kernel));
    if (rc == 0) a->maxThreadsPerBlock = fa.maxThreadsPerBlock;
    return rc;
  }
#endif
  (void)a;
  (void)kernel;
  return kNoDriver;
}

// Goes to the emulated device whatever back end is selected, so the caller tests for Emulated
// first, as launch_kernel does. The kernel body runs separately, in run_emulated, after a 0 from
// here.
int emulated_launch(const Dim3& grid, const Dim3& block, size_t shared_bytes, const char* kernel_name) {
  const size_t g[3] = {grid.x, grid.y, grid.z}, b[3] = {block.x, block.y, block.z};
  return cuda_emu::launch(g, b, shared_bytes, kernel_name);
}

int emulated_launch_device_only() { return cuda_emu::launch_device_only(); }

int create_texture(CudaTextureObject* t, CudaArray a, bool linear_filter) {
  // No object is made here: the handle is 0, the filter choice goes unused, and only a null array
  // is refused.
  if (emu()) {
    *t = 0;
    return a ? 0 : int(cuda_emu::ErrorInvalidResourceHandle);
  }
#if defined(VLX_HAVE_CUDA)
  if (rt()) {
    cudaResourceDesc res;
    std::memset(&res, 0, sizeof res);
    res.resType = cudaResourceTypeArray;
    res.res.array.array = reinterpret_cast<cudaArray_t>(a);
    cudaTextureDesc td;
    std::memset(&td, 0, sizeof td);
    // Reads outside the array return the nearest edge element on all three axes.
    td.addressMode[0] = td.addressMode[1] = td.addressMode[2] = cudaAddressModeClamp;
    td.filterMode = linear_filter ? cudaFilterModeLinear : cudaFilterModePoint;
    td.readMode = cudaReadModeElementType;
    // Coordinates count elements, whose centres lie at halves: with the linear filter x = 2.5
    // gives element 2 unblended, and x = 3 the mean of elements 2 and 3.
    td.normalizedCoords = 0;
    cudaTextureObject_t obj = 0;
    const int rc = int(cudaCreateTextureObject(&obj, &res, &td, nullptr));
    if (rc == 0) *t = CudaTextureObject(obj);
    return rc;
  }
#endif
  (void)linear_filter;
  (void)a;
  return kNoDriver;
}

int destroy_texture(CudaTextureObject t) {
  // create_texture made no object on this back end, so there is nothing to destroy.
  if (emu()) return 0;
  VLX_RT(cudaDestroyTextureObject(cudaTextureObject_t(t)));
  return t ? kNoDriver : 0;
}

}  // namespace cuda
}  // namespace vlx
