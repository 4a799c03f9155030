#pragma once
// The main job: runs the built-in plume headless through the pipeline into a
// cache folder, then reads the cache back, reports it and renders pictures
// of it. A resumed job goes on after the newest stored frame; an
// up-resolution job re-simulates an existing cache on a finer grid beside
// it.
//
// A job holds its cache folder exclusively for its whole length (a second
// job on the same folder is refused), logs into "solvane.log" inside it,
// stops cleanly on Ctrl-C (the frames reported and the resume state are
// stored) and refuses what would mix two runs in one folder: a resume or an
// up-resolution on another grid size, an up-resolution of missing or
// damaged frames, a new run over a folder that the user locked.
#include <ostream>
#include <string>

namespace solvane {

struct JobOptions {
  std::string cache = "solvane_cache";
  int size = 96;
  // Whether --size was given: a resume or an up-resolution without it takes
  // the size of the stored frames.
  bool size_given = false;
  int frames = 48;
  int threads = 0;  // 0: all cores
  bool resume = false;
  int upres = 0;  // factor; 0: no up-resolution
  // Render frames of the cache to PNG at the end (render/ in the cache).
  bool render = true;
};

// Exit statuses of a job.
inline constexpr int kJobDone = 0;
inline constexpr int kJobFailed = 1;
inline constexpr int kJobRefused = 2;
inline constexpr int kJobStopped = 130;  // by Ctrl-C, as a shell reports SIGINT

// Where a resumed run starts.
struct ResumePlan {
  enum Kind { kFresh, kContinue, kFromFrame, kDone } kind = kFresh;
  // The newest frame of the unbroken run of whole frame files from the
  // first frame on (-1 without one), and its file.
  int newest = -1;
  std::string newest_path;
  // Newer frames whose index reads but whose data does not decode, passed
  // over (with the reason), newest last.
  std::string damaged;
};

// The plan for a cache folder and a run of frames [first, end]: done when
// the frames reach the end, a continue when "LastSimState.bcf" stands at the
// newest frame and decodes, else a resume from the newest frame file. A
// newest frame that reads but does not decode counts as damaged: the plan
// goes back to the frame before it.
ResumePlan plan_resume(const std::string& cache_dir, int first, int end);

// The cache folder without trailing separators.
std::string normalized_dir(const std::string& dir);

// Runs the job; progress and the report go to out, problems to err. The
// exit status is one of the kJob constants.
int run_job(const JobOptions& options, std::ostream& out, std::ostream& err);

// Reads every frame file of the folder back, decoding each whole, and sums
// them up; false when a frame of [first, end] is missing or damaged (those
// are named).
bool report_cache(const std::string& cache_dir, int first, int end, std::ostream& out);

// Renders frames first, first + 8, ... and end of the cache folder (those
// that hold density) to "render/frame_NNNN.png" inside it, shaded as a new
// container shades them and lit by a self-shadowing light, all through one
// camera framed on the box that their density fills together, a line per
// file; false when one fails (named on err).
bool render_cache_frames(const std::string& cache_dir, int first, int end, std::ostream& out, std::ostream& err);

}  // namespace solvane
