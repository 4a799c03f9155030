#pragma once
// Where a run stands, one line per stored frame: the frame of the run's
// last, the frame's substeps and seconds, the time since the job started
// and an estimate of the time left.
//
// The estimate follows the trends of the cost of a substep and of the
// substeps the flow asks for: a plume speeds up over its first frames, so
// later frames take more substeps (up to the run's most) than the early
// ones, and as it spreads through the grid each substep has more to move;
// an estimate from the mean time per frame so far would fall far short.
// The substeps' trend is that of the CFL demand, which grows smoothly from
// the first frame on, while the whole substep count stays at 1 for many
// frames. While a trend is not yet known the estimate errs high: each frame
// at the most substeps until two frames know the demand.
//
// The time left is that of the whole job: the simulation's estimate plus
// what the job takes after its last frame (the read-back and the pictures,
// set by the job as it learns their cost).
#include <string>
#include <vector>

namespace solvane {

class RunProgress {
 public:
  // Frames after `first` up to `last` are simulated, each in at most
  // `max_substeps` substeps (below 1: 1).
  RunProgress(int first, int last, int max_substeps);

  // Frame `frame` was simulated in `substeps` substeps and `seconds`; its
  // CFL demand (the substeps its flow asks for, without the limit and
  // rounding; 0 when unknown) leads the trend while the count still stands.
  void frame_done(int frame, int substeps, double seconds, double cfl_demand = 0.0);
  // The newest frame done (the first frame before any).
  int newest() const { return done_.empty() ? first_ : done_.back().frame; }
  // Seconds the frames not yet done will take, by the estimate.
  double seconds_left() const;
  // Seconds the job takes after its last frame (0 until set).
  void set_after_run(double seconds) { after_run_ = seconds; }
  // "frame 20/48: 3 substeps in 0.81 s; 0:12 elapsed, about 0:25 left" for
  // a frame that frame_done has seen; the time left is the frames' and what
  // follows them (the last frame shows it when something follows).
  std::string line(int frame, double elapsed_seconds) const;

 private:
  struct Done {
    int frame;
    int substeps;
    double seconds;
    double demand;  // the CFL demand, 0 when unknown
  };
  int first_;
  int last_;
  int max_substeps_;
  double after_run_ = 0.0;
  std::vector<Done> done_;
};

// "0:07", "12:34", "1:02:03" for a number of seconds (rounded).
std::string clock_text(double seconds);

}  // namespace solvane
