#include "tools/solvane/job_run.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"
#include "Core/util/string_util.h"
#include "Headless/headless_simulation.h"
#include "tools/solvane/end_estimate.h"
#include "tools/solvane/job_folders.h"
#include "tools/solvane/plume_scene.h"
#include "tools/solvane/run_progress.h"
#include "tools/solvane/stored_frames.h"

namespace fs = boost::filesystem;

namespace solvane {
namespace {

using vlx::headless::HeadlessContainer;
using vlx::headless::HeadlessSimulation;

// The frame caches of the run bound to the held folder's descriptor, so
// that its frames, its resume state and its timing table are written,
// renamed and read relative to the folder held, whatever its name leads to
// meanwhile; unbound at the end.
class FolderBinding {
 public:
  explicit FolderBinding(const FolderLock& folder) : folder_(folder) {}
  ~FolderBinding() {
    for (const auto& c : caches_) c->unbind_folder();
  }
  FolderBinding(const FolderBinding&) = delete;
  FolderBinding& operator=(const FolderBinding&) = delete;
  // The registry's cache of the folder named `dir`, opened on the held
  // folder (bound before its open looks at anything, so that nothing of it
  // goes through the name) to write into or only to read. 0, or the errno
  // why the cache cannot hold the folder.
  int open(const std::string& dir, vlx::SimulationCache::Access access) {
    bool bound = false;
    int error = 0;
    const std::shared_ptr<vlx::SimulationCache> cache =
        vlx::CacheHive::instance()->get(dir, folder_.descriptor(), access, bound, error);
    if (!cache) return error;
    if (bound) caches_.push_back(cache);
    return 0;
  }
  // Binds a cache the run opened by the folder's name (the run's start
  // finds the caches opened above); 0, or the errno why it cannot.
  int bind(const std::shared_ptr<vlx::SimulationCache>& cache) {
    if (!cache || cache->held_folder() || std::find(caches_.begin(), caches_.end(), cache) != caches_.end()) return 0;
    if (const int e = cache->bind_held_folder(folder_.descriptor())) return e;
    caches_.push_back(cache);
    return 0;
  }

 private:
  const FolderLock& folder_;
  std::vector<std::shared_ptr<vlx::SimulationCache>> caches_;
};

// The simulation of the plan: the plume's container, named by the cache
// folder as the user gave it, and where the run starts.
struct PlannedRun {
  std::shared_ptr<HeadlessContainer> container = std::make_shared<HeadlessContainer>();
  std::unique_ptr<HeadlessSimulation> sim;
  int first = 0;  // the frame the run starts after
};

PlannedRun plan_run(const JobPlan& plan) {
  PlannedRun run;
  HeadlessContainer& c = *run.container;
  configure_plume(c, PlumeSettings{plan.options.size, plan.last});
  // What the run would show in a window the job says itself, in its lines.
  c.echo_errors = false;
  const fs::path path(plan.dir);
  c.cache_parent = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  c.cache_name = path.filename().string();
  run.sim = std::make_unique<HeadlessSimulation>(run.container);
  HeadlessSimulation& sim = *run.sim;
  sim.threads = plan.options.threads;
  sim.install_channels = install_plume_channels;
  sim.make_groups = make_plume_groups;
  run.first = plan.first;
  if (plan.upres) {
    sim.parameters().upres = true;
    c.settings.upres_factor = plan.options.upres;
  } else if (plan.resume.kind == ResumePlan::kContinue) {
    sim.parameters().continue_run = true;
    run.first = plan.resume.newest;
  } else if (plan.resume.kind == ResumePlan::kFromFrame) {
    c.settings.skip_initial_state = false;
    c.settings.resume_at_state_frame = true;
    c.settings.initial_state_file = plan.resume.newest_path;
    run.first = plan.resume.newest;
  }
  return run;
}

// The lines above the first frame's: the grid (settled by the plan, never
// read from the running simulation), the folder and where the run starts.
std::string run_header(const JobPlan& plan, const std::string& log_path) {
  std::ostringstream os;
  const int threads = vlx::parallel_max_threads();
  os << "Plume of " << plan.side << "^3 voxels, " << plan.last << " frame" << (plan.last == 1 ? "" : "s")
     << " at 24 fps, " << threads << " thread" << (threads == 1 ? "" : "s") << "; cache " << vlx::shell_quote(plan.target) << ", log " << vlx::shell_quote(log_path) << "\n";
  if (plan.upres) {
    const int f = plan.options.upres;
    os << "Up-resolution of the frames " << frame_range_text(plan.first, plan.last) << " of " << vlx::shell_quote(plan.dir) << " ("
       << plan.options.size << "^3 voxels) by " << f << " into " << vlx::shell_quote(plan.target) << ": " << plan.side
       << "^3 voxels, the source's box " << box_text(plan.source_box) << " refined by " << f << " less " << f - 1
       << " fine voxel" << (f - 1 == 1 ? "" : "s") << " on every side, " << box_text(plan.upres_box) << "\n";
  } else if (plan.resume.kind == ResumePlan::kContinue) {
    os << "Continuing from " << vlx::kLastStateFileName << " after frame " << plan.resume.newest << "\n";
  } else if (plan.resume.kind == ResumePlan::kFromFrame) {
    os << "Resuming from the stored frame " << plan.resume.newest << "\n";
  }
  return os.str();
}

// The line of each frame once it is on disk, and the samples of the
// estimate of the job's end, which never hold a line back: a frame is
// handed to the sampler only when it is free, the newest picture frame on
// disk first.
class FrameLines {
 public:
  FrameLines(const JobPlan& plan, int run_first, int max_substeps, const FolderLock& folder,
             const std::shared_ptr<vlx::SimulationCache>& cache, double speed)
      : plan_(plan),
        folder_(folder),
        cache_(cache),
        progress_(run_first, plan.last, max_substeps),
        estimate_(speed, plan.last),
        sampler_(estimate_),
        sample_frames_(picture_frames(plan.first, plan.last)),
        pictures_(plan.options.render ? sample_frames_ : std::vector<int>()),
        next_line_(run_first + 1),
        run_first_(run_first) {
    const vlx::SceneSettings picture;
    estimate_.set_prior(plan.side, picture.width * picture.height);
  }

  void take(const HeadlessSimulation& sim) {
    const std::vector<HeadlessSimulation::FrameDone> done = sim.frames_done();
    for (; frames_seen_ < done.size(); ++frames_seen_) {
      const auto& d = done[frames_seen_];
      progress_.frame_done(d.frame, d.substeps, d.seconds, d.cfl_demand);
    }
  }

  // Prints the lines of the frames now on disk, each timed at the moment it
  // is found there (`elapsed`), and gives the sampler its next frame.
  void report(double elapsed, std::ostream& out, std::mutex& out_mutex) {
    while (cache_ && next_line_ <= progress_.newest() && on_disk(next_line_)) {
      progress_.set_after_run(estimate_.seconds(plan_.first, plan_.last, pictures_));
      std::lock_guard<std::mutex> lock(out_mutex);
      out << progress_.line(next_line_, elapsed) << std::endl;
      ++next_line_;
    }
    offer_sample();
  }

  // The run is over or stopped: a sample in progress is given up, and no
  // other is taken.
  void end() { sampler_.cancel(); }

  int newest_reported() const { return next_line_ - 1; }
  int newest_done() const { return progress_.newest(); }

 private:
  bool on_disk(int frame) const { return folder_.holds(fs::path(cache_->frame_path(frame)).filename().string()); }
  // Frames on disk: those reported, the run's first (stored as the run
  // starts) and those before it.
  bool stored(int frame) const {
    return (frame <= newest_reported() || frame <= run_first_) && on_disk(frame);
  }

  // The pictures are sampled once the boxes of the first frames tell how
  // the density grows, so that a sample's camera is the pictures' camera.
  void offer_sample() {
    if (!cache_ || !sampler_.idle()) return;
    const int newest = newest_reported();
    const bool boxes_first = plan_.options.render && !estimate_.knows_growth() && newest > boxed_;
    if (boxes_first && stored(newest) && offer(newest, EndSampler::kBox)) {
      boxed_ = newest;
      return;
    }
    for (auto it = sample_frames_.rbegin(); it != sample_frames_.rend(); ++it) {
      if (sampled_.count(*it) || !stored(*it)) continue;
      const EndSampler::Kind kind = plan_.options.render ? EndSampler::kPicture : EndSampler::kRead;
      if (offer(*it, kind)) sampled_.insert(*it);
      return;
    }
    if (plan_.options.render && newest > boxed_ && stored(newest) && offer(newest, EndSampler::kBox)) boxed_ = newest;
  }
  // The sampler reads the frame's file relative to the held folder.
  bool offer(int frame, EndSampler::Kind kind) {
    return sampler_.offer(frame, folder_.folder(), fs::path(cache_->frame_path(frame)).filename().string(), kind);
  }

  const JobPlan& plan_;
  const FolderLock& folder_;
  std::shared_ptr<vlx::SimulationCache> cache_;
  RunProgress progress_;
  EndEstimate estimate_;
  EndSampler sampler_;
  const std::vector<int> sample_frames_, pictures_;
  std::set<int> sampled_;
  int boxed_ = -1;
  size_t frames_seen_ = 0;
  int next_line_;
  const int run_first_;
};

// The causes without repeats: a later cause that ends with an earlier one
// (the clean-up failing for the reason the run did) says nothing new.
std::vector<std::string> distinct_causes(const std::vector<std::string>& causes) {
  std::vector<std::string> out;
  for (const std::string& c : causes) {
    const bool repeated = std::any_of(out.begin(), out.end(), [&](const std::string& seen) {
      return c.size() >= seen.size() && c.compare(c.size() - seen.size(), seen.size(), seen) == 0;
    });
    if (!repeated) out.push_back(c);
  }
  return out;
}

// Why frames may not have reached the held folder, when the folder tells.
std::string storage_trouble(const FolderLock& lock, const std::string& dir) {
  std::string why;
  if (!lock.named_by(dir, why)) return "the cache folder " + vlx::shell_quote(dir) + ": " + why;
  struct statvfs st {};
  if (fstatvfs(lock.descriptor(), &st) == 0 && uint64_t(st.f_bavail) * uint64_t(st.f_frsize) < (uint64_t(1) << 20))
    return "the disk of " + vlx::shell_quote(dir) + " is full";
  why = frame_write_trouble(lock);
  return why.empty() ? std::string() : "cannot write into " + vlx::shell_quote(dir) + ": " + why;
}

// What went wrong in a run that ended: the pipeline's causes, the first
// frame the run made that is not in the folder, the folder gone.
std::vector<std::string> run_causes(const JobPlan& plan, const FolderLock& target, HeadlessSimulation& sim,
                                    const std::map<int, std::string>& on_disk, int run_first, int newest_done,
                                    bool replaced, const std::string& replaced_why) {
  std::vector<std::string> causes;
  for (const std::string& c : distinct_causes(sim.failure_causes())) causes.push_back(vlx::escape_as_one_line(c));
  if (causes.empty() && !replaced) {
    int lost = -1;
    for (int f = plan.fresh() ? plan.first : run_first + 1; f <= newest_done && lost < 0; ++f)
      if (!on_disk.count(f)) lost = f;
    if (lost >= 0) {
      const std::string trouble = storage_trouble(target, plan.target);
      causes.push_back("frame " + std::to_string(lost) + " did not reach the disk" +
                       (trouble.empty() ? "" : ": " + trouble));
    }
  }
  if (replaced && causes.empty()) causes.push_back("the cache folder " + vlx::shell_quote(plan.target) + ": " + replaced_why);
  return causes;
}

// The folder was moved away or removed during the run: where its frames
// are now, and the temporary file of a frame write that the move cut short.
void report_replaced(const FolderLock& target, const std::string& dir, const std::string& stored_text,
                     std::ostream& err) {
  if (target.removed())
    err << "solvane: the cache folder " << vlx::shell_quote(dir) << " was removed during the run, and its frames with it\n";
  else
    err << "solvane: " << stored_text << " kept in the folder that was moved away from " << vlx::shell_quote(dir)
        << ", with the log; nothing is read back from a folder now under that name\n";
  const std::string own = ".bcf." + std::to_string(::getpid()) + ".";
  for (const std::string& name : target.names()) {
    std::string why;
    if (name.find(own) != std::string::npos && fs::path(name).extension() == ".tmp") target.remove(name, why);
  }
}

}  // namespace

RunResult run_frames(const JobPlan& plan, const FolderLock& target, const FolderLock& source, JobStop& stop,
                     JobClock::time_point job_start, std::ostream& out, std::ostream& err, std::mutex& out_mutex) {
  RunResult result;
  const std::string log_path = log_path_of(plan);
  // The run's frames go only into the folder held: its cache is bound to it
  // before the first frame is written; an up-resolution's source frames
  // come only from the source folder held.
  FolderBinding binding(target), source_binding(source);
  auto bound = [&](FolderBinding& folder, const std::string& dir, vlx::SimulationCache::Access access) {
    const int e = folder.open(run_dir_of(dir), access);
    if (e)
      err << "solvane: the run did not start: cannot hold the cache folder " << vlx::shell_quote(dir) << ": "
          << std::strerror(e) << "\n";
    return e == 0;
  };
  const bool from_source = plan.upres && source.held();
  using Access = vlx::SimulationCache::Access;
  if (!bound(binding, plan.target, Access::kWrite) || (from_source && !bound(source_binding, plan.dir, Access::kRead))) {
    result.failed = true;
    return result;
  }
  PlannedRun run = plan_run(plan);
  HeadlessSimulation& sim = *run.sim;
  // Timed while nothing else runs.
  const double speed = measure_parallel_speed();

  stop.enter(JobPhase::kSimulation);
  const JobClock::time_point run_start = JobClock::now();
  if (!vlx::SimulationPipelineManager::start_simulation_guarded(sim)) {
    std::vector<std::string> causes = sim.failure_causes();
    const std::vector<std::string>& shown = run.container->errors_shown;
    causes.insert(causes.end(), shown.begin(), shown.end());
    err << "solvane: the run did not start: "
        << (causes.empty() ? std::string("see the log ") + vlx::shell_quote(log_path) : vlx::escape_as_one_line(causes.front()))
        << "\n";
    result.failed = true;
    return result;
  }
  const std::shared_ptr<vlx::SimulationCache> cache = sim.parameters().cache;
  binding.bind(cache);
  if (from_source) source_binding.bind(sim.parameters().upres_source);
  {
    std::lock_guard<std::mutex> lock(out_mutex);
    out << run_header(plan, log_path) << std::flush;
  }

  FrameLines lines(plan, run.first, run.container->settings.max_substeps, target, cache, speed);
  bool stop_sent = false;
  while (sim.thread_running()) {
    lines.take(sim);
    if (!stop_sent && stop.asked()) {
      stop_sent = true;
      sim.request_stop_after_frame();
      lines.end();  // a sample in progress is given up
    }
    lines.report(seconds_since(job_start), out, out_mutex);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sim.join();
  lines.end();
  lines.take(sim);
  // Frames still in memory reach their files before the cache is read back.
  if (cache) cache->sequence.flush();
  lines.report(seconds_since(job_start), out, out_mutex);
  result.seconds = seconds_since(run_start);

  std::string replaced_why;
  result.replaced = !target.named_by(plan.target, replaced_why);
  if (!result.replaced) {
    try {
      sim.write_timing_csv();
    } catch (const std::exception& e) {
      vlx::log_message(std::string("Failed to write the timing table: ") + e.what(), vlx::LogLevel::Error);
    }
  }
  const std::map<int, std::string> on_disk = held_frames(target, plan.target);
  const std::vector<std::string> causes =
      run_causes(plan, target, sim, on_disk, run.first, lines.newest_done(), result.replaced, replaced_why);
  result.failed = !causes.empty();
  for (const std::string& c : causes) err << "solvane: the run failed: " << c << "\n";
  result.stored_to = lines.newest_reported();
  result.stored_text = on_disk.empty() ? std::string("no frames") : "frames " + frame_list_text(on_disk);
  out << "Run ended after " << clock_text(result.seconds) << " (" << result.stored_text << " stored)" << std::endl;
  if (result.replaced) report_replaced(target, plan.target, result.stored_text, err);
  return result;
}

}  // namespace solvane
