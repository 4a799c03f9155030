#include "Core/math/memory_stats.h"

#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

#include "Core/math/field_pool.h"
#include "Core/util/cuda_api.h"
#include "Core/util/logger.h"
#include "Core/util/string_util.h"

namespace vlx {

void log_memory_stats() {
  size_t free_b = 0, total_b = 0;
  (void)cuda::mem_get_info(&free_b, &total_b);
  const auto pool = cpu_field_pool();
  log_message("mem stats: " + std::to_string(pool->in_use_count()) + "/" + std::to_string(pool->field_count()) +
                  " dense fields, " + format_byte_size(free_b, "B", 2) + "/" + format_byte_size(total_b, "B", 2) +
                  " GPU mem",
              LogLevel::Detail);
}

bool fits_in_physical_memory(uint64_t bytes) {
  uint64_t page = 4096;
  const long ps = ::sysconf(_SC_PAGESIZE);
  if (ps > 0) page = uint64_t(ps);
  else log_message("host_page_size failed", LogLevel::Error);

  // Resident size of this process (second field of /proc/self/statm, pages).
  uint64_t resident = 0;
  {
    std::ifstream in("/proc/self/statm");
    in.imbue(std::locale::classic());
    uint64_t size_pages = 0, res_pages = 0;
    if (in >> size_pages >> res_pages) resident = res_pages * page;
    else log_message("task_info failed", LogLevel::Error);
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
      log_message("host_statistics failed", LogLevel::Error);
    }
  }

  // available = host memory + pooled host grids - resident size, clamped at 0
  // (a resident size above the rest means nothing is available).
  const uint64_t have = host_bytes + uint64_t(cpu_field_pool()->bytes());
  const uint64_t available = have > resident ? have - resident : 0;
  return available >= bytes;
}

}  // namespace vlx
