/*
 * Tracks how far a run has come as an exact fraction and estimates the seconds per frame. start
 * resets the state and the clock; each update then recomputes the fraction and, on the first call
 * for a new frame, adds a time stamp to a ring of recent samples. The mean is taken over the
 * ring's neighbouring pairs.
 */
#include "Core/math/progress_timer.h"

#include <algorithm>

namespace vlx {

ProgressTimer::SampleRing::SampleRing(Sample* storage, size_t capacity)
    : data_(storage), capacity_(capacity), borrowed_(true) {}

ProgressTimer::SampleRing::~SampleRing() {
  if (!borrowed_) delete[] data_;
}

// The member defaults (null, not borrowed) apply before the assignment runs, so it has nothing to
// free.
ProgressTimer::SampleRing::SampleRing(const SampleRing& o) { *this = o; }

// The result owns its storage even when the source borrows. Samples are copied oldest first, so
// first_ restarts at 0.
ProgressTimer::SampleRing& ProgressTimer::SampleRing::operator=(const SampleRing& o) {
  if (this == &o) return *this;
  if (!borrowed_) delete[] data_;
  data_ = nullptr;
  borrowed_ = false;
  capacity_ = 0;
  first_ = count_ = 0;
  if (o.capacity_ > 0) {
    data_ = new Sample[o.capacity_];
    capacity_ = o.capacity_;
    for (size_t i = 0; i < o.count_; ++i) data_[i] = o[i];
    count_ = o.count_;
  }
  return *this;
}

void ProgressTimer::SampleRing::set_capacity(size_t capacity) {
  if (capacity == capacity_) return;
  Sample* fresh = capacity > 0 ? new Sample[capacity] : nullptr;
  if (capacity > capacity_) {
    // Indexing still depends on the old first_ and capacity_, so both change after the samples are
    // unrolled.
    for (size_t i = 0; i < count_; ++i) fresh[i] = (*this)[i];
    first_ = 0;
  } else {
    std::copy(data_, data_ + capacity, fresh);
    first_ = 0;
    count_ = 0;
  }
  if (!borrowed_) delete[] data_;
  data_ = fresh;
  capacity_ = capacity;
  borrowed_ = false;
}

void ProgressTimer::SampleRing::push(const Sample& s) {
  // Without storage the sample is dropped; this also avoids a modulo by zero.
  if (capacity_ == 0) return;
  if (count_ < capacity_) {
    data_[(first_ + count_) % capacity_] = s;
    ++count_;
  } else {
    // The oldest slot is reused: pushing a, b, c, d into 3 slots leaves d, b, c with first_ = 1.
    data_[first_] = s;
    first_ = (first_ + 1) % capacity_;
  }
}

void ProgressTimer::start(int32_t first_frame, int32_t end_frame) {
  first_frame_ = first_frame;
  end_frame_ = end_frame;
  next_frame_ = first_frame - 1;
  current_frame_ = first_frame;
  timed_frame_ = 0;
  progress_ = Rational(0, 1);
  seconds_per_frame_ = 0;
  frame_seconds_ = 0;
  samples_.set_capacity(kSampleCapacity);
  // Needed on a restart, because set_capacity returns early when the size is unchanged.
  samples_.clear();
  start_time_ = std::chrono::steady_clock::now();
}

void ProgressTimer::update(int32_t frame, int32_t substep, int32_t substeps, int32_t stage, int32_t stages) {
  current_frame_ = frame;
  // Stages finished in this frame: with 2 substeps of 4 stages, substep 1 and stage 3 give 7 of 8.
  const int64_t d = int64_t(stage) + int64_t(substep) * stages;
  const int64_t c = int64_t(substeps) * stages;
  next_frame_ = d >= c ? frame + 1 : frame;

  // Each term is formed in 128 bits: the product of the stage count and the
  // frame span leaves 64 bits for long runs of many stages.
  const int64_t span = int64_t(end_frame_) - first_frame_;
  const Rational whole = Rational::of_wide(int64_t(frame) - first_frame_, span);
  // max caps this part at one frame. For frames 0 to 10, frame 3 and 7 of 8 stages, progress is
  // 3/10 + 7/80 = 31/80.
  const Rational part = Rational::of_wide(d, __int128(std::max(c, d)) * span);
  progress_ = whole + part;

  if (!samples_.empty() && samples_.newest().frame == frame) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time_).count();
  record_sample(frame, seconds);
}

void ProgressTimer::record_sample(int32_t frame, double seconds) {
  samples_.push(Sample{frame, seconds});
  if (samples_.size() < 2) return;
  double total = 0;
  int64_t count = 0;
  for (size_t i = 1; i < samples_.size(); ++i) {
    const Sample& a = samples_[i - 1];
    const Sample& b = samples_[i];
    const double dt = b.seconds - a.seconds;
    // Pairs whose frame or time does not advance are skipped. Samples at frames 1, 2, 4 and
    // seconds 2, 5, 11 give 9 / 3 = 3 seconds per frame.
    if (b.frame > a.frame && dt > 0) {
      total += dt;
      count += int64_t(b.frame) - a.frame;
    }
  }
  seconds_per_frame_ = count > 0 ? total / double(count) : 0.0;
}

// Stored separately; it does not enter the mean.
void ProgressTimer::set_frame_time(int32_t frame, double seconds) {
  timed_frame_ = frame;
  frame_seconds_ = seconds;
}

}  // namespace vlx
