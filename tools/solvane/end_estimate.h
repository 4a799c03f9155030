#pragma once
// What the end of a job takes, the read-back of its frames and its
// pictures, estimated while the run still simulates, so that the time left
// of its progress lines covers the whole job.
//
// The model: a frame's read-back and a frame's picture cost their serial
// processor seconds, and the end of the job runs them on its parallel
// loops (all but a picture's set-up, the reading and decoding of its
// frame, and its writing, which run on one thread), which on this machine
// run `speed` times faster than one thread:
// measured at the start of the run by timing the same work serially and on
// the parallel loops, never taken to be the thread count. The serial
// seconds come from samples of the run's own frames on a thread of their
// own (EndSampler): a frame decoded whole, and its picture rendered with a
// ninth of the pixels through the camera the job's pictures will have
// (framed_box), twice: the first pass fills the light's grid (rays at three
// times the picture's spacing still reach every cell the picture reaches)
// and the second takes the rays alone, scaled up to all pixels.
// The light's work follows the volume of the box the density fills, the
// rays' work the part of the picture that box covers times its depth: a
// frame not sampled costs what the newest sample before it cost, scaled
// so, over its own box, which grows as the boxes of the frames measured
// grow (within the frames' grid). A picture of a grown plume on the run's
// grid costs what a model of the grid's side and the picture's pixels
// says: all the estimate knows before the first sample; a frame beyond the
// newest sample costs at least its share of it, the plume growing to the
// run's last frame (the first frames' thin plume says little of what its
// growth will cost).
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Core/io/simulation_cache_frame.h"
#include "Core/math/aabbox.h"
#include "Core/util/held_folder.h"

namespace solvane {

// How many times faster than one thread the parallel loops run work of
// the renderer's kind on this machine now (up to the loops' thread count;
// below 1 when other programs hold the cores, down to 0.05).
// Takes some tens of milliseconds of every thread of the loops.
double measure_parallel_speed();

// What a picture's sample measured, in serial seconds scaled to the whole
// picture: the scene's set-up, the filling of the light's grid and the
// camera rays, with the box of the frame's density and the box the sample's
// camera framed.
struct PictureSample {
  double set_up = 0.0, light = 0.0, rays = 0.0;
  vlx::AABBox3d density, framed;
};

class EndEstimate {
 public:
  // The parallel loops of the job's end run `speed` times faster than one
  // thread (at least 0.05; below 1 a thread alone runs that much slower
  // too); the run's pictures frame the density up to frame
  // `last`.
  EndEstimate(double speed, int last);

  // What a frame's read-back and a picture cost before a sample: by the
  // grid's side and the picture's pixels.
  void set_prior(int side, int pixels);
  // A frame's read-back: its serial seconds.
  void record_read(int frame, double seconds);
  // The box a frame's density fills (world units; empty: none).
  void record_box(int frame, const vlx::AABBox3d& density);
  // A frame's picture (its box recorded beside it).
  void record_picture(int frame, const PictureSample& sample);
  // The box no density leaves (the frames' grid).
  void set_bounds(const vlx::AABBox3d& bounds);
  // Whether the boxes recorded tell how the density's box grows (they span
  // a few frames).
  bool knows_growth() const;
  // The box the density of `frame` is foreseen to fill (empty before any
  // box is known).
  vlx::AABBox3d box_at(int frame) const;
  // The box the camera of the run's pictures is foreseen to frame: the
  // boxes of the density so far and the one foreseen for the last frame,
  // or the frames' grid while the boxes do not tell the growth yet.
  vlx::AABBox3d framed_box() const;
  // Serial seconds of the picture of `frame`: those of its sample, or of
  // the newest sample before it, with the light's grid scaled by the volume
  // of the frame's box and the rays by the part of the picture its box
  // covers under the pictures' camera times its depth; a frame beyond the
  // newest sample costs at least the prior times its frame over the last,
  // and every frame the prior before any sample.
  double picture_seconds(int frame) const;
  // Wall seconds of reading the frames [first, last] back and making the
  // pictures of the frames `pictures`: the read-back and a picture's light
  // and rays divided by the parallel speed, a picture's set-up and its
  // writing taken whole (they run on one thread).
  double seconds(int first, int last, const std::vector<int>& pictures) const;

 private:
  // A picture's serial seconds: those on one thread (the scene's set-up),
  // and those the parallel loops share (the light and the rays).
  struct PictureWork {
    double one_thread = 0.0, parallel = 0.0;
  };
  double read_at(int frame) const;
  double picture_at(int frame) const;
  PictureWork work_at(int frame) const;
  vlx::AABBox3d box_at_locked(int frame) const;
  vlx::AABBox3d framed_locked() const;
  bool knows_growth_locked() const;

  double speed_;
  int last_;
  mutable std::mutex mutex_;
  double prior_read_ = 0.0, prior_picture_ = 0.0, prior_set_up_ = 0.0;
  // Seconds of writing a picture (one thread).
  double write_ = 0.0;
  std::vector<std::pair<int, double>> read_;          // by frame
  std::vector<std::pair<int, PictureSample>> pictures_;  // by frame
  std::vector<std::pair<int, vlx::AABBox3d>> boxes_;   // by frame
  std::optional<vlx::AABBox3d> bounds_;
};

// Samples frames for an estimate on a thread of its own, one at a time,
// with the thread's loops serial so that its processor time is all of the
// work and the run's threads beside it do not count. A sample never holds
// up the caller: offer() hands a frame over and returns at once, and is
// refused while a sample runs. cancel() and the destructor cut a sample in
// progress short, within a row of rays or the decoding of one frame, and
// drop its partial measure.
class EndSampler {
 public:
  explicit EndSampler(EndEstimate& estimate);
  ~EndSampler();
  EndSampler(const EndSampler&) = delete;
  EndSampler& operator=(const EndSampler&) = delete;

  // What a sample measures: the box of the frame's density; its
  // read-back; its read-back and its picture.
  enum Kind { kBox, kRead, kPicture };
  // Samples the frame file. False (nothing done) while a sample runs or
  // after cancel().
  bool offer(int frame, const std::string& path, Kind kind);
  // The same for the frame file `name` of a held folder, read relative to
  // its descriptor.
  bool offer(int frame, std::shared_ptr<const vlx::HeldFolder> folder, const std::string& name, Kind kind);
  bool idle() const { return !busy_.load(); }
  // Ends the sampling: the sample in progress is cut short and the thread
  // joined; later offers are dropped.
  void cancel();

 private:
  struct Task {
    int frame = 0;
    // The file `name` of the folder, or the file at the path `name` without
    // one.
    std::shared_ptr<const vlx::HeldFolder> folder;
    std::string name;
    Kind kind = kBox;
    std::shared_ptr<vlx::SimulationCacheFrame> file(uint32_t codec) const;
  };
  void run();
  void sample(const Task& task);
  void sample_picture(const Task& task);

  EndEstimate& estimate_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Task> next_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

}  // namespace solvane
