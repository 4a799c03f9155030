#include "tools/solvane/run_progress.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace solvane {
namespace {

// Frames over which the cost of a substep and its growth are taken.
constexpr size_t kCostWindow = 12;
// Fewest frames from which the growth of that cost is taken.
constexpr size_t kCostTrendFrames = 4;
// Frames over which the trend of the substeps is taken.
constexpr size_t kDemandWindow = 8;

// The median of the slopes between every two points (x ascending): a line's
// slope that a few frames slowed by something else do not tilt.
double median_slope(const std::vector<double>& x, const std::vector<double>& y) {
  std::vector<double> slopes;
  for (size_t i = 0; i < x.size(); ++i)
    for (size_t j = i + 1; j < x.size(); ++j)
      if (x[j] > x[i]) slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
  if (slopes.empty()) return 0.0;
  const auto mid = slopes.begin() + std::ptrdiff_t(slopes.size() / 2);
  std::nth_element(slopes.begin(), mid, slopes.end());
  if (slopes.size() % 2 == 1) return *mid;
  return 0.5 * (*mid + *std::max_element(slopes.begin(), mid));
}

// The middle value, the lower of the two middle ones for an even count: a
// frame is made slower by one-off work far more often than faster.
double lower_median(std::vector<double> v) {
  const auto mid = v.begin() + std::ptrdiff_t((v.size() - 1) / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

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
  const double demand = std::isfinite(cfl_demand) && cfl_demand > 0.0 ? cfl_demand : 0.0;
  done_.push_back(Done{frame, n, std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0, demand});
}

double RunProgress::seconds_left() const {
  if (done_.empty()) return 0.0;
  const int newest = done_.back().frame;
  const int remaining = last_ - std::max(newest, first_);
  if (remaining <= 0) return 0.0;

  // The cost of a substep grows as the plume spreads through the grid: a
  // line through the costs of the recent frames (its slope never falling),
  // its growth counted once enough frames show it and carried on to the
  // last frame (too high, rather than too low, should the growth stop). A
  // frame that starts from rest (its demand unknown: no velocity yet) moves
  // nothing and costs far less than the frames after it: it counts only
  // while it is the one frame there is.
  std::vector<double> at, cost;
  for (size_t i = done_.size(); i-- > 0 && at.size() < kCostWindow;) {
    if (done_[i].demand <= 0.0 && !(at.empty() && i == 0)) continue;
    at.push_back(double(done_[i].frame - newest));
    cost.push_back(done_[i].seconds / double(done_[i].substeps));
  }
  std::reverse(at.begin(), at.end());
  std::reverse(cost.begin(), cost.end());
  const size_t n = at.size();
  const double growth = n >= kCostTrendFrames ? std::max(0.0, median_slope(at, cost)) : 0.0;
  std::vector<double> level_at_newest;
  for (size_t i = 0; i < n; ++i) level_at_newest.push_back(cost[i] - growth * at[i]);
  const double per_substep = lower_median(level_at_newest);

  // The substeps follow the CFL demand: its level now (the mean of the last
  // three frames that know it) and its growth per frame over the window,
  // never falling; a frame takes the demand rounded up, between 1 and the
  // most substeps. Until two frames know the demand (a run from rest knows
  // none in its first frame) there is no trend, and each frame is taken at
  // the most substeps.
  std::vector<const Done*> known;
  for (size_t i = done_.size() - std::min(kDemandWindow, done_.size()); i < done_.size(); ++i)
    if (done_[i].demand > 0.0) known.push_back(&done_[i]);
  const size_t m = std::min<size_t>(3, known.size());
  double level = 0.0, level_frame = 0.0, demand_growth = 0.0;
  for (size_t i = known.size() - m; i < known.size(); ++i) {
    level += known[i]->demand / double(m);
    level_frame += double(known[i]->frame) / double(m);
  }
  const bool trend = known.size() >= 2 && known.back()->frame > known.front()->frame;
  if (trend)
    demand_growth = std::max(0.0, (known.back()->demand - known.front()->demand) /
                                      double(known.back()->frame - known.front()->frame));

  double left = 0.0;
  for (int k = 1; k <= remaining; ++k) {
    double substeps = double(max_substeps_);
    if (trend) {
      const double wanted = std::ceil(level + demand_growth * (double(newest + k) - level_frame) - 1e-9);
      substeps = std::clamp(wanted, 1.0, double(max_substeps_));
    }
    left += substeps * (per_substep + growth * double(k));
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
