/*
 * Counts the float fields a run holds and multiplies them by the padded size of one field. The
 * larger of two groups of temporary fields enters the sum, not both.
 */
#include "Core/simulation/workspace_memory.h"

#include <algorithm>

#include "Core/simulation/channel_names.h"

namespace vlx {

uint64_t estimate_workspace_memory(int32_t nx, int32_t ny, int32_t nz, const std::set<std::string>& simulated,
                                   const std::set<std::string>& cached, bool low_memory, bool gpu, bool has_solids,
                                   bool upres, uint64_t& cache_bytes) {
  // The solver's fields are larger than the grid: 3 extra cells along the
  // shortest axis, 2 along the others.
  int px = 2, py = 2, pz = 2;
  // The first axis wins a tie for shortest only when z is not strictly smaller: a cube pads x by
  // 3.
  if (nz < nx && nz < ny)
    pz = 3;
  else if (ny < nx)
    py = 3;
  else
    px = 3;
  // Widened to 64 bits before the padding is added, so large grids do not overflow an int.
  const uint64_t field = uint64_t(int64_t(nx) + px) * uint64_t(int64_t(ny) + py) * uint64_t(int64_t(nz) + pz) * 4u;

  const int64_t s = int64_t(simulated.size());
  const int64_t t = has_solids ? 1 : 0;
  int64_t a = (gpu ? 0 : (low_memory ? 3 : 6)) + (upres ? 0 : 3) + 2;
  if (upres) a = std::max<int64_t>(a, 6);
  if (!gpu && !upres) a = std::max<int64_t>(a, 5 * t);
  const int64_t b = upres ? 0 : 3 * t + 5 + (gpu && has_solids ? 1 : 0);
  const bool texture = simulated.count(kTextureUChannel) != 0;
  // On the CPU, without solids, texture, low memory or upres, this is s + 3 + max(11, 5) + 3 = s +
  // 17 fields.
  const int64_t core = s + (gpu || upres ? 3 : 4 * t + 3) + std::max(a, b) + (texture ? 2 : (upres ? 3 : 0));

  int64_t m = 0;
  if (texture && cached.count(kTextureUChannel)) m += 2;
  if (cached.count(kVelocityUChannel)) m += 3;
  if (has_solids && cached.count(kSolidChannel)) m += 1;
  for (const std::string& name : simulated)
    if (cached.count(name)) m += 1;

  cache_bytes = uint64_t(m) * field;
  return uint64_t(low_memory ? core : core + m) * field;
}

}  // namespace vlx
