#pragma once
// The main job: runs the built-in plume headless through the pipeline into a
// cache folder, then reads the cache back and reports it. A resumed job goes
// on after the newest stored frame; an up-resolution job re-simulates an
// existing cache on a finer grid beside it.
#include <ostream>
#include <string>

namespace solvane {

struct JobOptions {
  std::string cache = "solvane_cache";
  int size = 96;
  int frames = 48;
  int threads = 0;  // 0: all cores
  bool resume = false;
  int upres = 0;  // factor; 0: no up-resolution
};

// Where a resumed run starts.
struct ResumePlan {
  enum Kind { kFresh, kContinue, kFromFrame, kDone } kind = kFresh;
  // The newest frame of the unbroken run of readable frame files from the
  // first frame on (-1 without one), and its file.
  int newest = -1;
  std::string newest_path;
};

// The plan for a cache folder and a run of frames [first, end]: done when
// the frames reach the end, a continue when "LastSimState.bcf" stands at the
// newest frame, else a resume from the newest frame file.
ResumePlan plan_resume(const std::string& cache_dir, int first, int end);

// The cache folder without trailing separators.
std::string normalized_dir(const std::string& dir);

// Runs the job; progress and the report go to out, problems to err. The
// exit status: 0 done, 1 failed.
int run_job(const JobOptions& options, std::ostream& out, std::ostream& err);

// Reads every frame file of the folder and reports it; false when a frame
// of [first, end] is missing or unreadable.
bool report_cache(const std::string& cache_dir, int first, int end, std::ostream& out);

}  // namespace solvane
