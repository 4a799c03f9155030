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

}  // namespace

EndEstimate::EndEstimate(int threads) : threads_(std::max(1, threads)) {}

bool EndEstimate::sample(const std::string& frame_path, bool picture) {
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
  std::lock_guard<std::mutex> lock(mutex_);
  sampled_ = true;
  read_seconds_ = read;
  if (pictured > 0.0) picture_seconds_ = pictured;
  return true;
}

bool EndEstimate::sampled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sampled_;
}

double EndEstimate::seconds(int frames, int pictures) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const double work = read_seconds_ * double(std::max(0, frames)) + picture_seconds_ * double(std::max(0, pictures));
  return work / double(threads_);
}

}  // namespace solvane
