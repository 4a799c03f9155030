#include "tools/solvane/job_plan.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include <boost/filesystem.hpp>

#include "Core/simulation/simulation_pipeline_manager.h"

#include "Core/util/string_util.h"
#include "tools/solvane/stored_frames.h"

namespace fs = boost::filesystem;

namespace solvane {
namespace {

// The side of the plume's cube that a stored frame was made on, its box in
// `box`; 0 when the frame is not of a plume (its box is no cube at the
// origin).
int plume_size_of(const std::shared_ptr<vlx::SimulationCacheFrame>& frame, vlx::AABBoxT<int, 3>& box) {
  if (!frame) return 0;
  box = frame->voxel_bounds();
  const vlx::VectorT<int, 3> n = vlx::box_dims(box);
  if (box.min[0] != 0 || box.min[1] != 0 || box.min[2] != 0 || n[0] != n[1] || n[1] != n[2]) return 0;
  return n[0];
}

// Settles the grid size against the frames stored in a folder: without
// --size the stored size is taken; a different --size is refused (the run
// would write frames of another grid into the same folder). False with the
// refusal.
bool settle_size(JobPlan& plan, const std::shared_ptr<vlx::SimulationCacheFrame>& frame, const char* what,
                 std::string& refusal) {
  JobOptions& o = plan.options;
  const int stored = plume_size_of(frame, plan.source_box);
  if (stored < 8) {
    refusal = "the frames in " + vlx::shell_quote(plan.dir) + " are not of the plume (frame box " + box_text(plan.source_box) +
              "): nothing to " + what;
    return false;
  }
  if (o.size_given && o.size != stored) {
    const std::string n = std::to_string(stored);
    refusal = "the cache folder " + vlx::shell_quote(plan.dir) + " holds frames of " + n + " x " + n + " x " + n +
              " voxels, not the " + std::to_string(o.size) + " of --size " + std::to_string(o.size) +
              ": give --size " + n + " to " + what + " them, or another --cache";
    return false;
  }
  o.size = stored;
  return true;
}

// An up-resolution refines the frames of its source up to the source's
// last (at most the end asked for); each of them must be there and whole,
// or it would refine a gap or garbage.
bool plan_upres(JobPlan& plan, FolderLock& source, std::ostream& out, std::string& refusal,
                const std::function<bool()>& stop) {
  boost::system::error_code ec;
  const std::string& dir = plan.dir;
  if (!fs::is_directory(dir, ec)) {
    refusal = "nothing to up-resolve: there is no cache folder " + vlx::shell_quote(dir);
    return false;
  }
  if (!source.acquire(dir, FolderLock::kShared)) {
    refusal = source.busy() ? "the cache folder " + vlx::shell_quote(dir) + " is in use by another run: up-resolve it once that run has ended"
                            : "cannot open the cache folder " + vlx::shell_quote(dir) + ": " + source.error();
    return false;
  }
  // The source's frames as the held folder has them, read relative to it.
  const std::shared_ptr<const vlx::HeldFolder> held = source.folder();
  FrameTwins twins;
  const std::map<int, std::string> files = held_frame_names(*held, &twins);
  refusal = twins_refusal(dir, twins);
  if (!refusal.empty()) return false;
  if (!files.count(plan.first)) {
    refusal = "nothing to up-resolve in " + vlx::shell_quote(dir) + ": frame " + std::to_string(plan.first) + " is missing";
    return false;
  }
  if (!settle_size(plan, read_frame_index(held, files.at(plan.first)), "up-resolve", refusal)) return false;
  plan.last = std::min(plan.end, files.rbegin()->first);
  out << "Checking the frames " << frame_range_text(plan.first, plan.last) << " of " << vlx::shell_quote(dir)
      << std::endl;
  for (int f = plan.first; f <= plan.last; ++f) {
    if (stop && stop()) return false;
    const auto it = files.find(f);
    std::string problem = "missing";
    if (it == files.end() || !frame_is_whole(held, it->second, problem)) {
      refusal = "cannot up-resolve " + vlx::shell_quote(dir) + ": frame " + std::to_string(f) + " is " + problem;
      return false;
    }
  }
  plan.upres_box = upres_box_of(plan.source_box, plan.options.upres);
  plan.side = vlx::box_dims(plan.upres_box)[0];
  return true;
}

// The run's end when no run length is stored: a damaged length adds no
// frame that the stored frames do not have, so the run ends at the newest
// frame file of the run's own form (a frame missing before it is made
// again, as the frames after it, by the resume from the frame before the
// gap); a cache of an older version (no length at all) goes on to the
// default end, or to its newest frame when it reaches beyond that. -1 when
// the stored frames give no end.
int end_of_stored_frames(const std::map<int, std::string>& files, int first, StoredRunLength::State state,
                         int default_end) {
  if (files.empty()) return -1;
  const int newest = std::min(files.rbegin()->first, kMaxFrames);
  if (newest < std::max(first, kMinFrames)) return -1;
  return state == StoredRunLength::kDamaged || newest > default_end ? newest : -1;
}

// A resume goes on to the run's stored length unless --frames gives
// another, from the newest whole frame of the unbroken run of frames.
bool plan_continuation(JobPlan& plan, std::ostream& out, std::ostream& err, std::string& refusal,
                       const std::function<bool()>& stop) {
  boost::system::error_code ec;
  JobOptions& o = plan.options;
  const std::string& dir = plan.dir;
  const std::string elsewhere = "; give the --cache of the run to go on with, or leave out --resume for a new run";
  if (!fs::is_directory(dir, ec)) {
    refusal = "nothing to resume: there is no cache folder " + vlx::shell_quote(dir) + elsewhere;
    return false;
  }
  // The folder is opened once: its files are listed and read relative to
  // it, never through a link, and a pipe or device put in a frame's place
  // is no frame (it is not waited on).
  int error = 0;
  const std::shared_ptr<const vlx::HeldFolder> held = vlx::HeldFolder::open(dir, error);
  if (!held) {
    refusal = "cannot open the cache folder " + vlx::shell_quote(dir) + ": " + std::strerror(error);
    return false;
  }
  FrameTwins twins;
  const std::map<int, std::string> files = held_frame_names(*held, &twins);
  refusal = twins_refusal(dir, twins);
  if (!refusal.empty()) return false;
  const StoredRunLength stored = read_run_length(held->fd());
  plan.keeps_length = !o.frames_given && stored.state == StoredRunLength::kRead;
  if (plan.keeps_length) o.frames = stored.frames;
  const int stored_end =
      o.frames_given || plan.keeps_length ? -1 : end_of_stored_frames(files, plan.first, stored.state, o.frames);
  if (stored_end >= 0) o.frames = stored_end;
  plan.end = plan.last = o.frames;
  plan.resume = plan_resume(held, files, plan.first, plan.end, stop);
  if (stop && stop()) return false;
  if (plan.resume.kind == ResumePlan::kFresh) {
    const std::string damaged = plan.resume.damaged.empty() ? "" : " (" + plan.resume.damaged + ")";
    refusal = "nothing to resume in " + vlx::shell_quote(dir) + ": " +
              (files.empty() ? std::string("it holds no stored frames")
                                               : "frame " + std::to_string(plan.first) + " is not whole" + damaged) +
              elsewhere;
    return false;
  }
  if (!plan.resume.damaged.empty())
    out << "Passing over the damaged " << plan.resume.damaged << ": going on from frame " << plan.resume.newest
        << std::endl;
  if (!o.frames_given && stored.state != StoredRunLength::kRead) {
    const std::string why = stored.state == StoredRunLength::kDamaged
                                ? "The stored run length in " + vlx::shell_quote(dir) + " is damaged"
                                : "No run length is stored in " + vlx::shell_quote(dir) + " (a cache of an older version)";
    err << "solvane: " << why << ": "
        << (stored_end >= 0 ? "the run ends at its newest stored frame, " : "going on to frame ") << plan.end
        << "; --frames gives another end" << std::endl;
  }
  if (!settle_size(plan, read_frame_index(held, plan.resume.newest_name), "resume", refusal)) return false;
  plan.side = o.size;
  return true;
}

}  // namespace

vlx::AABBoxT<int, 3> upres_box_of(const vlx::AABBoxT<int, 3>& source, int factor) {
  vlx::AABBoxT<int, 3> box = source;
  for (int a = 0; a < 3; ++a) {
    box.min[a] = (source.min[a] + 1) * factor - 1;
    box.max[a] = source.max[a] * factor;
  }
  return box;
}

bool plan_job(const JobOptions& options, FolderLock& source, std::ostream& out, std::ostream& err, JobPlan& plan,
              std::string& refusal, const std::function<bool()>& stop) {
  plan = JobPlan();
  plan.options = options;
  plan.dir = normalized_dir(options.cache);
  plan.upres = options.upres > 0;
  plan.target = plan.upres ? plan.dir + "_upres" : plan.dir;
  plan.end = plan.last = options.frames;
  plan.side = options.size;
  if (plan.upres) return plan_upres(plan, source, out, refusal, stop);
  if (options.resume) return plan_continuation(plan, out, err, refusal, stop);
  return true;
}

}  // namespace solvane
