#include "tools/solvane/end_estimate.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

#include "Core/rendering/renderer.h"
#include "Core/util/parallel.h"
#include "tools/render/render_scene.h"
#include "tools/solvane/stored_frames.h"

namespace solvane {
namespace {

// A picture's sample has a third of its width and of its height.
constexpr int kSampleShrink = 3;

// The least parallel speed taken: a twentieth of a core.
constexpr double kLeastSpeed = 0.05;

// The growth of a density box is taken over at least this many frames
// (the boxes move by whole voxels).
constexpr int kGrowthFrames = 4;

// What the model knows before a sample: a frame's read-back, in serial
// seconds by the grid's side n, and the picture of a plume grown to fill
// the pictures' camera, by n and the picture's pixels: fitted to the job's
// pictures on one thread of the build machine at 640 x 480, which cost
// about 2.1 s at 16^3, 2.3 s at 32^3, 2.5 s at 48^3 and 3 s at 96^3 (the
// rays skip the empty space and step by the voxel, so a finer grid costs
// them little more; the light's grid, a shadow march per voxel, grows with
// the grid). Of it the scene's set-up (reading and decoding the frame)
// runs on one thread, about 0.2 s at 96^3; the light and the rays run on
// the parallel loops. Writing the picture (the PNG's compression) runs on
// one thread too, about 0.05 s at 640 x 480.
constexpr double kPriorReadPerVoxel = 2e-7;
constexpr double kPriorPixels = 640.0 * 480.0;
constexpr double kPriorPicture = 2.0;
constexpr double kPriorPictureGrid = 5e-3;
constexpr double kPriorGridPower = 1.16;
constexpr double kPriorSetUpPerVoxel = 2.3e-7;
constexpr double kPictureWrite = 0.05;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The calling thread's loops run serially while it lives, so that its
// processor time is all of the work.
struct SerialLoops {
  int before = vlx::parallel_max_threads();
  SerialLoops() { vlx::set_parallel_max_threads(1); }
  ~SerialLoops() { vlx::set_parallel_max_threads(before); }
};

double volume_of(const vlx::AABBox3d& b) {
  if (b.empty()) return 0.0;
  double v = 1.0;
  for (int a = 0; a < 3; ++a) v *= std::max(0.0, b.max[a] - b.min[a]);
  return v;
}

// The part of a picture framed on `framed` that the box covers (the
// camera looks along -z), times the box's depth: what the rays cross.
double covered(const vlx::AABBox3d& box, const vlx::AABBox3d& framed) {
  if (box.empty() || framed.empty()) return 0.0;
  const double fx = framed.max[0] - framed.min[0], fy = framed.max[1] - framed.min[1];
  if (!(fx > 0.0 && fy > 0.0)) return 0.0;
  const double area = std::min(1.0, (box.max[0] - box.min[0]) / fx) * std::min(1.0, (box.max[1] - box.min[1]) / fy);
  return area * std::max(0.0, box.max[2] - box.min[2]);
}

// a / b, or 1 when b holds nothing to scale by.
double ratio(double a, double b) { return b > 0.0 && a > 0.0 ? a / b : 1.0; }

// The value at `frame` on the line through the points around it (before
// the first the first, beyond the last along the growth of the last two,
// never falling).
double along(const std::vector<std::pair<int, double>>& points, int frame) {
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

template <class T>
void put_by_frame(std::vector<std::pair<int, T>>& points, int frame, const T& value) {
  auto it = std::lower_bound(points.begin(), points.end(), frame,
                             [](const std::pair<int, T>& p, int f) { return p.first < f; });
  if (it != points.end() && it->first == frame)
    it->second = value;
  else
    points.insert(it, {frame, value});
}

// Work of the renderer's kind for measure_parallel_speed: reads spread
// through a table that stays in the caches, a division and an exponential
// per step, as a ray's samples take them.
double probe_work(long item, const std::vector<float>& table) {
  uint32_t at = uint32_t(item) * 2654435761u;
  double sum = 0.0;
  for (int i = 0; i < 4096; ++i) {
    at = at * 1664525u + 1013904223u;
    const size_t k = (at >> 8) % (table.size() - 8);
    const float v = table[k] + table[k + 1] + table[k + 4] + table[k + 7];
    sum += std::exp(-double(v) / (1.0 + sum * 1e-9));
  }
  return sum;
}

}  // namespace

double measure_parallel_speed() {
  const int threads = std::max(1, vlx::parallel_max_threads());
  std::vector<float> table(1 << 16);
  for (size_t i = 0; i < table.size(); ++i) table[i] = float(i % 97) * 0.01f;
  std::atomic<double> sink{0.0};
  // The processor time the loops' threads got together over the pass's
  // wall time: how many cores the loops have on this machine now, however
  // fast each core happens to run (nothing else of the job runs yet); less
  // than one on a machine whose cores other programs hold, where a serial
  // second of work takes longer than a second.
  auto pass = [&](long items) {
    const double w0 = wall_seconds(), c0 = process_seconds();
    vlx::parallel_for_dynamic(0, items, 1, [&](long b, long e) {
      double s = 0.0;
      for (long i = b; i < e; ++i) s += probe_work(i, table);
      sink.fetch_add(s, std::memory_order_relaxed);
    });
    const double wall = wall_seconds() - w0;
    return wall > 0.0 ? (process_seconds() - c0) / wall : 1.0;
  };
  pass(threads);  // the team is made before it is timed
  const double speed = 0.5 * (pass(64 * long(threads)) + pass(64 * long(threads)));
  return std::clamp(speed, kLeastSpeed, double(threads));
}

EndEstimate::EndEstimate(double speed, int last) : speed_(std::max(kLeastSpeed, speed)), last_(last) {}

void EndEstimate::set_prior(int side, int pixels) {
  std::lock_guard<std::mutex> lock(mutex_);
  const double n = double(std::max(1, side));
  const double share = double(std::max(0, pixels)) / kPriorPixels;
  prior_read_ = kPriorReadPerVoxel * n * n * n;
  prior_set_up_ = kPriorSetUpPerVoxel * n * n * n;
  prior_picture_ = std::max(prior_set_up_, share * (kPriorPicture + kPriorPictureGrid * std::pow(n, kPriorGridPower)));
  write_ = share * kPictureWrite;
}

void EndEstimate::record_read(int frame, double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  put_by_frame(read_, frame, std::max(0.0, seconds));
}

void EndEstimate::record_box(int frame, const vlx::AABBox3d& density) {
  if (density.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  put_by_frame(boxes_, frame, density);
}

void EndEstimate::record_picture(int frame, const PictureSample& sample) {
  record_box(frame, sample.density);
  std::lock_guard<std::mutex> lock(mutex_);
  put_by_frame(pictures_, frame, sample);
}

void EndEstimate::set_bounds(const vlx::AABBox3d& bounds) {
  std::lock_guard<std::mutex> lock(mutex_);
  bounds_ = bounds;
}

bool EndEstimate::knows_growth() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return knows_growth_locked();
}

bool EndEstimate::knows_growth_locked() const {
  return !boxes_.empty() && boxes_.back().first - boxes_.front().first >= kGrowthFrames;
}

vlx::AABBox3d EndEstimate::box_at(int frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return box_at_locked(frame);
}

vlx::AABBox3d EndEstimate::framed_box() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return framed_locked();
}

vlx::AABBox3d EndEstimate::framed_locked() const {
  if (!knows_growth_locked()) return bounds_ ? *bounds_ : vlx::AABBox3d();
  vlx::AABBox3d box = box_at_locked(last_);
  for (const auto& [f, b] : boxes_) box.expand(b);
  return box;
}

vlx::AABBox3d EndEstimate::box_at_locked(int frame) const {
  if (boxes_.empty()) return vlx::AABBox3d();
  const auto& [f1, b1] = boxes_.back();
  if (frame <= f1) {
    // The box of the newest frame measured at or before it.
    auto it = std::upper_bound(boxes_.begin(), boxes_.end(), frame,
                               [](int f, const std::pair<int, vlx::AABBox3d>& p) { return f < p.first; });
    return it == boxes_.begin() ? boxes_.front().second : std::prev(it)->second;
  }
  // Beyond: each side moves on outward as it moved from an earlier box, at
  // least kGrowthFrames and half the frames measured before.
  const int reach = std::max(kGrowthFrames, (f1 - boxes_.front().first) / 2);
  auto earlier = boxes_.begin();
  for (auto it = boxes_.begin(); it != boxes_.end() && it->first <= f1 - reach; ++it) earlier = it;
  vlx::AABBox3d box = b1;
  if (earlier->first < f1) {
    const auto& [f0, b0] = *earlier;
    const double ahead = double(frame - f1) / double(f1 - f0);
    for (int a = 0; a < 3; ++a) {
      box.min[a] -= std::max(0.0, b0.min[a] - b1.min[a]) * ahead;
      box.max[a] += std::max(0.0, b1.max[a] - b0.max[a]) * ahead;
    }
  }
  if (bounds_)
    for (int a = 0; a < 3; ++a) {
      box.min[a] = std::max(box.min[a], bounds_->min[a]);
      box.max[a] = std::min(box.max[a], bounds_->max[a]);
    }
  return box;
}

double EndEstimate::read_at(int frame) const { return read_.empty() ? prior_read_ : along(read_, frame); }

double EndEstimate::picture_seconds(int frame) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return picture_at(frame);
}

double EndEstimate::picture_at(int frame) const {
  const PictureWork w = work_at(frame);
  return w.one_thread + w.parallel;
}

EndEstimate::PictureWork EndEstimate::work_at(int frame) const {
  if (pictures_.empty()) return PictureWork{prior_set_up_, prior_picture_ - prior_set_up_};
  // The frame's own sample, else the newest before it (the first for a
  // frame before every sample).
  auto it = std::upper_bound(pictures_.begin(), pictures_.end(), frame,
                             [](int f, const std::pair<int, PictureSample>& p) { return f < p.first; });
  const PictureSample& s = it == pictures_.begin() ? pictures_.front().second : std::prev(it)->second;
  const vlx::AABBox3d box = box_at_locked(frame);
  const double light = ratio(volume_of(box), volume_of(s.density));
  const double rays = ratio(covered(box, framed_locked()), covered(s.density, s.framed));
  PictureWork w{s.set_up, s.light * light + s.rays * rays};
  // A frame beyond the newest sample is no cheaper than its share of a
  // grown plume's picture, the plume growing to the run's last frame: the
  // first frames' thin plume says little of its growth. Nor does it cost
  // more than the grown plume's picture (when the prior is set) or the
  // newest sample, whichever is more: a thin plume's box, scaled up to a
  // grown one's, says as little.
  if (frame <= pictures_.back().first || last_ <= 0) return w;
  const PictureSample& newest = pictures_.back().second;
  const double most = prior_picture_ > 0.0 ? std::max(prior_picture_, newest.set_up + newest.light + newest.rays)
                                           : std::numeric_limits<double>::infinity();
  const double least = std::min(most, prior_picture_ * std::clamp(double(frame) / double(last_), 0.0, 1.0));
  const double total = std::clamp(w.one_thread + w.parallel, least, most);
  w.parallel = std::max(0.0, total - w.one_thread);
  return w;
}

double EndEstimate::seconds(int first, int last, const std::vector<int>& pictures) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The read-back decodes frames on the parallel loops, one frame each.
  double read = 0.0;
  for (int f = first; f <= last; ++f) read += read_at(f);
  const double frames = double(std::max(1, last - first + 1));
  // A picture's set-up and its writing run on one thread, its light and
  // rays on the parallel loops.
  double one_thread = 0.0, parallel = 0.0;
  for (const int f : pictures) {
    const PictureWork w = work_at(f);
    one_thread += w.one_thread + write_;
    parallel += w.parallel;
  }
  return read / std::min(speed_, frames) + one_thread / std::min(1.0, speed_) + parallel / speed_;
}

EndSampler::EndSampler(EndEstimate& estimate) : estimate_(estimate) {
  thread_ = std::thread([this] { run(); });
}

EndSampler::~EndSampler() { cancel(); }

bool EndSampler::offer(int frame, const std::string& path, Kind kind) { return offer(frame, nullptr, path, kind); }

bool EndSampler::offer(int frame, std::shared_ptr<const vlx::HeldFolder> folder, const std::string& name, Kind kind) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_ || busy_) return false;
    busy_ = true;
    next_ = Task{frame, std::move(folder), name, kind};
  }
  wake_.notify_one();
  return true;
}

void EndSampler::cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    next_.reset();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void EndSampler::run() {
  SerialLoops serial;
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return cancelled_ || next_.has_value(); });
      if (cancelled_) return;
      task = *next_;
      next_.reset();
    }
    try {
      sample(task);
    } catch (const std::exception&) {
      // no sample: the estimate keeps what it has
    }
    busy_ = false;
  }
}

std::shared_ptr<vlx::SimulationCacheFrame> EndSampler::Task::file(uint32_t codec) const {
  int error = 0;
  std::shared_ptr<vlx::SimulationCacheFrame> frame = folder ? vlx::SimulationCacheFrame::open_once(folder, name, codec, error)
                                                            : vlx::SimulationCacheFrame::open_once(name, codec, error);
  if (!frame) throw std::runtime_error("the frame file does not open");
  return frame;
}

void EndSampler::sample(const Task& task) {
  if (task.kind == kBox) {
    const auto frame = task.folder ? read_frame_index(task.folder, task.name) : read_frame_index(task.name);
    if (frame) estimate_.record_box(task.frame, vlx::density_box(*frame));
    return;
  }
  const double t0 = thread_seconds();
  std::string problem;
  if (task.folder ? !frame_is_whole(task.folder, task.name, problem) : !frame_is_whole(task.name, problem)) return;
  if (cancelled_) return;
  estimate_.record_read(task.frame, thread_seconds() - t0);
  if (task.kind == kPicture) sample_picture(task);
}

void EndSampler::sample_picture(const Task& task) {
  const auto frame = task.folder ? read_frame_index(task.folder, task.name) : read_frame_index(task.name);
  if (!frame) return;
  PictureSample sample;
  sample.density = vlx::density_box(*frame);
  if (sample.density.empty()) return;  // a frame without density has no picture
  const vlx::AABBoxT<int, 3> cells = frame->voxel_bounds();
  const double h = frame->voxel_size();
  estimate_.set_bounds(vlx::AABBox3d(vlx::Vec3d{{cells.min[0] * h, cells.min[1] * h, cells.min[2] * h}},
                                     vlx::Vec3d{{(cells.max[0] + 1) * h, (cells.max[1] + 1) * h, (cells.max[2] + 1) * h}}));
  estimate_.record_box(task.frame, sample.density);
  // The camera of the job's pictures.
  vlx::SceneSettings settings;
  sample.framed = estimate_.framed_box();
  sample.framed.expand(sample.density);
  settings.framed = sample.framed;

  // A picture of a ninth of the pixels through the same camera: its rays
  // are of the picture's kind at a third of its spacing, which still reaches
  // every cell of the light's grid the picture reaches.
  const int width = settings.width, height = settings.height;
  settings.width = std::max(1, width / kSampleShrink);
  settings.height = std::max(1, height / kSampleShrink);
  const double t0 = thread_seconds();
  vlx::RenderScene scene(task.file(0u), settings);
  scene.illuminate();
  sample.set_up = thread_seconds() - t0;
  std::vector<uint8_t> pixels(size_t(settings.width) * size_t(settings.height) * 4);
  const vlx::PixelImage image{settings.width * 4, settings.width, settings.height, pixels.data()};
  // The first pass fills the light's grid, the second takes the rays alone;
  // either is cut short by cancel().
  auto pass = [&] {
    const double p0 = thread_seconds();
    scene.render_into(image, &cancelled_);
    return thread_seconds() - p0;
  };
  const double filling = pass();
  const double rays = pass();
  if (cancelled_) return;
  sample.rays = rays * double(width) * double(height) / (double(settings.width) * double(settings.height));
  sample.light = std::max(0.0, filling - rays);
  estimate_.record_picture(task.frame, sample);
}

}  // namespace solvane
