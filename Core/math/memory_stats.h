#pragma once
// Memory reports that count the pooled grids (field_pool.h): the log's
// memory statistic and the check whether a run fits into physical memory.
#include <cstdint>

namespace vlx {

// Logs "mem stats: <in use>/<fields> dense fields, <free>/<total> GPU mem".
void log_memory_stats();
// Whether `bytes` fit into the physical memory available to this process.
bool fits_in_physical_memory(uint64_t bytes);

}  // namespace vlx
