#pragma once
// The estimate of a run's workspace: the bytes of the float fields that a
// run of a grid size holds at most, for the start-up's memory check and the
// container's status text.
#include <cstdint>
#include <set>
#include <string>

namespace vlx {

// Bytes of the workspace of a run over an nx x ny x nz grid that simulates
// `simulated` and caches `cached`; `cache_bytes` receives the bytes of the
// cached channels of one frame. `gpu` asks for a run on a CUDA device; a
// low-memory run keeps no cached channels in its workspace.
uint64_t estimate_workspace_memory(int32_t nx, int32_t ny, int32_t nz, const std::set<std::string>& simulated,
                                   const std::set<std::string>& cached, bool low_memory, bool gpu, bool has_solids,
                                   bool upres, uint64_t& cache_bytes);

}  // namespace vlx
