#include "tools/solvane/end_estimate.h"

#include <time.h>

#include <algorithm>
#include <exception>

#include "Core/util/parallel.h"
#include "tools/render/render_scene.h"
#include "tools/solvane/stored_frames.h"

namespace solvane {
namespace {

// The sample's picture has a quarter of the width and of the height.
constexpr int kSampleShrink = 4;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The calling thread's loops run serially while it lives, so that its
// processor time is all of the work.
struct SerialLoops {
  int before = vlx::parallel_max_threads();
  SerialLoops() { vlx::set_parallel_max_threads(1); }
  ~SerialLoops() { vlx::set_parallel_max_threads(before); }
};

// The cost at `frame` by the recorded points: on the line through the two
// around it, beyond the last along the growth of the last two (never
// falling), before the first the first.
double cost_at(const std::vector<std::pair<int, double>>& points, int frame) {
  if (points.empty()) return 0.0;
  if (frame <= points.front().first) return points.front().second;
  size_t b = 1;
  while (b + 1 < points.size() && points[b].first < frame) ++b;
  if (b >= points.size()) return points.back().second;
  const auto& [f0, c0] = points[b - 1];
  const auto& [f1, c1] = points[b];
  const double slope = (c1 - c0) / double(f1 - f0);
  if (frame > f1 && slope < 0.0) return c1;
  return c0 + slope * double(frame - f0);
}

// Keeps the points by frame, a frame's newer point replacing its older one.
void put_point(std::vector<std::pair<int, double>>& points, int frame, double cost) {
  auto it = std::lower_bound(points.begin(), points.end(), frame,
                             [](const std::pair<int, double>& p, int f) { return p.first < f; });
  if (it != points.end() && it->first == frame)
    it->second = cost;
  else
    points.insert(it, {frame, cost});
}

}  // namespace

EndEstimate::EndEstimate(int threads) : threads_(std::max(1, threads)) {}

bool EndEstimate::sample(int frame, const std::string& frame_path, bool picture) {
  SerialLoops serial;
  const double t0 = thread_seconds();
  std::string problem;
  if (!frame_is_whole(frame_path, problem)) return false;
  const double read = thread_seconds() - t0;
  double pictured = 0.0;
  if (picture) {
    try {
      vlx::SceneSettings settings;
      const int width = settings.width, height = settings.height;
      settings.width = std::max(1, width / kSampleShrink);
      settings.height = std::max(1, height / kSampleShrink);
      const double t1 = thread_seconds();
      vlx::RenderScene scene(frame_path, settings);
      scene.illuminate();
      const double t2 = thread_seconds();
      scene.render();
      const double rays = (thread_seconds() - t2) * double(width) * double(height) /
                          (double(settings.width) * double(settings.height));
      pictured = t2 - t1 + rays;
    } catch (const std::exception&) {
      // a frame without density has no picture
    }
  }
  record(frame, read, pictured);
  return true;
}

void EndEstimate::record(int frame, double read_seconds, double picture_seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  put_point(read_, frame, std::max(0.0, read_seconds));
  if (picture_seconds > 0.0) put_point(picture_, frame, picture_seconds);
}

bool EndEstimate::sampled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !read_.empty();
}

double EndEstimate::seconds(int first, int last, const std::vector<int>& pictures) const {
  std::lock_guard<std::mutex> lock(mutex_);
  double work = 0.0;
  for (int f = first; f <= last; ++f) work += cost_at(read_, f);
  for (const int f : pictures) work += cost_at(picture_, f);
  return work / double(threads_);
}

}  // namespace solvane
