#include "tools/solvane/job_stop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "Core/util/string_util.h"
#include "tools/solvane/interrupt.h"

namespace solvane {
namespace {

constexpr const char* kStopping = "Stopping after the frame in progress (Ctrl-C again ends at once)";

// The folder the job runs in, as the shell names it ($PWD when it leads to
// this very folder, else the system's path of it); empty when unknown.
std::string working_folder() {
  struct stat here {}, named {};
  if (::stat(".", &here) != 0) return std::string();
  const char* pwd = std::getenv("PWD");
  if (pwd && pwd[0] == '/' && ::stat(pwd, &named) == 0 && named.st_dev == here.st_dev && named.st_ino == here.st_ino)
    return pwd;
  std::vector<char> buffer(PATH_MAX + 1);
  return ::getcwd(buffer.data(), buffer.size()) ? std::string(buffer.data()) : std::string();
}

// A relative folder made absolute against the folder the job runs in, so
// that a command naming it runs from any folder.
std::string absolute_folder(const std::string& dir) {
  if (dir.empty() || dir[0] == '/') return dir;
  const std::string here = working_folder();
  if (here.empty()) return dir;
  const std::string rest = dir == "." ? std::string() : dir.rfind("./", 0) == 0 ? dir.substr(2) : dir;
  if (rest.empty()) return here;
  return (here == "/" ? here : here + "/") + rest;
}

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
  // Absolute, so that the command runs from any folder; a folder still
  // relative (the working folder unknown) that begins with '-' would read
  // as an option.
  const std::string absolute = absolute_folder(dir);
  const std::string folder = !absolute.empty() && absolute[0] == '-' ? "./" + absolute : absolute;
  std::string cmd = vlx::shell_quote(o.program) + " --cache " + vlx::shell_quote(folder) + " --frames " +
                    std::to_string(o.frames);
  if (o.threads > 0) cmd += " --threads " + std::to_string(o.threads);
  if (!o.render) cmd += " --no-render";
  return cmd + " --resume";
}

}  // namespace solvane
