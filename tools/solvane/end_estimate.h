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
// work over its threads. A plume grows from frame to frame, and so does
// the work of its frames: a frame's cost lies on the line through the
// samples around it, beyond the newest along the growth of the newest two.
#include <mutex>
#include <string>
#include <vector>

namespace solvane {

class EndEstimate {
 public:
  // The end of the job runs on `threads` threads (below 1: 1).
  explicit EndEstimate(int threads);

  // Measures the frame file of frame `frame` (its picture only with
  // `picture`) and records it; false when it does not decode, nothing
  // changing then. A frame without density gives a read-back sample only.
  bool sample(int frame, const std::string& frame_path, bool picture);
  // Records the processor seconds of a frame's read-back and of its picture
  // (0: none measured).
  void record(int frame, double read_seconds, double picture_seconds);
  bool sampled() const;
  // Seconds of reading the frames [first, last] back and making the
  // pictures of the frames `pictures`; 0 before a sample.
  double seconds(int first, int last, const std::vector<int>& pictures) const;

 private:
  int threads_;
  mutable std::mutex mutex_;
  // (frame, processor seconds) by frame, of the read-back and the pictures.
  std::vector<std::pair<int, double>> read_, picture_;
};

}  // namespace solvane
