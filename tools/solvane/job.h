#pragma once
// The main job: runs the built-in plume headless through the pipeline into a
// cache folder, then reads the cache back, reports it and renders pictures
// of it. A resumed job goes on after the newest stored frame; an
// up-resolution job re-simulates an existing cache on a finer grid beside
// it.
//
// A job holds its cache folder exclusively for its whole length (a second
// job on the same folder is refused), writes its frames only into the folder
// it holds, logs into "solvane.log" inside it, keeps the run's length
// beside its frames ("RunLength.txt"), stops cleanly on Ctrl-C in every
// phase (the frames reported and the resume state are stored, and a resume
// makes what is missing) and refuses what would mix two runs in one folder:
// a resume or an up-resolution on another grid size, an up-resolution of
// missing or damaged frames, a resume of a folder without stored frames,
// any run into a folder that the user locked.
#include <atomic>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Core/util/held_folder.h"
#include "tools/render/render_scene.h"

namespace solvane {

class FolderLock;

struct JobOptions {
  std::string cache = "solvane_cache";
  int size = 96;
  // Whether --size was given: a resume or an up-resolution without it takes
  // the size of the stored frames.
  bool size_given = false;
  int frames = 48;
  // Whether --frames was given: a resume without it keeps the run's stored
  // length.
  bool frames_given = false;
  int threads = 0;  // 0: all cores
  bool resume = false;
  int upres = 0;  // factor; 0: no up-resolution
  // Render frames of the cache to PNG at the end (render/ in the cache).
  bool render = true;
  // The program as the command printed to go on after a stop starts it:
  // its real path, so that the command runs from any folder.
  std::string program = "solvane";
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
  // first frame on (-1 without one), its file's name in the folder and its
  // path.
  int newest = -1;
  std::string newest_name, newest_path;
  // Newer frames that are there but do not read or decode, passed over
  // (each with the reason), newest last: "frame 3 (damaged: ...)".
  std::string damaged;
};

// The plan for a cache folder and a run of frames [first, end]: done when
// the frames reach the end, a continue when "LastSimState.bcf" stands at the
// newest frame and decodes, else a resume from the newest frame file. A
// newest frame that reads but does not decode counts as damaged: the plan
// goes back to the frame before it. The folder is opened once and every
// file read relative to it, never through a link and never waiting on a
// pipe or a device in a frame's place.
ResumePlan plan_resume(const std::string& cache_dir, int first, int end);
// The same plan in the folder opened as `folder`, from its frame files as
// held_frame_names lists them (names in it), for a caller that has listed
// them already. `stop` is asked before each frame is read; once it answers
// true the plan ends there (what it holds then is no plan).
ResumePlan plan_resume(const std::shared_ptr<const vlx::HeldFolder>& folder, const std::map<int, std::string>& names,
                       int first, int end, const std::function<bool()>& stop = {});

// The cache folder without trailing separators.
std::string normalized_dir(const std::string& dir);

// The file in a cache folder that keeps the length of the run it holds, as
// "frames=N" (key=value lines).
inline constexpr const char* kRunLengthFileName = "RunLength.txt";
// The bounds of a run's length (--frames).
inline constexpr int kMinFrames = 1;
inline constexpr int kMaxFrames = 100000;
// The run length stored in a cache folder.
struct StoredRunLength {
  // kNone: no file (a cache of an older version); kDamaged: a file that is
  // no run length (not a regular file, more than a few bytes, no
  // "frames=N" of the bounds of --frames).
  enum State { kNone, kDamaged, kRead } state = kNone;
  int frames = 0;
};
// Reads at most a few bytes of the run-length file of the folder open as
// `folder`, opened without following a link and without waiting on a pipe
// or a device.
StoredRunLength read_run_length(int folder);
// The content of the run-length file for a run of `frames` frames.
std::string run_length_text(int frames);

// Runs the job; progress and the report go to out, problems to err. The
// exit status is one of the kJob constants.
int run_job(const JobOptions& options, std::ostream& out, std::ostream& err);

// What the read-back found: whether every frame of [first, end] is there
// and whole, and whether a stop ended it before every frame was read.
struct ReadBack {
  bool complete = false;
  bool stopped = false;
};

// Reads every frame file of the held folder `folder` (named `cache_dir`)
// back, relative to its descriptor, decoding each whole, and sums them up
// on out, naming the missing and damaged frames; a damaged frame is
// also named with the folder on err. `stop` is asked before each frame;
// once it answers true no more frames are read.
ReadBack report_cache(const FolderLock& folder, const std::string& cache_dir, int first, int end, std::ostream& out,
                      std::ostream& err, const std::function<bool()>& stop = {});

// The frames [first, end] that get pictures: first, first + 8, ... and end.
std::vector<int> picture_frames(int first, int end);
// The folder of the pictures inside a cache folder.
inline constexpr const char* kPictureFolder = "render";
// "frame_0008.png": the picture's file name in "render/".
std::string picture_name(int frame);
// The scene of every picture of a job whose frame files are `files`: a new
// container's shading and light, and one camera framed on the box that
// the density of every picture frame of [first, end] fills together.
vlx::SceneSettings picture_settings(const std::map<int, std::string>& files, int first, int end);
// The same for the frames of the held folder `folder`, read relative to it.
vlx::SceneSettings picture_settings(const FolderLock& folder, int first, int end);

// The picture frames of [first, end] of the held folder `folder` whose
// frame holds density and whose picture is not in "render/".
std::vector<int> missing_pictures(const FolderLock& folder, int first, int end);

// Renders the picture frames of the held cache folder `folder` (named
// `cache_dir`; those frames that hold density) to "render/frame_NNNN.png"
// inside it, with picture_settings, a line per file; with `only_missing`
// those whose picture is there are left as they are. The picture folder is
// opened once from the held folder and the pictures written in it without
// following a link: what stands in a picture's place is replaced, a folder
// there refused. `stop` is asked before each picture; once it answers true
// no more are made. A `cut` that turns true while a picture is drawn cuts
// its rays short: that picture is not written, `stop` is asked once more
// (so that the stop is taken), and no more are made. False when one fails
// (named on err).
bool render_cache_frames(const FolderLock& folder, const std::string& cache_dir, int first, int end,
                         std::ostream& out, std::ostream& err, bool only_missing = false,
                         const std::function<bool()>& stop = {}, const std::atomic<bool>* cut = nullptr);

}  // namespace solvane
