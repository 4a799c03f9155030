/*
 * Closes a job: reads the stored frames back, renders pictures when wanted, prints a summary and
 * turns the outcome into the job's result code. The two end phases fill an EndPhases, which both
 * reports then read. One report also weighs the simulation's RunResult; the other has no
 * simulation to account for. The JobStop is shared throughout: each phase is entered on it before
 * its work starts, and the reports ask it whether and in which phase the job stopped.
 */
#include "tools/solvane/job_report.h"

#include <boost/filesystem.hpp>

#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/string_util.h"
#include "tools/solvane/job_folders.h"
#include "tools/solvane/run_progress.h"
#include "tools/solvane/stored_frames.h"

namespace fs = boost::filesystem;

namespace solvane {
namespace {

// Bytes of the files in a folder and its subfolders (links not followed).
uint64_t folder_bytes(const std::string& dir) {
  uint64_t total = 0;
  boost::system::error_code ec;
  // An error while walking ends the loop, so the total is then what was counted up to that point;
  // a single file whose size cannot be read is only left out.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    boost::system::error_code size_ec;
    if (fs::is_regular_file(it->symlink_status(size_ec))) {
      const auto n = fs::file_size(it->path(), size_ec);
      if (!size_ec) total += uint64_t(n);
    }
  }
  return total;
}

}  // namespace

EndPhases run_end_phases(const JobPlan& plan, const FolderLock& folder, JobStop& stop, bool pictures,
                         bool only_missing, std::ostream& out, std::ostream& err) {
  EndPhases r;
  r.ran = true;
  stop.enter(JobPhase::kReadBack);
  const JobClock::time_point read_start = JobClock::now();
  r.read = report_cache(folder, plan.target, plan.first, plan.last, out, err, stop.poll());
  r.read_seconds = seconds_since(read_start);
  // A stop asked for during the read-back skips the pictures altogether, leaving their time and
  // pictures_made as EndPhases starts them.
  if (pictures && !stop.asked()) {
    stop.enter(JobPhase::kPictures);
    const JobClock::time_point pictures_start = JobClock::now();
    r.rendered =
        render_cache_frames(folder, plan.target, plan.first, plan.last, out, err, only_missing, stop.poll(),
                            stop.cut_flag());
    r.picture_seconds = seconds_since(pictures_start);
    r.pictures_made = !stop.stopped();
  }
  return r;
}

int report_job(const JobPlan& plan, const FolderLock& folder, const RunResult& run, const EndPhases& end,
               const JobStop& stop, JobClock::time_point job_start, std::ostream& out, std::ostream& err) {
  const std::string log_path = log_path_of(plan);
  // A failure outranks a stop: with both set, stopped and done are false, the heading reads "Ended
  // after" and the result is kJobFailed.
  const bool stopped = stop.stopped() && !run.failed;
  const bool done = !stopped && !run.failed && end.read.complete && end.rendered;
  // A job that a stop or a failure ended is not done.
  out << (stopped ? "Stopped after " : done ? "Done in " : "Ended after ") << clock_text(seconds_since(job_start))
      << " (simulation " << clock_text(run.seconds);
  if (end.ran) out << ", read-back " << clock_text(end.read_seconds);
  if (end.picture_seconds > 0.0) out << ", pictures " << clock_text(end.picture_seconds);
  out << ")\n";
  out << "Cache " << vlx::shell_quote(plan.target) << ": " << vlx::format_byte_size(folder_bytes(plan.target), "B", 1)
      << " on disk; log " << vlx::shell_quote(log_path);
  // Depends on the picture phase having run unstopped, not on its result, so the folder is named
  // even when rendered is false.
  if (end.pictures_made) out << "; pictures in " << vlx::shell_quote((fs::path(plan.target) / kPictureFolder).string());
  out << "\n";
  if (stopped) {
    const StopSummary summary{stop.stopped_in(), run.stored_text, run.stored_to, folder.holds(vlx::kLastStateFileName)};
    out << stopped_text(summary, plan.options, plan.dir);
    return kJobStopped;
  }
  if (run.failed) {
    err << "solvane: " << run.stored_text << " kept in " << vlx::shell_quote(plan.target) << "; the log is " << vlx::shell_quote(log_path)
        << "\n";
    return kJobFailed;
  }
  // A simulation that went well still gives kJobFailed when the read-back was incomplete or
  // rendered is false.
  return done ? kJobDone : kJobFailed;
}

int report_complete_run(const JobPlan& plan, const EndPhases& end, const JobStop& stop,
                        JobClock::time_point job_start, std::ostream& out) {
  const bool done = !stop.stopped() && end.read.complete && end.rendered;
  out << (stop.stopped() ? "Stopped after " : done ? "Done in " : "Ended after ") << clock_text(seconds_since(job_start))
      << "\n";
  if (stop.stopped()) {
    // The last field is a plain false here, where report_job looks for the resume state file in
    // the held folder.
    const StopSummary summary{stop.stopped_in(), "frames " + frame_range_text(plan.first, plan.end), plan.end, false};
    out << stopped_text(summary, plan.options, plan.dir);
    return kJobStopped;
  }
  return done ? kJobDone : kJobFailed;
}

}  // namespace solvane
