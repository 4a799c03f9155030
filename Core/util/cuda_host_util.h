#pragma once
// Device and memory reports for the log, and the physical-memory check.
#include <cstdint>

namespace vlx {

// Logs the CUDA driver, runtime and devices (or "No CUDA Devices
// available"). Never raises.
void print_cuda_device_info();
// Logs "CUDA memory free <free> total <total>". Never raises.
void print_cuda_memory_info();
// The CUDA device of the current OpenGL context, -1 when none is reported.
int32_t get_gl_cuda_device();
// Logs "mem stats: <in use>/<fields> dense fields, <free>/<total> GPU mem".
void log_memory_stats();
// Whether `bytes` fit into the physical memory available to this process.
bool fits_in_physical_memory(uint64_t bytes);

}  // namespace vlx
