// Errors raised here name the unit "Core/util/cuda_host_util".
#define VLX_SOURCE_UNIT "Core/util/cuda_host_util"
#include "Core/util/cuda_host_util.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

#include "Core/util/cuda_api.h"
#include "Core/util/exception.h"
#include "Core/util/field_pool.h"
#include "Core/util/logger.h"
#include "Core/util/string_util.h"

namespace vlx {
namespace {

std::string bytes_text(uint64_t b) { return format_byte_size(b, "B", 2); }

void check(int rc, int line) {
  if (rc != 0) throw CUDAException(rc, VLX_SOURCE_FILE, line);
}

std::string version_text(int v) { return std::to_string(v / 1000) + "." + std::to_string((v % 100) / 10); }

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

void print_cuda_device_info() {
  int count = 0;
  try {
    int v = 0;
    check(cuda::driver_version(&v), __LINE__);
    log_message("CUDA Driver Version " + version_text(v), 1);
    v = 0;
    check(cuda::runtime_version(&v), __LINE__);
    log_message("CUDA Runtime Version " + version_text(v), 1);
    // A machine without devices fails the count query: that is count 0.
    if (cuda::device_count(&count) != 0) count = 0;
  } catch (const CUDAException& e) {
    log_exception(e);
    return;
  }
  if (count == 0) {
    log_message("No CUDA Devices available", 1);
    return;
  }
  for (int i = 0; i < count; ++i) {
    CudaDeviceProperties p;
    try {
      check(cuda::set_device(i), __LINE__);
      check(cuda::device_properties(&p, i), __LINE__);
    } catch (const CUDAException& e) {
      log_exception(e);
      return;
    }
    std::string s = "CUDA Device " + std::to_string(i) + " " + p.name + ", CC " + std::to_string(p.major) + "." +
                    std::to_string(p.minor) + ", " + bytes_text(p.totalGlobalMem) + ", " + bytes_text(p.sharedMemPerBlock) +
                    " shared, " + std::to_string(p.multiProcessorCount) + " MPs";
    if (p.ECCEnabled) s += ", ECC";
    if (p.tccDriver) s += ", TCC";
    log_message(s, 1);
    auto line = [](const char* name, const std::string& value) { log_message(std::string(name) + " " + value, 1); };
    line("regsPerBlock", std::to_string(p.regsPerBlock));
    line("warpSize", std::to_string(p.warpSize));
    line("memPitch", std::to_string(p.memPitch));
    line("maxThreadsPerBlock", std::to_string(p.maxThreadsPerBlock));
    line("maxThreadsDim", join(p.maxThreadsDim, 3));
    line("maxGridSize", join(p.maxGridSize, 3));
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

void print_cuda_memory_info() {
  size_t free_b = 0, total_b = 0;
  try {
    check(cuda::mem_get_info(&free_b, &total_b), __LINE__);
  } catch (const CUDAException& e) {
    // Without a usable device this is the normal case, and the line may
    // reach the host console: the runtime's text, no source location.
    log_message(std::string("CUDA memory query failed: ") + cuda_error_string(e.code()), 2);
  }
  log_message("CUDA memory free " + bytes_text(free_b) + " total " + bytes_text(total_b), 1);
}

int32_t get_gl_cuda_device() {
  // No OpenGL interoperation back end on this platform layer: no device
  // drives the context.
  return -1;
}

void log_memory_stats() {
  size_t free_b = 0, total_b = 0;
  (void)cuda::mem_get_info(&free_b, &total_b);
  const auto pool = cpu_field_pool();
  log_message("mem stats: " + std::to_string(pool->in_use_count()) + "/" + std::to_string(pool->field_count()) +
                  " dense fields, " + bytes_text(free_b) + "/" + bytes_text(total_b) + " GPU mem",
              0);
}

bool fits_in_physical_memory(uint64_t bytes) {
  uint64_t page = 4096;
  const long ps = ::sysconf(_SC_PAGESIZE);
  if (ps > 0) page = uint64_t(ps);
  else log_message("host_page_size failed", 3);

  // Resident size of this process (second field of /proc/self/statm, pages).
  uint64_t resident = 0;
  {
    std::ifstream in("/proc/self/statm");
    in.imbue(std::locale::classic());
    uint64_t size_pages = 0, res_pages = 0;
    if (in >> size_pages >> res_pages) resident = res_pages * page;
    else log_message("task_info failed", 3);
  }

  // Free, active and inactive memory of the host (/proc/meminfo, kB).
  uint64_t host_bytes = 0;
  {
    std::ifstream in("/proc/meminfo");
    in.imbue(std::locale::classic());
    std::string key, unit;
    uint64_t value = 0;
    int found = 0;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      ls.imbue(std::locale::classic());
      if (!(ls >> key >> value)) continue;
      if (key == "MemFree:" || key == "Active:" || key == "Inactive:") {
        host_bytes += value * 1024;
        ++found;
      }
    }
    if (found != 3) {
      host_bytes = 0;
      log_message("host_statistics failed", 3);
    }
  }

  // available = host memory + pooled host grids - resident size, clamped at 0
  // (a resident size above the rest means nothing is available).
  const uint64_t have = host_bytes + uint64_t(cpu_field_pool()->bytes());
  const uint64_t available = have > resident ? have - resident : 0;
  return available >= bytes;
}

}  // namespace vlx
