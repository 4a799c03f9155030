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

constexpr const char* kAgain = " (Ctrl-C again ends at once)";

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

// An absolute path with its empty, "." and ".." elements taken away by
// name: ".." drops the element before it (at the root, nothing).
std::string without_dot_elements(const std::string& path) {
  std::vector<std::string> kept;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string element = path.substr(at, end - at);
    if (element == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& e : kept) out += "/" + e;
  return out.empty() ? std::string("/") : out;
}

// Whether two paths name the same folder now (both there).
bool same_folder(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string absolute_folder(const std::string& dir) {
  if (dir.empty()) return dir;
  // By name: the shell's name of the working folder, then the system's;
  // a link that a ".." of the name climbs out of makes the name lead
  // elsewhere, and the folder's real path is named then.
  std::vector<std::string> tries;
  if (dir[0] == '/') {
    tries.push_back(without_dot_elements(dir));
  } else {
    const std::string here = working_folder();
    if (here.empty()) return dir;
    tries.push_back(without_dot_elements(here + "/" + dir));
    std::vector<char> buffer(PATH_MAX + 1);
    if (::getcwd(buffer.data(), buffer.size())) tries.push_back(without_dot_elements(buffer.data() + ("/" + dir)));
  }
  for (const std::string& t : tries)
    if (same_folder(t, dir)) return t;
  if (char* real = ::realpath(dir.c_str(), nullptr)) {
    const std::string resolved = real;
    std::free(real);
    return resolved;
  }
  return tries.front();
}

void JobStop::listen() { catch_first_interrupt(); }

void JobStop::prepare(const JobOptions& options, const std::string& dir, bool settled) {
  options_ = options;
  dir_ = dir;
  settled_ = settled;
  set_last_words(last_words(phase_.load(), options_, dir_, settled_));
}

void JobStop::enter(JobPhase phase) {
  phase_ = phase;
  set_last_words(last_words(phase, options_, dir_, settled_));
}

const std::atomic<bool>* JobStop::cut_flag() const { return &interrupt_flag(); }

bool JobStop::asked() {
  if (!stopped_.load() && interrupt_requested() && !stopped_.exchange(true)) {
    stopped_in_ = phase_.load();
    std::lock_guard<std::mutex> lock(out_mutex_);
    out_ << stopping_text(stopped_in_.load()) << std::endl;
  }
  return stopped_.load();
}

std::string stopping_text(JobPhase phase) {
  switch (phase) {
    case JobPhase::kPlan:
      return std::string("Stopping the check of the stored frames; nothing is changed") + kAgain;
    case JobPhase::kSimulation:
      return std::string("Stopping after the frame in progress") + kAgain;
    case JobPhase::kReadBack:
      return std::string("Stopping the read-back after the frame in progress") + kAgain;
    case JobPhase::kPictures:
      return std::string("Stopping: the picture in progress is given up, those written are kept") + kAgain;
  }
  return std::string();
}

std::string stopped_text(const StopSummary& stop, const JobOptions& options, const std::string& dir) {
  std::string text;
  switch (stop.phase) {
    case JobPhase::kPlan:
      text = "Stopped while the stored frames were checked; nothing was changed";
      break;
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
  return text + ". To go on:\n  " + resume_command(options, dir, stop.phase != JobPhase::kPlan) + "\n";
}

std::string last_words(JobPhase phase, const JobOptions& options, const std::string& dir, bool settled) {
  std::string text = "solvane: ended at once by a second Ctrl-C";
  switch (phase) {
    case JobPhase::kPlan:
      text += " while the stored frames were checked: nothing was changed";
      break;
    case JobPhase::kSimulation:
      text += ": the frames on disk are kept, the frame in progress is not";
      break;
    case JobPhase::kReadBack:
      text += " during the read-back: every stored frame is kept";
      break;
    case JobPhase::kPictures:
      text += " during the pictures: every stored frame and the pictures written are kept, the picture in progress "
              "is not";
      break;
  }
  if (options.upres > 0) return text + "; an up-resolution does not resume: run it again for all frames";
  return text + ". To go on from the stored frames:\n  " + resume_command(options, dir, settled);
}

std::string resume_command(const JobOptions& o, const std::string& dir, bool settled) {
  // Absolute, so that the command runs from any folder; a folder still
  // relative (the working folder unknown) that begins with '-' would read
  // as an option.
  const std::string absolute = absolute_folder(dir);
  const std::string folder = !absolute.empty() && absolute[0] == '-' ? "./" + absolute : absolute;
  std::string cmd = vlx::shell_quote(o.program) + " --cache " + vlx::shell_quote(folder);
  if (settled || o.frames_given) cmd += " --frames " + std::to_string(o.frames);
  if (o.threads > 0) cmd += " --threads " + std::to_string(o.threads);
  if (!o.render) cmd += " --no-render";
  return cmd + " --resume";
}

}  // namespace solvane
