#include "tools/solvane/job_stop.h"

#include "Core/util/string_util.h"
#include "tools/solvane/interrupt.h"

namespace solvane {
namespace {

constexpr const char* kStopping = "Stopping after the frame in progress (Ctrl-C again ends at once)";

}  // namespace

void JobStop::listen() { catch_first_interrupt(); }

const std::atomic<bool>* JobStop::cut_flag() const { return &interrupt_flag(); }

bool JobStop::asked() {
  if (!stopped_.load() && interrupt_requested() && !stopped_.exchange(true)) {
    stopped_in_ = phase_.load();
    std::lock_guard<std::mutex> lock(out_mutex_);
    out_ << kStopping << std::endl;
  }
  return stopped_.load();
}

std::string stopped_text(const StopSummary& stop, const JobOptions& options, const std::string& dir) {
  std::string text;
  switch (stop.phase) {
    case JobPhase::kSimulation:
      text = "Stopped after frame " + std::to_string(stop.stored_to);
      break;
    case JobPhase::kReadBack:
      text = "Stopped during the read-back (" + stop.stored_text + " stored)";
      break;
    case JobPhase::kPictures:
      text = "Stopped during the pictures (" + stop.stored_text + " stored)";
      break;
  }
  if (options.upres > 0) return text + "; an up-resolution does not resume: run it again for all frames\n";
  if (stop.state_stored && stop.phase == JobPhase::kSimulation) text += "; the resume state is stored";
  return text + ". To go on:\n  " + resume_command(options, dir) + "\n";
}

std::string resume_command(const JobOptions& o, const std::string& dir) {
  // A relative folder that begins with '-' would read as an option.
  const std::string folder = !dir.empty() && dir[0] == '-' ? "./" + dir : dir;
  std::string cmd = vlx::shell_quote(o.program) + " --cache " + vlx::shell_quote(folder) + " --frames " +
                    std::to_string(o.frames);
  if (o.threads > 0) cmd += " --threads " + std::to_string(o.threads);
  if (!o.render) cmd += " --no-render";
  return cmd + " --resume";
}

}  // namespace solvane
