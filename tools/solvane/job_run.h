#pragma once
// The third phase of a job: the run. The plume is simulated headless into
// the held folder on the pipeline's own thread while this thread prints a
// line per frame once the frame is on disk, with the time so far and the
// time left (the run's and what the read-back and the pictures will take,
// sampled beside the run without ever holding a line back), passes a stop
// on to the run, and at the end names what went wrong.
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>

#include "tools/solvane/folder_lock.h"
#include "tools/solvane/job_plan.h"
#include "tools/solvane/job_stop.h"

namespace solvane {

using JobClock = std::chrono::steady_clock;
inline double seconds_since(JobClock::time_point t) { return std::chrono::duration<double>(JobClock::now() - t).count(); }

struct RunResult {
  // The run failed (each cause said on err) or the folder was moved away or
  // removed during it (the job ends with the run then).
  bool failed = false;
  bool replaced = false;
  // The newest frame reported, and the frames in the folder as a text
  // ("frames 0 to 12", "no frames").
  int stored_to = -1;
  std::string stored_text;
  double seconds = 0.0;
};

// Runs the plan's frames into the held folder `target` (an up-resolution's
// from the held folder `source`, read relative to it). `job_start` is the
// time of the job's start, from which the lines count.
RunResult run_frames(const JobPlan& plan, const FolderLock& target, const FolderLock& source, JobStop& stop,
                     JobClock::time_point job_start,
                     std::ostream& out, std::ostream& err, std::mutex& out_mutex);

}  // namespace solvane
