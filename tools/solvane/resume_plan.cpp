// Where a resumed job goes on: after the newest whole frame of the
// unbroken run of frames, from the resume state when it stands there.
#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>

#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/string_util.h"
#include "tools/solvane/job.h"
#include "tools/solvane/stored_frames.h"

namespace fs = boost::filesystem;

namespace solvane {

std::string normalized_dir(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d.empty() ? std::string(".") : d;
}

int stored_run_length(const std::string& cache_dir) {
  std::ifstream in((fs::path(cache_dir) / kRunLengthFileName).string(), std::ios::binary);
  if (!in) return 0;
  std::ostringstream text;
  text << in.rdbuf();
  const auto values = vlx::parse_key_value_lines(text.str());
  const auto frames = values.find("frames");
  if (frames == values.end()) return 0;
  try {
    size_t used = 0;
    const int n = std::stoi(frames->second, &used);
    return used == frames->second.size() && n > 0 ? n : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

std::string run_length_text(int frames) { return "frames=" + std::to_string(frames) + "\n"; }

ResumePlan plan_resume(const std::string& cache_dir, int first, int end) {
  ResumePlan plan;
  boost::system::error_code ec;
  if (!fs::is_directory(cache_dir, ec)) return plan;
  const std::map<int, std::string> files = stored_frame_files(cache_dir);
  // Only an unbroken run of readable frames counts: a run resumed after a
  // gap would leave the gap for ever.
  for (int f = first; f <= end; ++f) {
    const auto it = files.find(f);
    if (it == files.end() || !read_frame_index(it->second)) break;
    plan.newest = f;
    plan.newest_path = it->second;
  }
  // The newest frame is the one a resume loads: it must decode whole.
  std::string problem;
  while (plan.newest >= first && !frame_is_whole(plan.newest_path, problem)) {
    plan.damaged = "frame " + std::to_string(plan.newest) + " (" + problem + ")" +
                   (plan.damaged.empty() ? "" : ", " + plan.damaged);
    --plan.newest;
    plan.newest_path = plan.newest >= first ? files.at(plan.newest) : std::string();
  }
  if (plan.newest < first) {
    plan.newest = -1;
    return plan;
  }
  if (plan.newest >= end) {
    plan.kind = ResumePlan::kDone;
    return plan;
  }
  const std::string state_path = (fs::path(cache_dir) / vlx::kLastStateFileName).string();
  const auto state = read_frame_index(state_path);
  // A state beyond the newest frame (frames lost after it was written, or
  // removed since) would leave a gap: the newest frame is the state then.
  plan.kind = state && state->scene_frame.frame == plan.newest && frame_is_whole(state_path, problem)
                  ? ResumePlan::kContinue
                  : ResumePlan::kFromFrame;
  return plan;
}

}  // namespace solvane
