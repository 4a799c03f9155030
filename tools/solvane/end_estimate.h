#pragma once
// What the end of a job takes, the read-back of its frames and its
// pictures, estimated while the run still simulates, so that the time left
// of its progress lines covers the whole job.
//
// A sample of a stored frame measures both on the calling thread alone:
// the frame decoded whole, and its picture made with a sixteenth of the
// pixels (the set-up and the light's precomputation as they are, the rays
// scaled up by sixteen). The thread's own processor time is taken, so the
// run computing beside it does not count; the end of the job spreads that
// work over its threads.
#include <mutex>
#include <string>

namespace solvane {

class EndEstimate {
 public:
  // The end of the job runs on `threads` threads (below 1: 1).
  explicit EndEstimate(int threads);

  // Measures the frame file (its picture only with `picture`); false when
  // it does not decode, nothing changing then. A frame without density
  // gives a read-back sample only.
  bool sample(const std::string& frame_path, bool picture);
  bool sampled() const;
  // Seconds of reading `frames` frames back and making `pictures` pictures,
  // by the newest sample; 0 before one.
  double seconds(int frames, int pictures) const;

 private:
  int threads_;
  mutable std::mutex mutex_;
  bool sampled_ = false;
  double read_seconds_ = 0.0;     // processor seconds of one frame's read-back
  double picture_seconds_ = 0.0;  // processor seconds of one picture
};

}  // namespace solvane
