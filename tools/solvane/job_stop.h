#pragma once
// The stop of a job, asked by Ctrl-C and answered in one place. Every
// phase (the plan, the run, the read-back, the pictures) polls asked()
// between its frames; the first poll that finds the Ctrl-C prints the
// notice of the phase once (what the stop waits for) and records the
// phase the stop came in, and from then on every poll answers true. What
// a stopped job says at its end is stopped_text(); what a second Ctrl-C
// leaves on its way out is made ready for each phase as the job enters it.
#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "tools/solvane/job.h"

namespace solvane {

enum class JobPhase { kPlan, kSimulation, kReadBack, kPictures };

class JobStop {
 public:
  // The notice goes to `out`, under `out_mutex` (the lines of every thread
  // of the job go through it).
  JobStop(std::ostream& out, std::mutex& out_mutex) : out_(out), out_mutex_(out_mutex) {}
  JobStop(const JobStop&) = delete;
  JobStop& operator=(const JobStop&) = delete;

  // From now on a Ctrl-C asks the job to stop (a second one ends it). Once
  // for the job: a Ctrl-C that came before a later call still counts.
  void listen();
  // The job of `options` on the folder `dir` (the options as settled by the
  // plan once it is done): what the line of a second Ctrl-C names.
  void prepare(const JobOptions& options, const std::string& dir, bool settled);
  // The job enters `phase`: its notice and the line of a second Ctrl-C
  // follow it.
  void enter(JobPhase phase);
  // Whether a stop was asked (any thread).
  bool asked();
  // The poll as a function, for the phases that take one.
  std::function<bool()> poll() {
    return [this] { return asked(); };
  }
  // The flag a Ctrl-C raises, for work that watches it while it runs (the
  // rays of a picture): such work is cut short at once, and asked() then
  // answers true.
  const std::atomic<bool>* cut_flag() const;
  bool stopped() const { return stopped_.load(); }
  JobPhase stopped_in() const { return stopped_in_.load(); }

 private:
  std::ostream& out_;
  std::mutex& out_mutex_;
  std::atomic<JobPhase> phase_{JobPhase::kPlan};
  std::atomic<JobPhase> stopped_in_{JobPhase::kPlan};
  std::atomic<bool> stopped_{false};
  JobOptions options_;
  std::string dir_;
  bool settled_ = false;
};

// What a stop notice says in each phase: what the job finishes before it
// stops, and what it gives up.
std::string stopping_text(JobPhase phase);

// Where a job stopped and what it keeps.
struct StopSummary {
  JobPhase phase = JobPhase::kSimulation;
  std::string stored_text;   // "frames 0 to 12"
  int stored_to = -1;        // the newest frame reported
  bool state_stored = false;  // the resume state is in the folder
};

// What a stop says: where it stopped and, but for an up-resolution (which
// does not resume), the command that goes on ("To go on:" and the command
// on the next line).
std::string stopped_text(const StopSummary& stop, const JobOptions& options, const std::string& dir);

// What a second Ctrl-C in `phase` leaves on its way out: the job ended at
// once, what it keeps, and the command that goes on from the stored frames
// (or, for an up-resolution, that it is run again).
std::string last_words(JobPhase phase, const JobOptions& options, const std::string& dir, bool settled);

// The command that goes on with a stopped run, as a shell reads it: the
// program by its real path, the cache folder made absolute against the
// folder the job runs in with "." and ".." taken away by name (never
// through a link, so that the command still names the folder when the
// folder above it is moved), and every word quoted (vlx::shell_quote), so
// that it runs as shown from any folder, nothing in a folder name is
// expanded or run, and a terminal shows it as it runs. `--frames` is named
// for settled options, and for unsettled ones only when it was given.
std::string resume_command(const JobOptions& options, const std::string& dir, bool settled = true);

// `dir` made absolute against the folder the job runs in ($PWD when it
// leads to that folder), with "." and ".." elements taken away by name.
std::string absolute_folder(const std::string& dir);

}  // namespace solvane
