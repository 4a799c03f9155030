#pragma once
// The last phases of a job: the read-back of the held folder's frames and
// the pictures, each stopped between its frames by a stop, and the report
// at the end (the job's real time by phase, the folder, what a stop or a
// failure says) with the job's exit status.
#include <ostream>

#include "tools/solvane/folder_lock.h"
#include "tools/solvane/job_plan.h"
#include "tools/solvane/job_run.h"
#include "tools/solvane/job_stop.h"

namespace solvane {

struct EndPhases {
  bool ran = false;  // the read-back began
  ReadBack read;
  bool pictures_made = false;
  bool rendered = true;
  double read_seconds = 0.0, picture_seconds = 0.0;
};

// Reads the frames of the plan back and then, with `pictures`, renders the
// picture frames (with `only_missing` those whose picture is missing).
EndPhases run_end_phases(const JobPlan& plan, const FolderLock& folder, JobStop& stop, bool pictures,
                         bool only_missing, std::ostream& out, std::ostream& err);

// The report of a job that ran its frames; the exit status.
int report_job(const JobPlan& plan, const FolderLock& folder, const RunResult& run, const EndPhases& end,
               const JobStop& stop, JobClock::time_point job_start, std::ostream& out, std::ostream& err);

// The report of a resume of a complete run; the exit status.
int report_complete_run(const JobPlan& plan, const EndPhases& end, const JobStop& stop,
                        JobClock::time_point job_start, std::ostream& out);

}  // namespace solvane
