// Where a resumed job goes on: after the newest whole frame of the
// unbroken run of frames, from the resume state when it stands there; and
// the run's stored length.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/string_util.h"
#include "tools/solvane/job.h"
#include "tools/solvane/stored_frames.h"

namespace fs = boost::filesystem;

namespace solvane {
namespace {

// "frames=100000\n" and a little room for spaces and a second line: what a
// run-length file holds. A larger one is no run length.
constexpr size_t kRunLengthBytes = 64;

// The text of the run-length file of a folder: at most kRunLengthBytes + 1
// bytes of a regular file, opened without following a link and without
// waiting (a pipe or a device there is no run length and is not read).
// False when there is nothing to read; `missing` tells a file that is not
// there from one that does not read.
bool run_length_bytes(int folder, std::string& text, bool& missing) {
  missing = false;
  const int fd =
      ::openat(folder, kRunLengthFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int open_error = errno;
  if (fd < 0) {
    missing = open_error == ENOENT;
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kRunLengthBytes;
  char buffer[kRunLengthBytes + 1];
  size_t got = 0;
  while (ok && got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    got += size_t(n);
  }
  ::close(fd);
  if (!ok || got > kRunLengthBytes) return false;
  text.assign(buffer, got);
  return true;
}

}  // namespace

std::string normalized_dir(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d.empty() ? std::string(".") : d;
}

StoredRunLength read_run_length(int folder) {
  StoredRunLength length;
  std::string text;
  bool missing = false;
  if (!run_length_bytes(folder, text, missing)) {
    length.state = missing ? StoredRunLength::kNone : StoredRunLength::kDamaged;
    return length;
  }
  length.state = StoredRunLength::kDamaged;
  const auto values = vlx::parse_key_value_lines(text);
  const auto frames = values.find("frames");
  if (frames == values.end()) return length;
  const std::string& v = frames->second;
  if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos) return length;
  const int n = std::stoi(v);
  if (n < kMinFrames || n > kMaxFrames) return length;
  length.state = StoredRunLength::kRead;
  length.frames = n;
  return length;
}

std::string run_length_text(int frames) { return "frames=" + std::to_string(frames) + "\n"; }

ResumePlan plan_resume(const std::string& cache_dir, int first, int end) {
  int error = 0;
  const std::shared_ptr<const vlx::HeldFolder> folder = vlx::HeldFolder::open(cache_dir, error);
  if (!folder) return ResumePlan();
  return plan_resume(folder, held_frame_names(*folder), first, end);
}

ResumePlan plan_resume(const std::shared_ptr<const vlx::HeldFolder>& folder, const std::map<int, std::string>& files,
                       int first, int end, const std::function<bool()>& stop) {
  ResumePlan plan;
  auto stopped = [&stop] { return stop && stop(); };
  auto pass_over = [&plan](int frame, const std::string& why) {
    plan.damaged = "frame " + std::to_string(frame) + " (" + why + ")" + (plan.damaged.empty() ? "" : ", " + plan.damaged);
  };
  // Only an unbroken run of readable frames counts: a run resumed after a
  // gap would leave the gap for ever. A frame there that does not read
  // ends the run and is named.
  for (int f = first; f <= end; ++f) {
    const auto it = files.find(f);
    if (it == files.end() || stopped()) break;
    std::string why;
    if (!read_frame_index(folder, it->second, &why)) {
      pass_over(f, why);
      break;
    }
    plan.newest = f;
    plan.newest_name = it->second;
  }
  // The newest frame is the one a resume loads: it must decode whole.
  std::string problem;
  while (plan.newest >= first && !stopped() && !frame_is_whole(folder, plan.newest_name, problem)) {
    pass_over(plan.newest, problem);
    --plan.newest;
    plan.newest_name = plan.newest >= first ? files.at(plan.newest) : std::string();
  }
  if (plan.newest < first) {
    plan.newest = -1;
    plan.newest_name.clear();
    return plan;
  }
  plan.newest_path = folder->path_of(plan.newest_name);
  if (plan.newest >= end) {
    plan.kind = ResumePlan::kDone;
    return plan;
  }
  // The resume state is a file the run keeps in its folder: read as one,
  // never through a link (a link in its place is no state of this run).
  const auto state = stopped() ? nullptr : read_frame_index(folder, vlx::kLastStateFileName);
  // A state beyond the newest frame (frames lost after it was written, or
  // removed since) would leave a gap: the newest frame is the state then.
  plan.kind = state && state->scene_frame.frame == plan.newest &&
                      frame_is_whole(folder, vlx::kLastStateFileName, problem)
                  ? ResumePlan::kContinue
                  : ResumePlan::kFromFrame;
  return plan;
}

}  // namespace solvane
