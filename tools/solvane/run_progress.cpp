#include "tools/solvane/run_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace solvane {
namespace {

// Frames over which the cost of a substep and the substep trend are taken.
constexpr size_t kWindow = 8;

}  // namespace

std::string clock_text(double seconds) {
  const long s = std::isfinite(seconds) && seconds > 0.0 ? std::lround(seconds) : 0;
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

RunProgress::RunProgress(int first, int last, int max_substeps)
    : first_(first), last_(last), max_substeps_(std::max(1, max_substeps)) {}

void RunProgress::frame_done(int frame, int substeps, double seconds, double cfl_demand) {
  const int n = std::max(1, substeps);
  const double demand = std::isfinite(cfl_demand) && cfl_demand > 0.0 ? cfl_demand : double(n);
  done_.push_back(Done{frame, n, std::max(0.0, seconds), demand});
}

double RunProgress::seconds_left() const {
  if (done_.empty()) return 0.0;
  const int newest = done_.back().frame;
  const int remaining = last_ - std::max(newest, first_);
  if (remaining <= 0) return 0.0;
  const size_t n = std::min(kWindow, done_.size());
  const Done* recent = done_.data() + (done_.size() - n);
  double seconds = 0.0, substeps = 0.0;
  for (size_t i = 0; i < n; ++i) {
    seconds += recent[i].seconds;
    substeps += recent[i].substeps;
  }
  const double per_substep = seconds / substeps;
  // The level of the demand now (the mean of the last three frames) and its
  // growth per frame over the window, never falling; a frame takes the
  // demand rounded up, between 1 and the most substeps.
  const size_t m = std::min<size_t>(3, n);
  double level = 0.0;
  for (size_t i = n - m; i < n; ++i) level += recent[i].demand;
  level /= double(m);
  const double span = double(recent[n - 1].frame - recent[0].frame);
  const double growth = span > 0.0 ? std::max(0.0, (recent[n - 1].demand - recent[0].demand) / span) : 0.0;
  double left = 0.0;
  for (int k = 1; k <= remaining; ++k) {
    const double wanted = std::ceil(level + growth * (double(k) + 0.5 * double(m - 1)) - 1e-9);
    left += std::clamp(wanted, 1.0, double(max_substeps_)) * per_substep;
  }
  return left;
}

std::string RunProgress::line(int frame, double elapsed_seconds) const {
  int substeps = 0;
  double seconds = 0.0;
  for (auto it = done_.rbegin(); it != done_.rend(); ++it)
    if (it->frame == frame) {
      substeps = it->substeps;
      seconds = it->seconds;
      break;
    }
  char head[96];
  std::snprintf(head, sizeof head, "frame %d/%d: %d substep%s in %.2f s; ", frame, last_, substeps,
                substeps == 1 ? "" : "s", seconds);
  std::string text = head + clock_text(elapsed_seconds) + " elapsed";
  const double after = std::max(0.0, after_run_);
  if (frame < last_) {
    text += ", about " + clock_text(seconds_left() + after) + " left";
  } else if (after > 0.0) {
    text += ", about " + clock_text(after) + " left";
  }
  return text;
}

}  // namespace solvane
