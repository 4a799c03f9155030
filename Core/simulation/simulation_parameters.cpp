#include "Core/simulation/simulation_parameters.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>

#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

// Codec with which the source frames' indexes are read.
constexpr uint32_t kSourceIndexCodec = 3;

}  // namespace

void set_turbulence(SimulationSettings& s, double strength, double scale_a, double scale_b, double period) {
  const double b = std::max(scale_a, 0.0);
  const double c = std::max(scale_b, 0.0);
  const double v = std::max(s.voxel_size, 0.0);
  const double lo = std::max(std::min(b, c), v);
  const double hi = std::max({b, c, lo});
  s.curl_noise_octaves =
      hi > 0.0 ? float(std::log(hi / (lo > 0.0 ? lo : 2.220446049250313e-16)) / std::log(2.0) + 1.0) : 1.f;
  s.curl_noise_base_frequency = hi > 0.0 ? float(v / hi) : 1.f;
  s.curl_noise_strength = float(std::max(strength, 0.0));
  s.curl_noise_frequency = period > 0.0 ? float(1.0 / period) : 0.f;
}

bool SimulationParameters::check_upres_source() {
  if (!upres) return true;
  if (!upres_source) return false;
  int lowest = 0, highest = 0;
  std::string lowest_path, highest_path;
  upres_source->get_frame_range(lowest, lowest_path, highest, highest_path);

  SimulationCacheFrame first(lowest_path, kSourceIndexCodec);
  if (lowest_path.empty() || !first.read_index()) return false;
  resume_frame = first.frame_time();
  const double source_voxel_size = first.voxel_size();
  voxel_size = source_voxel_size / double(upres_factor);
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << "upres from " << source_voxel_size << " to " << voxel_size;
  log_message(os.str(), LogLevel::Detail);

  SimulationCacheFrame last(highest_path, kSourceIndexCodec);
  if (highest_path.empty() || !last.read_index()) return false;
  const FrameTime last_frame = last.frame_time();
  if (last_frame.frame < end_frame.frame) end_frame = last_frame;
  return true;
}

seqcache::EntryHandle SimulationParameters::get_upres_source_frame() const {
  if (!upres_source) return seqcache::EntryHandle();
  return upres_source->sequence.get(int(current_frame.frame + 1));
}

}  // namespace vlx
