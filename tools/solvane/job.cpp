#include "tools/solvane/job.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/io/binary_container_file.h"
#include "Core/io/cache_hive.h"
#include "Core/io/frame_files.h"
#include "Core/io/simulation_cache.h"
#include "Core/math/field_pool.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"
#include "Core/util/string_util.h"
#include "Headless/headless_simulation.h"
#include "tools/solvane/end_estimate.h"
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
constexpr const char* kStopping = "Stopping after the frame in progress (Ctrl-C again ends at once)";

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

// The folder as the run's cache names it: its parent and name joined as the
// container joins them ("./NAME" for a bare name).
std::string run_dir_of(const std::string& dir) {
  const fs::path path(dir);
  return ((path.has_parent_path() ? path.parent_path() : fs::path(".")) / path.filename()).string();
}

// The frame files among a folder's entries, by frame number, as paths in
// `dir`.
std::map<int, std::string> frame_entries(const std::vector<std::string>& names, const std::string& dir) {
  std::map<int, std::string> out;
  for (const std::string& name : names) {
    int frame = 0;
    if (vlx::tools::frame_file_number(name, frame)) out[frame] = (fs::path(dir) / name).string();
  }
  return out;
}

// Frame files, the resume state, the run length and the pictures of earlier
// runs, so that a fresh run leaves nothing of them; removed through the
// held folder. False with the reason.
bool clear_earlier_run(const FolderLock& lock, const std::string& dir, std::string& error) {
  std::vector<std::string> old;
  for (const std::string& name : lock.names()) {
    int frame = 0;
    if (vlx::tools::frame_file_number(name, frame) || name == vlx::kLastStateFileName || name == kRunLengthFileName)
      old.push_back(name);
  }
  for (const std::string& name : lock.names("render"))
    if (vlx::starts_with(name, "frame_") && fs::path(name).extension() == ".png") old.push_back("render/" + name);
  for (const std::string& name : old) {
    std::string why;
    if (!lock.remove(name, why)) {
      error = "cannot remove " + quoted((fs::path(dir) / name).string()) + " of an earlier run: " + why;
      return false;
    }
  }
  return true;
}

// Frames after `newest` are of an interrupted run that a resume from
// `newest` makes anew; they would otherwise stand for frames of this run.
bool clear_after(const FolderLock& lock, const std::string& dir, int newest, std::string& error) {
  for (const auto& [f, path] : frame_entries(lock.names(), dir)) {
    if (f <= newest) continue;
    std::string why;
    if (!lock.remove(fs::path(path).filename().string(), why)) {
      error = "cannot remove " + quoted(path) + ": " + why;
      return false;
    }
  }
  return true;
}

// Why a frame file cannot be made in the run's folder (the cause as the
// system gives it), or "" when it can: a file of a frame's temporary name
// is made and removed again, so that a name too long for the system fails
// here as the frames would.
std::string write_trouble(const std::string& run_dir) {
  const std::string frame = (fs::path(run_dir) / (std::string(32, '0') + vlx::SimulationCache::frame_file_name(0))).string();
  const std::string probe = vlx::temporary_path(frame);
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::string();
}

// Why frames may not have reached the held folder, when the folder tells.
std::string storage_trouble(const FolderLock& lock, const std::string& dir) {
  std::string why;
  if (!lock.named_by(dir, why)) return "the cache folder " + quoted(dir) + ": " + why;
  struct statvfs st {};
  if (statvfs(dir.c_str(), &st) == 0 && uint64_t(st.f_bavail) * uint64_t(st.f_frsize) < (uint64_t(1) << 20))
    return "the disk of " + quoted(dir) + " is full";
  why = write_trouble(run_dir_of(dir));
  return why.empty() ? std::string() : "cannot write into " + quoted(dir) + ": " + why;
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

// The command that goes on with a stopped run, as a POSIX shell reads it:
// the program by its real path and every word in single quotes, so that it
// runs as shown from the folder the job was started in and nothing in a
// folder name is expanded or run.
std::string resume_command(const JobOptions& o, const std::string& dir) {
  // A relative folder that begins with '-' would read as an option.
  const std::string folder = dir.size() > 0 && dir[0] == '-' ? "./" + dir : dir;
  std::string cmd = vlx::shell_quote(o.program) + " --cache " + vlx::shell_quote(folder) + " --frames " +
                    std::to_string(o.frames);
  if (o.threads > 0) cmd += " --threads " + std::to_string(o.threads);
  if (!o.render) cmd += " --no-render";
  return cmd + " --resume";
}

// The phases of a job that a Ctrl-C may stop.
enum Phase { kSimulation, kReadBack, kPictures };

}  // namespace

int run_job(const JobOptions& options, std::ostream& out, std::ostream& err) {
  const Clock::time_point job_start = Clock::now();
  JobOptions o = options;
  const std::string dir = normalized_dir(o.cache);
  const bool upres = o.upres > 0;
  const std::string target = upres ? dir + "_upres" : dir;
  const std::string log_path = (fs::path(target) / kLogName).string();
  const int first = 0;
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

  // A Ctrl-C stops the phase in progress after its frame (the simulation's,
  // the read-back's or the picture's); the first notice says so once.
  std::atomic<int> phase{kSimulation};
  std::atomic<int> stopped_in{kSimulation};
  std::atomic<bool> stopping{false};
  std::mutex out_mutex;
  const std::function<bool()> stop_asked = [&] {
    if (!stopping.load() && interrupt_requested() && !stopping.exchange(true)) {
      stopped_in = phase.load();
      std::lock_guard<std::mutex> lock(out_mutex);
      out << kStopping << std::endl;
    }
    return stopping.load();
  };
  // The read-back of frames [first, last] of `folder`, then its pictures
  // (all, or those missing).
  struct EndPhases {
    ReadBack read;
    bool pictures_made = false;
    bool rendered = true;
    double read_seconds = 0.0, picture_seconds = 0.0;
  };
  auto end_phases = [&](const std::string& folder, int last, bool pictures, bool only_missing) {
    EndPhases r;
    phase = kReadBack;
    const Clock::time_point read_start = Clock::now();
    r.read = report_cache(folder, first, last, out, err, stop_asked);
    r.read_seconds = seconds_since(read_start);
    if (pictures && !stop_asked()) {
      phase = kPictures;
      const Clock::time_point pictures_start = Clock::now();
      r.rendered = render_cache_frames(folder, first, last, out, err, only_missing, stop_asked);
      r.picture_seconds = seconds_since(pictures_start);
      r.pictures_made = !stopping;
    }
    return r;
  };
  // What a stop says: where it stopped and how to go on.
  auto stopped_text = [&](const std::string& stored_text, int stored_to, bool state) {
    std::string text;
    if (stopped_in == kSimulation)
      text = "Stopped after frame " + std::to_string(stored_to);
    else
      text = std::string("Stopped during the ") + (stopped_in == kReadBack ? "read-back" : "pictures") + " (" +
             stored_text + " stored)";
    if (upres) return text + "; an up-resolution does not resume: run it again for all frames\n";
    return text + (state && stopped_in == kSimulation ? "; the resume state is stored" : "") + ". To go on:\n  " +
           resume_command(o, dir) + "\n";
  };

  // ---- Checks that touch nothing.
  FolderLock source_lock, target_lock;
  ResumePlan plan;
  int end = o.frames;
  int upres_last = end;
  bool length_stored = false;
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
    if (!fs::is_directory(dir, ec))
      return refuse("nothing to resume: there is no cache folder " + quoted(dir) +
                    "; give the --cache of the run to go on with, or leave out --resume for a new run");
    // The run goes on to its own length unless --frames gives another.
    const int stored_length = stored_run_length(dir);
    length_stored = stored_length > 0;
    if (!o.frames_given && length_stored) o.frames = stored_length;
    end = o.frames;
    plan = plan_resume(dir, first, end);
    if (plan.kind == ResumePlan::kFresh)
      return refuse("nothing to resume in " + quoted(dir) + ": " +
                    (stored_frame_files(dir).empty() ? std::string("it holds no stored frames")
                                                     : "frame " + std::to_string(first) + " is not whole" +
                                                           (plan.damaged.empty() ? "" : " (" + plan.damaged + ")")) +
                    "; give the --cache of the run to go on with, or leave out --resume for a new run");
    if (!plan.damaged.empty()) out << "Passing over the damaged " << plan.damaged << "\n";
    if (!o.frames_given && !length_stored)
      out << "No run length is stored in " << quoted(dir) << " (a cache of an older version): going on to frame "
          << end << "; --frames gives another end\n";
    std::string error;
    if (!settle_size(o, dir, plan.newest_path, "resume", error)) return refuse(error);
    if (plan.kind == ResumePlan::kDone) {
      out << "Nothing left to do: frames " << first << " to " << end << " are stored in " << quoted(dir) << "\n";
      // The read-back, and the pictures a stopped or killed job did not
      // make, in the folder held against other jobs.
      if (o.render && !target_lock.acquire(dir, FolderLock::kExclusive))
        return refuse(target_lock.busy() ? "the cache folder " + quoted(dir) + " is in use by another run"
                                         : "cannot open the cache folder " + quoted(dir) + ": " + target_lock.error());
      catch_first_interrupt();
      const EndPhases r = end_phases(dir, end, o.render, true);
      out << "Done in " << clock_text(seconds_since(job_start)) << "\n";
      if (stopping) {
        out << stopped_text("frames " + frame_range_text(first, end), end, false);
        return kJobStopped;
      }
      return r.read.complete && r.rendered ? kJobDone : kJobFailed;
    }
  }

  // ---- The folder, held for the whole job.
  if (!fs::is_directory(target, ec)) {
    fs::create_directories(target, ec);
    if (ec || !fs::is_directory(target, ec))
      return refuse("cannot make the cache folder " + quoted(target) + ": " +
                    (ec ? ec.message() : std::string("something else is there")));
  }
  if (!target_lock.acquire(target, FolderLock::kExclusive))
    return refuse(target_lock.busy() ? "the cache folder " + quoted(target) +
                                           " is in use by another run; wait for it to end, or give another --cache"
                                     : "cannot open the cache folder " + quoted(target) + ": " + target_lock.error());
  if (fs::exists(fs::symlink_status(fs::path(target) / vlx::SimulationCache::kLockFileName, ec)))
    return refuse("the cache folder " + quoted(target) + " is locked against runs that write into it (" +
                  vlx::SimulationCache::kLockFileName + "): its frames are kept. Remove the lock, or give another --cache");
  const std::string run_dir = run_dir_of(target);
  {
    const std::string trouble = write_trouble(run_dir);
    if (!trouble.empty()) return refuse("cannot write into the cache folder " + quoted(target) + ": " + trouble);
  }
  const bool fresh = upres || !o.resume;
  vlx::set_log_file(log_path, !fresh);
  vlx::log_message("solvane: " + std::string(fresh ? "a new run" : "a resumed run") + " in " + quoted(target), vlx::LogLevel::Info);
  const int last = upres ? upres_last : end;
  {
    std::string error;
    if (fresh ? !clear_earlier_run(target_lock, target, error) : !clear_after(target_lock, target, plan.newest, error)) {
      err << "solvane: " << error << "\n";
      return kJobFailed;
    }
    // The run's length, beside its frames, for a resume to go on to.
    if ((fresh || o.frames_given || !length_stored) &&
        !target_lock.write(kRunLengthFileName, run_length_text(last), error)) {
      err << "solvane: cannot write " << quoted((fs::path(target) / kRunLengthFileName).string()) << ": " << error
          << "\n";
      return kJobFailed;
    }
  }
  // The run's frames go only into the folder held: its cache is bound to it
  // before the first frame is written.
  const std::shared_ptr<vlx::SimulationCache> bound = vlx::CacheHive::instance()->get(run_dir);
  uint64_t device = 0, inode = 0;
  const bool identified = target_lock.identity(device, inode);
  if (bound && identified) bound->bind_folder(device, inode);
  struct Unbind {
    std::vector<std::shared_ptr<vlx::SimulationCache>> caches;
    ~Unbind() {
      for (const auto& c : caches)
        if (c) c->unbind_folder();
    }
  } unbind{{bound}};

  // ---- The run.
  auto container = std::make_shared<vlx::headless::HeadlessContainer>();
  configure_plume(*container, PlumeSettings{o.size, last});
  const fs::path path(dir);
  container->cache_parent = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  container->cache_name = path.filename().string();
  vlx::headless::HeadlessSimulation sim(container);
  sim.threads = o.threads;
  sim.install_channels = install_plume_channels;
  sim.make_groups = make_plume_groups;
  int run_first = first;
  if (upres) {
    sim.parameters().upres = true;
    container->settings.upres_factor = o.upres;
  } else if (plan.kind == ResumePlan::kContinue) {
    sim.parameters().continue_run = true;
    run_first = plan.newest;
  } else if (plan.kind == ResumePlan::kFromFrame) {
    container->settings.skip_initial_state = false;
    container->settings.resume_at_state_frame = true;
    container->settings.initial_state_file = plan.newest_path;
    run_first = plan.newest;
  }

  catch_first_interrupt();
  const Clock::time_point run_start = Clock::now();
  if (!vlx::SimulationPipelineManager::start_simulation_guarded(sim)) {
    const std::vector<std::string> causes = sim.failure_causes();
    err << "solvane: the run did not start: "
        << (causes.empty() ? std::string("see the log ") + quoted(log_path) : causes.front()) << "\n";
    return kJobFailed;
  }
  const std::shared_ptr<vlx::SimulationCache> cache = sim.parameters().cache;
  if (cache && cache != bound && identified) {
    cache->bind_folder(device, inode);
    unbind.caches.push_back(cache);
  }
  {
    const int side = vlx::box_dims(sim.parameters().container_bounds)[0];
    std::lock_guard<std::mutex> lock(out_mutex);
    out << "Plume of " << side << "^3 voxels, " << last << " frames at 24 fps, " << vlx::parallel_max_threads()
        << " threads; cache " << quoted(target) << ", log " << quoted(log_path) << "\n";
    if (upres)
      out << "Up-resolution of the frames " << frame_range_text(first, upres_last) << " of " << quoted(dir) << " ("
          << o.size << "^3 voxels) by " << o.upres << " into " << quoted(target) << "\n";
    else if (plan.kind == ResumePlan::kContinue)
      out << "Continuing from " << vlx::kLastStateFileName << " after frame " << plan.newest << "\n";
    else if (plan.kind == ResumePlan::kFromFrame)
      out << "Resuming from the stored frame " << plan.newest << "\n";
    out.flush();
  }

  // Frames are reported once they are in the held folder; the time left of
  // each line covers the read-back and the pictures too, measured on the
  // run's own frames: the first one reported and each picture frame, on a
  // thread of its own while the lines go on (the first frame's read-back
  // before its line, so that every line has an end to count).
  RunProgress progress(run_first, last, container->settings.max_substeps);
  EndEstimate estimate(vlx::parallel_max_threads());
  const std::vector<int> sample_frames = picture_frames(first, last);
  const std::vector<int> pictures = o.render ? sample_frames : std::vector<int>();
  struct Sampler {
    std::thread thread;
    std::atomic<bool> busy{false};
    ~Sampler() { join(); }
    void join() {
      if (thread.joinable()) thread.join();
    }
  } sampler;
  auto sample = [&](int f) {
    const std::string path = cache->frame_path(f);
    if (!estimate.sampled()) estimate.sample(f, path, false);
    if (sampler.busy) return;  // the next picture frame is sampled instead
    sampler.join();
    sampler.busy = true;
    sampler.thread = std::thread([&estimate, &sampler, f, path, picture = o.render] {
      try {
        estimate.sample(f, path, picture);
      } catch (...) {
        // no sample: the estimate keeps the one before
      }
      sampler.busy = false;
    });
  };
  size_t frames_seen = 0;
  auto take_frames = [&] {
    const std::vector<vlx::headless::HeadlessSimulation::FrameDone> done = sim.frames_done();
    for (; frames_seen < done.size(); ++frames_seen) {
      const auto& d = done[frames_seen];
      progress.frame_done(d.frame, d.substeps, d.seconds, d.cfl_demand);
    }
  };
  auto frame_name = [&](int f) { return fs::path(cache->frame_path(f)).filename().string(); };
  int next_line = run_first + 1;
  auto report_stored = [&] {
    while (cache && next_line <= progress.newest() && target_lock.holds(frame_name(next_line))) {
      if (!estimate.sampled() || std::find(sample_frames.begin(), sample_frames.end(), next_line) != sample_frames.end())
        sample(next_line);
      progress.set_after_run(estimate.seconds(first, last, pictures));
      std::lock_guard<std::mutex> lock(out_mutex);
      out << progress.line(next_line, seconds_since(job_start)) << std::endl;
      ++next_line;
    }
  };
  bool stop_sent = false;
  while (sim.thread_running()) {
    take_frames();
    if (!stop_sent && stop_asked()) {
      stop_sent = true;
      sim.request_stop_after_frame();
    }
    report_stored();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sim.join();
  sampler.join();
  take_frames();
  // Frames still in memory reach their files before the cache is read back.
  if (cache) cache->sequence.flush();
  report_stored();
  const double run_seconds = seconds_since(run_start);
  std::string replaced_why;
  const bool replaced = !target_lock.named_by(target, replaced_why);
  if (!replaced) {
    try {
      sim.write_timing_csv();
    } catch (const std::exception& e) {
      vlx::log_message(std::string("Failed to write the timing table: ") + e.what(), vlx::LogLevel::Error);
    }
  }

  std::vector<std::string> causes = distinct_causes(sim.failure_causes());
  const std::map<int, std::string> on_disk = frame_entries(target_lock.names(), target);
  const int stored_to = next_line - 1;
  if (causes.empty() && !replaced) {
    // The run made frames that are not in the folder: the first of them.
    int lost = -1;
    for (int f = fresh ? first : run_first + 1; f <= progress.newest() && lost < 0; ++f)
      if (!on_disk.count(f)) lost = f;
    if (lost >= 0) {
      const std::string trouble = storage_trouble(target_lock, target);
      causes.push_back("frame " + std::to_string(lost) + " did not reach the disk" +
                       (trouble.empty() ? "" : ": " + trouble));
    }
  }
  if (replaced && causes.empty()) causes.push_back("the cache folder " + quoted(target) + ": " + replaced_why);
  const bool failed = !causes.empty();
  for (const std::string& c : causes) err << "solvane: the run failed: " << c << "\n";
  const std::string stored_text = on_disk.empty() ? std::string("no frames") : "frames " + frame_list_text(on_disk);
  out << "Run ended after " << clock_text(run_seconds) << " (" << stored_text << " stored)" << std::endl;
  if (replaced) {
    if (target_lock.removed())
      err << "solvane: the cache folder " << quoted(target) << " was removed during the run, and its frames with it\n";
    else
      err << "solvane: " << stored_text << " kept in the folder that was moved away from " << quoted(target)
          << ", with the log; nothing is read back from a folder now under that name\n";
    // A frame write that the move cut short left its temporary file there.
    const std::string own = ".bcf." + std::to_string(::getpid()) + ".";
    for (const std::string& name : target_lock.names()) {
      std::string why;
      if (name.find(own) != std::string::npos && fs::path(name).extension() == ".tmp") target_lock.remove(name, why);
    }
    return kJobFailed;
  }

  // The run's grids go back before the frames are decoded beside them.
  vlx::purge_field_pools();
  EndPhases r;
  const bool read_back = !stopping;
  if (read_back) r = end_phases(target, last, o.render && !failed, false);

  out << "Done in " << clock_text(seconds_since(job_start)) << " (simulation " << clock_text(run_seconds);
  if (read_back) out << ", read-back " << clock_text(r.read_seconds);
  if (r.picture_seconds > 0.0) out << ", pictures " << clock_text(r.picture_seconds);
  out << ")\n";
  out << "Cache " << quoted(target) << ": " << vlx::format_byte_size(folder_bytes(target), "B", 1) << " on disk; log "
      << quoted(log_path);
  if (r.pictures_made) out << "; pictures in " << quoted((fs::path(target) / "render").string());
  out << "\n";
  if (stopping && !failed) {
    const bool state = target_lock.holds(vlx::kLastStateFileName);
    out << stopped_text(stored_text, stored_to, state);
    return kJobStopped;
  }
  if (failed) {
    err << "solvane: " << stored_text << " kept in " << quoted(target) << "; the log is " << quoted(log_path)
        << "\n";
    return kJobFailed;
  }
  return r.read.complete && r.rendered ? kJobDone : kJobFailed;
}

}  // namespace solvane
