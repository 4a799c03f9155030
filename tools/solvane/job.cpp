#include "tools/solvane/job.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/io/binary_container_file.h"
#include "Core/io/simulation_cache.h"
#include "Core/math/field_pool.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"
#include "Core/util/string_util.h"
#include "Headless/headless_simulation.h"
#include "tools/solvane/folder_lock.h"
#include "tools/solvane/interrupt.h"
#include "tools/solvane/plume_scene.h"
#include "tools/solvane/run_progress.h"
#include "tools/solvane/stored_frames.h"

namespace fs = boost::filesystem;

namespace solvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLogName = "solvane.log";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string quoted(const std::string& path) { return vlx::quote_path(path); }

// The side of the plume's cube that a stored frame was made on; 0 when the
// frame is not of a plume (its box is no cube at the origin).
int plume_size_of(const std::string& frame_path, vlx::AABBoxT<int, 3>& box) {
  const auto frame = read_frame_index(frame_path);
  if (!frame) return 0;
  box = frame->voxel_bounds();
  const vlx::VectorT<int, 3> n = vlx::box_dims(box);
  if (box.min[0] != 0 || box.min[1] != 0 || box.min[2] != 0 || n[0] != n[1] || n[1] != n[2]) return 0;
  return n[0];
}

// Settles the grid size against the frames stored in a folder: without
// --size the stored size is taken; a different --size is refused (the run
// would write frames of another grid into the same folder). False with the
// message in `error`.
bool settle_size(JobOptions& o, const std::string& dir, const std::string& frame_path, const char* what,
                 std::string& error) {
  vlx::AABBoxT<int, 3> box;
  const int stored = plume_size_of(frame_path, box);
  if (stored < 8) {
    std::ostringstream os;
    vlx::print_box(os, box);
    error = "the frames in " + quoted(dir) + " are not of the plume (frame box " + os.str() + "): nothing to " + what;
    return false;
  }
  if (o.size_given && o.size != stored) {
    error = "the cache folder " + quoted(dir) + " holds frames of " + std::to_string(stored) + " x " +
            std::to_string(stored) + " x " + std::to_string(stored) + " voxels, not the " + std::to_string(o.size) +
            " of --size " + std::to_string(o.size) + ": give --size " + std::to_string(stored) + " to " + what +
            " them, or another --cache";
    return false;
  }
  o.size = stored;
  return true;
}

// Frame files, the resume state and the pictures of earlier runs, so that a
// fresh run leaves nothing of them. False with the reason.
bool clear_earlier_run(const std::string& dir, std::string& error) {
  boost::system::error_code ec;
  std::vector<fs::path> old;
  for (const auto& [f, path] : stored_frame_files(dir)) old.emplace_back(path);
  old.push_back(fs::path(dir) / vlx::kLastStateFileName);
  const fs::path pictures = fs::path(dir) / "render";
  for (fs::directory_iterator it(pictures, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("frame_", 0) == 0 && it->path().extension() == ".png") old.push_back(it->path());
  }
  for (const fs::path& p : old) {
    fs::remove(p, ec);
    if (ec) {
      error = "cannot remove " + quoted(p.string()) + " of an earlier run: " + ec.message();
      return false;
    }
  }
  return true;
}

// Frames after `newest` are of an interrupted run that a resume from
// `newest` makes anew; they would otherwise stand for frames of this run.
bool clear_after(const std::string& dir, int newest, std::string& error) {
  boost::system::error_code ec;
  for (const auto& [f, path] : stored_frame_files(dir)) {
    if (f <= newest) continue;
    fs::remove(path, ec);
    if (ec) {
      error = "cannot remove " + quoted(path) + ": " + ec.message();
      return false;
    }
  }
  return true;
}

// Why frames may not have reached a folder, when the folder tells.
std::string storage_trouble(const std::string& dir) {
  boost::system::error_code ec;
  if (!fs::is_directory(dir, ec)) return "the cache folder " + quoted(dir) + " no longer exists";
  struct statvfs st {};
  if (statvfs(dir.c_str(), &st) == 0 && uint64_t(st.f_bavail) * uint64_t(st.f_frsize) < (uint64_t(1) << 20))
    return "the disk of " + quoted(dir) + " is full";
  return std::string();
}

// Bytes of the files directly in a folder and in its picture folder.
uint64_t folder_bytes(const std::string& dir) {
  uint64_t total = 0;
  boost::system::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    boost::system::error_code size_ec;
    if (fs::is_regular_file(it->path(), size_ec)) {
      const auto n = fs::file_size(it->path(), size_ec);
      if (!size_ec) total += uint64_t(n);
    }
  }
  return total;
}

// The command that goes on with a stopped run.
std::string resume_command(const JobOptions& o, const std::string& dir) {
  std::string cmd = "solvane --cache " + quoted(dir) + " --size " + std::to_string(o.size) + " --frames " +
                    std::to_string(o.frames);
  if (o.threads > 0) cmd += " --threads " + std::to_string(o.threads);
  if (!o.render) cmd += " --no-render";
  return cmd + " --resume";
}

}  // namespace

int run_job(const JobOptions& options, std::ostream& out, std::ostream& err) {
  const Clock::time_point job_start = Clock::now();
  JobOptions o = options;
  const std::string dir = normalized_dir(o.cache);
  const bool upres = o.upres > 0;
  const std::string target = upres ? dir + "_upres" : dir;
  const std::string log_path = (fs::path(target) / kLogName).string();
  const int first = 0, end = o.frames;
  if (o.threads > 0) vlx::set_parallel_max_threads(o.threads);
  // Until the folder is held, lines of this job are appended to the shared
  // log: a job that is refused changes nothing in the folder, and wipes no
  // other job's log.
  try {
    vlx::set_log_file(vlx::log_file_path(), true);
  } catch (const std::exception&) {
    // without a shared log folder the lines before the run are dropped
  }
  auto refuse = [&](const std::string& message) {
    err << "solvane: " << message << "\n";
    return kJobRefused;
  };
  boost::system::error_code ec;

  // ---- Checks that touch nothing.
  FolderLock source_lock, target_lock;
  ResumePlan plan;
  int upres_last = end;
  if (upres) {
    if (!fs::is_directory(dir, ec)) return refuse("nothing to up-resolve: there is no cache folder " + quoted(dir));
    if (!source_lock.acquire(dir, FolderLock::kShared))
      return refuse(source_lock.busy() ? "the cache folder " + quoted(dir) +
                                             " is in use by another run: up-resolve it once that run has ended"
                                       : "cannot open the cache folder " + quoted(dir) + ": " + source_lock.error());
    const std::map<int, std::string> files = stored_frame_files(dir);
    if (!files.count(first))
      return refuse("nothing to up-resolve in " + quoted(dir) + ": frame " + std::to_string(first) + " is missing");
    std::string error;
    if (!settle_size(o, dir, files.at(first), "up-resolve", error)) return refuse(error);
    // The run refines frames up to the source's last (at most `end`); each of
    // them must be there and whole, or it would refine a gap or garbage.
    upres_last = std::min(end, files.rbegin()->first);
    out << "Checking the frames " << frame_range_text(first, upres_last) << " of " << quoted(dir) << "\n";
    for (int f = first; f <= upres_last; ++f) {
      const auto it = files.find(f);
      std::string problem = "missing";
      if (it == files.end() || !frame_is_whole(it->second, problem))
        return refuse("cannot up-resolve " + quoted(dir) + ": frame " + std::to_string(f) + " is " + problem);
    }
  } else if (o.resume) {
    plan = plan_resume(dir, first, end);
    if (!plan.damaged.empty()) out << "Passing over the damaged " << plan.damaged << "\n";
    if (plan.kind != ResumePlan::kFresh) {
      std::string error;
      if (!settle_size(o, dir, plan.newest_path, "resume", error)) return refuse(error);
    }
    if (plan.kind == ResumePlan::kDone) {
      out << "Nothing left to do: frames " << first << " to " << end << " are stored in " << quoted(dir) << "\n";
      const bool complete = report_cache(dir, first, end, out);
      out << "Done in " << clock_text(seconds_since(job_start)) << "\n";
      return complete ? kJobDone : kJobFailed;
    }
  }

  // ---- The folder, held for the whole job.
  fs::create_directories(target, ec);
  if (ec || !fs::is_directory(target, ec))
    return refuse("cannot make the cache folder " + quoted(target) + ": " +
                  (ec ? ec.message() : std::string("something else is there")));
  if (!target_lock.acquire(target, FolderLock::kExclusive))
    return refuse(target_lock.busy() ? "the cache folder " + quoted(target) +
                                           " is in use by another run; wait for it to end, or give another --cache"
                                     : "cannot open the cache folder " + quoted(target) + ": " + target_lock.error());
  const bool fresh = upres || plan.kind == ResumePlan::kFresh;
  if (fresh && !upres && fs::exists(fs::path(target) / vlx::SimulationCache::kLockFileName, ec))
    return refuse("the cache folder " + quoted(target) + " is locked against new runs (" +
                  vlx::SimulationCache::kLockFileName + "): its frames are kept. Remove the lock, or give another --cache");
  vlx::set_log_file(log_path, !fresh);
  vlx::log_message("solvane: " + std::string(fresh ? "a new run" : "a resumed run") + " in " + quoted(target), 1);
  {
    std::string error;
    if (fresh ? !clear_earlier_run(target, error) : !clear_after(target, plan.newest, error)) {
      err << "solvane: " << error << "\n";
      return kJobFailed;
    }
  }

  // ---- The run.
  auto container = std::make_shared<vlx::headless::HeadlessContainer>();
  configure_plume(*container, PlumeSettings{o.size, o.frames});
  const fs::path path(dir);
  container->cache_parent = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  container->cache_name = path.filename().string();
  vlx::headless::HeadlessSimulation sim(container);
  sim.threads = o.threads;
  sim.install_channels = install_plume_channels;
  sim.make_groups = make_plume_groups;
  const int last = upres ? upres_last : end;
  int run_first = first;

  out << "Plume of " << o.size << "^3 voxels, " << o.frames << " frames at 24 fps, " << vlx::parallel_max_threads()
      << " threads; cache " << quoted(target) << ", log " << quoted(log_path) << "\n";
  if (upres) {
    sim.parameters().upres = true;
    container->settings.upres_factor = o.upres;
    out << "Up-resolution of " << quoted(dir) << " by " << o.upres << " into " << quoted(target) << "\n";
  } else {
    switch (plan.kind) {
      case ResumePlan::kContinue:
        sim.parameters().continue_run = true;
        run_first = plan.newest;
        out << "Continuing from " << vlx::kLastStateFileName << " after frame " << plan.newest << "\n";
        break;
      case ResumePlan::kFromFrame:
        container->settings.skip_initial_state = false;
        container->settings.resume_at_state_frame = true;
        container->settings.initial_state_file = plan.newest_path;
        run_first = plan.newest;
        out << "Resuming from the stored frame " << plan.newest << "\n";
        break;
      default:
        if (o.resume) out << "No stored frames: starting afresh\n";
        break;
    }
  }

  // Frames are reported once they are on disk.
  RunProgress progress(run_first, last, container->settings.max_substeps);
  size_t frames_seen = 0;
  auto take_frames = [&] {
    const std::vector<vlx::headless::HeadlessSimulation::FrameDone> done = sim.frames_done();
    for (; frames_seen < done.size(); ++frames_seen) {
      const auto& d = done[frames_seen];
      progress.frame_done(d.frame, d.substeps, d.seconds, d.cfl_demand);
    }
  };

  catch_first_interrupt();
  const Clock::time_point run_start = Clock::now();
  if (!vlx::SimulationPipelineManager::start_simulation_guarded(sim)) {
    release_interrupt();
    const std::vector<std::string> causes = sim.failure_causes();
    err << "solvane: the run did not start: "
        << (causes.empty() ? std::string("see the log ") + quoted(log_path) : causes.front()) << "\n";
    return kJobFailed;
  }
  const std::shared_ptr<vlx::SimulationCache> cache = sim.parameters().cache;
  int next_line = run_first + 1;
  auto report_stored = [&] {
    while (cache && next_line <= progress.newest() && fs::exists(cache->frame_path(next_line), ec)) {
      out << progress.line(next_line, seconds_since(job_start)) << std::endl;
      ++next_line;
    }
  };
  bool stopping = false;
  while (sim.thread_running()) {
    take_frames();
    if (!stopping && interrupt_requested()) {
      stopping = true;
      sim.request_stop_after_frame();
      out << "Stopping after the frame in progress (Ctrl-C again ends at once)" << std::endl;
    }
    report_stored();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sim.join();
  release_interrupt();
  take_frames();
  // Frames still in memory reach their files before the cache is read back.
  if (cache) cache->sequence.flush();
  report_stored();
  const double run_seconds = seconds_since(run_start);
  try {
    sim.write_timing_csv();
  } catch (const std::exception& e) {
    vlx::log_message(std::string("Failed to write the timing table: ") + e.what(), 3);
  }

  std::vector<std::string> causes = sim.failure_causes();
  const int stored_to = next_line - 1;
  if (causes.empty() && stored_to < progress.newest()) {
    const std::string trouble = storage_trouble(target);
    causes.push_back("frame " + std::to_string(stored_to + 1) + " did not reach the disk" +
                     (trouble.empty() ? "" : ": " + trouble));
  }
  const bool failed = !causes.empty();
  const bool stopped = stopping && !failed;
  for (const std::string& c : causes) err << "solvane: the run failed: " << c << "\n";
  const std::map<int, std::string> on_disk = stored_frame_files(target);
  const std::string stored_text = on_disk.empty() ? std::string("no frames") : "frames " + frame_list_text(on_disk);
  out << "Run ended after " << clock_text(run_seconds) << " (" << stored_text << " stored)\n";

  // The run's grids go back before the frames are decoded beside them.
  vlx::purge_field_pools();
  const Clock::time_point read_start = Clock::now();
  const bool complete = report_cache(target, first, last, out);
  const double read_seconds = seconds_since(read_start);
  double picture_seconds = 0.0;
  bool rendered = true;
  if (o.render && !failed && !stopped) {
    const Clock::time_point pictures_start = Clock::now();
    rendered = render_cache_frames(target, first, last, out, err);
    picture_seconds = seconds_since(pictures_start);
  }

  out << "Done in " << clock_text(seconds_since(job_start)) << " (simulation " << clock_text(run_seconds)
      << ", read-back " << clock_text(read_seconds);
  if (picture_seconds > 0.0) out << ", pictures " << clock_text(picture_seconds);
  out << ")\n";
  out << "Cache " << quoted(target) << ": " << vlx::format_byte_size(folder_bytes(target), "B", 1) << " on disk; log "
      << quoted(log_path);
  if (o.render && !failed && !stopped) out << "; pictures in " << quoted((fs::path(target) / "render").string());
  out << "\n";
  if (stopped) {
    if (upres) {
      out << "Stopped after frame " << stored_to << "; an up-resolution does not resume: run it again for all frames\n";
      return kJobStopped;
    }
    const bool state = fs::exists(fs::path(target) / vlx::kLastStateFileName, ec);
    out << "Stopped after frame " << stored_to << (state ? "; the resume state is stored" : "") << ". To go on:\n  "
        << resume_command(o, dir) << "\n";
    return kJobStopped;
  }
  if (failed) {
    err << "solvane: " << stored_text << " kept in " << quoted(target) << "; the log is " << quoted(log_path)
        << "\n";
    return kJobFailed;
  }
  return complete && rendered ? kJobDone : kJobFailed;
}

}  // namespace solvane
