// Errors raised here name the unit "Core/util/cuda_host_util".
#define VLX_SOURCE_UNIT "Core/util/cuda_host_util"
#include "Core/util/cuda_host_util.h"

#include <cstdio>
#include <string>

#include "Core/util/cuda_api.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/string_util.h"

namespace vlx {
namespace {

std::string bytes_text(uint64_t b) { return format_byte_size(b, "B", 2); }

// Turns a code into an exception, so a report leaves its chain of queries at the first failure.
// The caller passes its own __LINE__, since one taken in here would name this helper for every
// failure.
void check(int rc, int line) {
  if (rc != 0) throw CUDAException(rc, VLX_SOURCE_FILE, line);
}

// CUDA packs a version as 1000 * major + 10 * minor: 12040 gives 12040 / 1000 = 12 and (12040 %
// 100) / 10 = 4, so "12.4". The 0 returned without a back end becomes "0.0".
std::string version_text(int v) { return std::to_string(v / 1000) + "." + std::to_string((v % 100) / 10); }

// Puts commas only between elements: {8, 8, 4} with n = 3 gives "8,8,4", and n = 0 gives an empty
// string. n must not exceed the array's length.
template <typename T>
std::string join(const T* v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += std::to_string(v[i]);
  }
  return s;
}

}  // namespace

// Goes from the versions to the device count to a group of lines per device. Without a back end
// both versions are logged as 0.0 and the count query then fails, so the log ends with the
// no-devices line.
void print_cuda_device_info() {
  int count = 0;
  try {
    int v = 0;
    check(cuda::driver_version(&v), __LINE__);
    log_message("CUDA Driver Version " + version_text(v), LogLevel::Info);
    v = 0;
    check(cuda::runtime_version(&v), __LINE__);
    log_message("CUDA Runtime Version " + version_text(v), LogLevel::Info);
    // A machine without devices fails the count query: that is count 0.
    if (cuda::device_count(&count) != 0) count = 0;
  } catch (const CUDAException& e) {
    log_exception(e);
    return;
  }
  if (count == 0) {
    log_message("No CUDA Devices available", LogLevel::Info);
    return;
  }
  for (int i = 0; i < count; ++i) {
    CudaDeviceProperties p;
    try {
      // Making the device current comes first, so one that refuses ends the report before its
      // properties are read. The last device set stays current after the return.
      check(cuda::set_device(i), __LINE__);
      check(cuda::device_properties(&p, i), __LINE__);
    } catch (const CUDAException& e) {
      log_exception(e);
      // Ends the whole report: devices after a failing one are not listed.
      return;
    }
    std::string s = "CUDA Device " + std::to_string(i) + " " + p.name + ", CC " + std::to_string(p.major) + "." +
                    std::to_string(p.minor) + ", " + bytes_text(p.totalGlobalMem) + ", " + bytes_text(p.sharedMemPerBlock) +
                    " shared, " + std::to_string(p.multiProcessorCount) + " MPs";
    if (p.ECCEnabled) s += ", ECC";
    if (p.tccDriver) s += ", TCC";
    log_message(s, LogLevel::Info);
    auto line = [](const char* name, const std::string& value) { log_message(std::string(name) + " " + value, LogLevel::Info); };
    line("regsPerBlock", std::to_string(p.regsPerBlock));
    line("warpSize", std::to_string(p.warpSize));
    line("memPitch", std::to_string(p.memPitch));
    line("maxThreadsPerBlock", std::to_string(p.maxThreadsPerBlock));
    line("maxThreadsDim", join(p.maxThreadsDim, 3));
    line("maxGridSize", join(p.maxGridSize, 3));
    // On the runtime this value comes from a separate attribute query, as do deviceOverlap,
    // kernelExecTimeoutEnabled, computeMode and memoryClockRate. A 0 in these lines can therefore
    // mean that the query failed.
    line("clockRate", std::to_string(p.clockRate));
    line("totalConstMem", std::to_string(p.totalConstMem));
    line("textureAlignment", std::to_string(p.textureAlignment));
    line("deviceOverlap", std::to_string(p.deviceOverlap));
    line("kernelExecTimeoutEnabled", std::to_string(p.kernelExecTimeoutEnabled));
    line("integrated", std::to_string(p.integrated));
    line("canMapHostMemory", std::to_string(p.canMapHostMemory));
    line("computeMode", std::to_string(p.computeMode));
    line("maxTexture1D", std::to_string(p.maxTexture1D));
    line("maxTexture2D", join(p.maxTexture2D, 2));
    line("maxTexture3D", join(p.maxTexture3D, 3));
    line("maxTexture1DLayered", join(p.maxTexture1DLayered, 2));
    line("maxTexture2DLayered", join(p.maxTexture2DLayered, 3));
    line("surfaceAlignment", std::to_string(p.surfaceAlignment));
    line("concurrentKernels", std::to_string(p.concurrentKernels));
    line("pciBusID", std::to_string(p.pciBusID));
    line("pciDeviceID", std::to_string(p.pciDeviceID));
    line("pciDomainID", std::to_string(p.pciDomainID));
    line("asyncEngineCount", std::to_string(p.asyncEngineCount));
    line("unifiedAddressing", std::to_string(p.unifiedAddressing));
    line("memoryClockRate", std::to_string(p.memoryClockRate));
    line("memoryBusWidth", std::to_string(p.memoryBusWidth));
    line("l2CacheSize", std::to_string(p.l2CacheSize));
    line("maxThreadsPerMultiProcessor", std::to_string(p.maxThreadsPerMultiProcessor));
  }
}

// A failed query is logged as a warning and the totals line still follows, showing the zeros set
// here unless the call wrote to them.
void print_cuda_memory_info() {
  size_t free_b = 0, total_b = 0;
  try {
    check(cuda::mem_get_info(&free_b, &total_b), __LINE__);
  } catch (const CUDAException& e) {
    // Without a usable device this is the normal case, and the line may
    // reach the host console: the runtime's text, no source location.
    log_message(std::string("CUDA memory query failed: ") + cuda_error_string(e.code()), LogLevel::Warning);
  }
  log_message("CUDA memory free " + bytes_text(free_b) + " total " + bytes_text(total_b), LogLevel::Info);
}

// Device numbers start at 0, so -1 cannot be mistaken for a real device.
int32_t get_gl_cuda_device() {
  // No OpenGL interoperation back end on this platform layer: no device
  // drives the context.
  return -1;
}

}  // namespace vlx
