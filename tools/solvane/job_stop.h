#pragma once
// The stop of a job, asked by Ctrl-C and answered in one place. Every
// phase (the run, the read-back, the pictures) polls asked() between its
// frames; the first poll that finds the Ctrl-C prints the notice once and
// records the phase the stop came in, and from then on every poll answers
// true. What a stopped job says at its end is stopped_text().
#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "tools/solvane/job.h"

namespace solvane {

enum class JobPhase { kSimulation, kReadBack, kPictures };

class JobStop {
 public:
  // The notice goes to `out`, under `out_mutex` (the lines of every thread
  // of the job go through it).
  JobStop(std::ostream& out, std::mutex& out_mutex) : out_(out), out_mutex_(out_mutex) {}
  JobStop(const JobStop&) = delete;
  JobStop& operator=(const JobStop&) = delete;

  // From now on a Ctrl-C asks the job to stop (a second one ends it).
  void listen();
  void enter(JobPhase phase) { phase_ = phase; }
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
  std::atomic<JobPhase> phase_{JobPhase::kSimulation};
  std::atomic<JobPhase> stopped_in_{JobPhase::kSimulation};
  std::atomic<bool> stopped_{false};
};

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

// The command that goes on with a stopped run, as a shell reads it: the
// program by its real path, the cache folder made absolute against the
// folder the job runs in, and every word quoted (vlx::shell_quote), so that
// it runs as shown from any folder, nothing in a folder name is expanded
// or run, and a terminal shows it as it runs.
std::string resume_command(const JobOptions& options, const std::string& dir);

}  // namespace solvane
