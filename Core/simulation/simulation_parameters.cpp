#include "Core/simulation/simulation_parameters.h"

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

void SimulationParameters::assign_leading_part(const SimulationParameters& o) {
  if (&o == this) return;
  SimulationParameters kept = std::move(*this);
  *this = o;
  cache = std::move(kept.cache);
  upres_source = std::move(kept.upres_source);
  time = kept.time;
  frame_elapsed = kept.frame_elapsed;
  frame_duration = kept.frame_duration;
  step_duration = kept.step_duration;
  resume_frame = kept.resume_frame;
  start_frame = kept.start_frame;
  end_frame = kept.end_frame;
  substep = kept.substep;
  voxel_bounds = kept.voxel_bounds;
  box_margin = kept.box_margin;
  continue_run = kept.continue_run;
  skip_initial_state = kept.skip_initial_state;
  resume_at_state_frame = kept.resume_at_state_frame;
  initial_state_file = std::move(kept.initial_state_file);
  upres_factor = kept.upres_factor;
  cache_codec = kept.cache_codec;
  container_name = std::move(kept.container_name);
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
  log_message(os.str(), 0);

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
