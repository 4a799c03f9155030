#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "Core/math/rational.h"

namespace vlx {

// Exact completed fraction of a simulation run and the mean wall-clock time
// per frame over the last frame starts (30 by default).
class ProgressTimer {
 public:
  struct Sample {
    int32_t frame;
    double seconds;  // since start
  };

  // Ring buffer of samples; a full ring overwrites its oldest sample.
  class SampleRing {
   public:
    SampleRing() = default;
    // Uses caller-owned storage of `capacity` samples (not freed by the ring).
    SampleRing(Sample* storage, size_t capacity);
    ~SampleRing();
    SampleRing(const SampleRing& o);
    SampleRing& operator=(const SampleRing& o);

    void clear() { first_ = 0; count_ = 0; }
    // Growing keeps the samples in ring order; shrinking keeps the first
    // elements of the array and empties the ring.
    void set_capacity(size_t capacity);
    void push(const Sample& s);
    size_t size() const { return count_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return count_ == 0; }
    // i-th sample counted from the oldest.
    const Sample& operator[](size_t i) const { return data_[(first_ + i) % capacity_]; }
    const Sample& newest() const { return (*this)[count_ - 1]; }

   private:
    size_t first_ = 0;
    size_t count_ = 0;
    Sample* data_ = nullptr;
    size_t capacity_ = 0;
    bool borrowed_ = false;
  };

  static constexpr size_t kSampleCapacity = 30;

  void start(int32_t first_frame, int32_t end_frame);
  void update(int32_t frame, int32_t substep, int32_t substeps, int32_t stage, int32_t stages);
  void set_frame_time(int32_t frame, double seconds);

  // The steady clock's time of start().
  std::chrono::steady_clock::time_point start_time() const { return start_time_; }
  const Rational& progress() const { return progress_; }
  double seconds_per_frame() const { return seconds_per_frame_; }
  double frame_seconds() const { return frame_seconds_; }
  int32_t next_frame() const { return next_frame_; }
  int32_t current_frame() const { return current_frame_; }
  int32_t first_frame() const { return first_frame_; }
  int32_t end_frame() const { return end_frame_; }
  int32_t timed_frame() const { return timed_frame_; }
  const SampleRing& samples() const { return samples_; }

 protected:
  // Adds a sample at the given time since start and recomputes the mean.
  void record_sample(int32_t frame, double seconds);

 private:
  std::chrono::steady_clock::time_point start_time_;
  int32_t next_frame_ = 0;
  int32_t current_frame_ = 0;
  int32_t first_frame_ = 0;
  int32_t end_frame_ = 0;
  int32_t timed_frame_ = 0;
  Rational progress_{0, 1};
  double seconds_per_frame_ = 0;
  double frame_seconds_ = 0;
  SampleRing samples_;
};

}  // namespace vlx
