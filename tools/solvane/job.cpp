// The main job in its phases: the plan (the checks that touch nothing),
// the folders held, the run, the read-back, the pictures and the report.
// A stop is asked and answered in one place (JobStop) that every phase
// polls.
#include "tools/solvane/job.h"

#include <exception>
#include <mutex>
#include <string>

#include "Core/math/field_pool.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"
#include "Core/util/string_util.h"
#include "tools/solvane/folder_lock.h"
#include "tools/solvane/job_folders.h"
#include "tools/solvane/job_plan.h"
#include "tools/solvane/job_report.h"
#include "tools/solvane/job_run.h"
#include "tools/solvane/job_stop.h"
#include "tools/solvane/stored_frames.h"

namespace solvane {
namespace {

int refuse(std::ostream& err, const std::string& refusal) {
  err << "solvane: " << refusal << "\n";
  return kJobRefused;
}

// Until the folder is held, lines of this job are appended to the shared
// log: a job that is refused changes nothing in the folder, and wipes no
// other job's log.
void log_to_the_shared_log() {
  try {
    vlx::set_log_file(vlx::log_file_path(), true);
  } catch (const std::exception&) {
    // without a shared log folder the lines before the run are dropped
  }
}

// A resume of a complete run: the read-back, and the pictures a stopped or
// killed job did not make, in the folder held against other jobs.
int finish_complete_run(const JobPlan& plan, JobStop& stop, JobClock::time_point job_start, std::ostream& out,
                        std::ostream& err) {
  FolderLock folder;
  std::string refusal;
  const bool pictures = plan.options.render;
  if (!hold_complete(plan, folder, pictures, refusal)) return refuse(err, refusal);
  // What the job does now that every frame is there.
  const std::string stored = "All frames are stored in " + vlx::shell_quote(plan.dir) + " (frames " +
                             frame_range_text(plan.first, plan.end) + ")";
  const size_t missing = pictures ? missing_pictures(folder, plan.first, plan.end).size() : 0;
  if (missing > 0)
    out << stored << "; reading them back and drawing the " << missing << " missing picture"
        << (missing == 1 ? "" : "s") << std::endl;
  else
    out << stored << (pictures ? " with their pictures" : "") << "; reading them back" << std::endl;
  const EndPhases end = run_end_phases(plan, folder, stop, pictures, true, out, err);
  return report_complete_run(plan, end, stop, job_start, out);
}

}  // namespace

int run_job(const JobOptions& options, std::ostream& out, std::ostream& err) {
  const JobClock::time_point job_start = JobClock::now();
  if (options.threads > 0) vlx::set_parallel_max_threads(options.threads);
  log_to_the_shared_log();
  std::mutex out_mutex;
  JobStop stop(out, out_mutex);
  // A Ctrl-C stops the job from its start on: the plan's check of the
  // stored frames too, which changes nothing.
  stop.prepare(options, normalized_dir(options.cache), false);
  stop.listen();
  stop.enter(JobPhase::kPlan);

  FolderLock source, target;
  JobPlan plan;
  std::string refusal;
  if (!plan_job(options, source, out, err, plan, refusal, stop.poll())) {
    if (!stop.stopped()) return refuse(err, refusal);
    StopSummary summary;
    summary.phase = JobPhase::kPlan;
    out << stopped_text(summary, options, normalized_dir(options.cache));
    return kJobStopped;
  }
  stop.prepare(plan.options, plan.dir, true);
  if (plan.complete()) return finish_complete_run(plan, stop, job_start, out, err);

  if (!hold_target(plan, target, refusal)) return refuse(err, refusal);
  std::string failure;
  if (!prepare_target(plan, target, failure)) {
    err << "solvane: " << failure << "\n";
    return kJobFailed;
  }

  const RunResult run = run_frames(plan, target, source, stop, job_start, out, err, out_mutex);
  if (run.replaced || run.stored_text.empty()) return kJobFailed;  // moved away, or it did not start

  // The run's grids go back before the frames are decoded beside them.
  vlx::purge_field_pools();
  EndPhases end;
  if (!stop.stopped()) end = run_end_phases(plan, target, stop, plan.options.render && !run.failed, false, out, err);
  return report_job(plan, target, run, end, stop, job_start, out, err);
}

}  // namespace solvane
