#include "tools/solvane/job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/io/binary_container_file.h"
#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/simulation/channel_names.h"
#include "Core/ui/signal.h"
#include "Core/util/logger.h"
#include "Core/util/string_util.h"
#include "Headless/headless_simulation.h"
#include "tools/render/png_io.h"
#include "tools/render/render_scene.h"
#include "tools/solvane/plume_scene.h"

namespace fs = boost::filesystem;

namespace solvane {
namespace {

// Codec with which frame indexes are read back.
constexpr uint32_t kIndexCodec = 3;

// The index of a frame file, or null when it is missing, unreadable or
// damaged (a damaged frame is simulated again).
std::shared_ptr<vlx::SimulationCacheFrame> read_frame(const std::string& path) {
  boost::system::error_code ec;
  if (!fs::is_regular_file(path, ec)) return nullptr;
  auto frame = std::make_shared<vlx::SimulationCacheFrame>(path, kIndexCodec);
  try {
    if (frame->read_index() && frame->damage().empty()) return frame;
  } catch (const std::exception&) {
    // a damaged file is no frame
  }
  return nullptr;
}

std::string box_text(const vlx::AABBoxT<int, 3>& b) {
  std::ostringstream os;
  vlx::print_box(os, b);
  return os.str();
}

}  // namespace

std::string normalized_dir(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d.empty() ? std::string(".") : d;
}

ResumePlan plan_resume(const std::string& cache_dir, int first, int end) {
  ResumePlan plan;
  boost::system::error_code ec;
  if (!fs::is_directory(cache_dir, ec)) return plan;
  const std::shared_ptr<vlx::SimulationCache> cache = vlx::CacheHive::instance()->get(cache_dir);
  if (!cache) return plan;
  // Only an unbroken run of readable frames counts: a run resumed after a
  // gap would leave the gap for ever.
  for (int f = first; f <= end; ++f) {
    const std::string path = cache->frame_path(f);
    if (!read_frame(path)) break;
    plan.newest = f;
    plan.newest_path = path;
  }
  if (plan.newest < 0) return plan;
  if (plan.newest >= end) {
    plan.kind = ResumePlan::kDone;
    return plan;
  }
  const auto state = read_frame((fs::path(cache_dir) / vlx::kLastStateFileName).string());
  // A state beyond the newest frame (frames lost after it was written, or
  // removed since) would leave a gap: the newest frame is the state then.
  plan.kind = state && state->scene_frame.frame == plan.newest ? ResumePlan::kContinue : ResumePlan::kFromFrame;
  return plan;
}

bool render_cache_frames(const std::string& cache_dir, int first, int end, std::ostream& out, std::ostream& err) {
  boost::system::error_code ec;
  const std::shared_ptr<vlx::SimulationCache> cache = vlx::CacheHive::instance()->get(cache_dir);
  if (!cache) return false;
  const fs::path folder = fs::path(cache_dir) / "render";
  fs::create_directories(folder, ec);
  if (ec) {
    err << "solvane: cannot make the render folder " << vlx::quote_path(folder.string()) << ": " << ec.message()
        << "\n";
    return false;
  }
  std::vector<int> frames;
  for (int f = first; f <= end; f += 8) frames.push_back(f);
  if (frames.empty() || frames.back() != end) frames.push_back(end);
  bool ok = true;
  for (const int f : frames) {
    const std::string path = cache->frame_path(f);
    const auto frame = read_frame(path);
    if (!frame || !frame->has_channel(vlx::kDensityChannel)) continue;
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", f);
    const std::string png = (folder / name).string();
    try {
      vlx::RenderScene scene(path, vlx::SceneSettings{});
      scene.illuminate();
      std::string error;
      if (!vlx::write_png(png, scene.render(), error)) {
        err << "solvane: " << error << "\n";
        ok = false;
        continue;
      }
      out << "rendered frame " << f << " to " << vlx::quote_path(png) << "\n";
    } catch (const std::exception& e) {
      err << "solvane: frame " << f << " not rendered: " << e.what() << "\n";
      ok = false;
    }
  }
  return ok;
}

bool report_cache(const std::string& cache_dir, int first, int end, std::ostream& out) {
  boost::system::error_code ec;
  if (!fs::is_directory(cache_dir, ec)) {
    out << "No cache folder " << vlx::quote_path(cache_dir) << "\n";
    return false;
  }
  const std::shared_ptr<vlx::SimulationCache> cache = vlx::CacheHive::instance()->get(cache_dir);
  int lowest = 0, highest = 0;
  std::string lowest_path, highest_path;
  cache->get_frame_range(lowest, lowest_path, highest, highest_path);
  out << "Cache " << vlx::quote_path(cache_dir) << ":\n";
  bool complete = true;
  int found = 0;
  const int from = std::min(first, lowest), to = std::max(end, highest);
  for (int f = from; f <= to; ++f) {
    const std::string path = cache->frame_path(f);
    const auto frame = read_frame(path);
    if (!frame) {
      if (f >= first && f <= end) {
        out << "  frame " << f << ": missing or unreadable\n";
        complete = false;
      }
      continue;
    }
    ++found;
    std::string names;
    for (const std::string& n : frame->channel_names()) names += (names.empty() ? "" : " ") + n;
    std::ostringstream line;
    line << "  frame " << f << ": " << names << "; box " << box_text(frame->voxel_bounds());
    if (frame->has_channel(vlx::kDensityChannel)) {
      vlx::MField d = frame->field(vlx::kDensityChannel);
      float lo = std::numeric_limits<float>::max(), hi = -lo;
      const vlx::FieldT<float>& g = d.cpu();
      for (int k = 0; k < g.nz(); ++k)
        for (int j = 0; j < g.ny(); ++j)
          for (int i = 0; i < g.nx(); ++i) {
            lo = std::min(lo, g(i, j, k));
            hi = std::max(hi, g(i, j, k));
          }
      line << "; density " << lo << " .. " << hi;
    } else {
      line << "; no density";
    }
    line << "; " << vlx::format_byte_size(uint64_t(fs::file_size(path, ec)), "B", 2);
    out << line.str() << "\n";
  }
  out << found << " frames read back" << (complete ? "" : ", some frames missing") << "\n";
  return complete;
}

int run_job(const JobOptions& o, std::ostream& out, std::ostream& err) {
  const std::string dir = normalized_dir(o.cache);
  auto container = std::make_shared<vlx::headless::HeadlessContainer>();
  configure_plume(*container, PlumeSettings{o.size, o.frames});
  const fs::path path(dir);
  container->cache_parent = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  container->cache_name = path.filename().string();

  vlx::headless::HeadlessSimulation sim(container);
  sim.threads = o.threads;
  sim.install_channels = install_plume_channels;
  sim.make_groups = make_plume_groups;
  const int first = 0, end = o.frames;
  std::string output_dir = dir;

  out << "Plume of " << o.size << "^3 voxels, " << o.frames << " frames at 24 fps, cache " << vlx::quote_path(dir)
      << "\n";
  boost::system::error_code ec;
  if (o.upres > 0) {
    if (!fs::is_directory(dir, ec)) {
      err << "solvane: no cache to up-resolve in " << vlx::quote_path(dir) << "\n";
      return 1;
    }
    sim.params.upres = true;
    container->settings.upres_factor = o.upres;
    output_dir = dir + "_upres";
    out << "Up-resolution by " << o.upres << " into " << vlx::quote_path(output_dir) << "\n";
  } else if (o.resume) {
    const ResumePlan plan = plan_resume(dir, first, end);
    switch (plan.kind) {
      case ResumePlan::kDone:
        out << "Nothing left to do: frames " << first << " to " << end << " are stored\n";
        return report_cache(dir, first, end, out) && (!o.render || render_cache_frames(dir, first, end, out, err))
                   ? 0
                   : 1;
      case ResumePlan::kContinue:
        sim.params.continue_run = true;
        out << "Continuing from " << vlx::kLastStateFileName << " after frame " << plan.newest << "\n";
        break;
      case ResumePlan::kFromFrame:
        container->settings.skip_initial_state = false;
        container->settings.resume_at_state_frame = true;
        container->settings.initial_state_file = plan.newest_path;
        out << "Resuming from the stored frame " << plan.newest << "\n";
        break;
      case ResumePlan::kFresh:
        out << "No stored frames: starting afresh\n";
        break;
    }
  }

  // Progress lines come through the main thread's queue.
  std::atomic<bool> ended{false};
  auto mark_end = std::make_shared<std::function<void()>>([&ended] { ended = true; });
  sim.finished_signal.connect(mark_end);
  sim.cancelled_signal.connect(mark_end);
  sim.progress_signal.connect(vlx::make_queued_slot<const std::shared_ptr<vlx::SimProgressMonitor>&>(
      [&out](const std::shared_ptr<vlx::SimProgressMonitor>& m) {
        const vlx::ProgressTimer& t = m->timer;
        // The last stage of a frame: the frame is stored.
        if (t.next_frame() != t.current_frame() + 1) return;
        char line[128];
        std::snprintf(line, sizeof line, "frame %d: %d substeps, %.3f s", t.current_frame() + 1, t.timed_frame(),
                      t.frame_seconds());
        out << line << std::endl;
      }));

  const auto started = std::chrono::steady_clock::now();
  if (!vlx::SimulationPipelineManager::start_simulation_guarded(sim)) {
    vlx::SignalQueue::instance()->process();
    err << "solvane: the run did not start (see the log " << vlx::quote_path(vlx::log_file_path()) << ")\n";
    return 1;
  }
  while (!ended) {
    vlx::SignalQueue::instance()->process();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sim.join();
  vlx::SignalQueue::instance()->process();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  sim.write_timing_csv();
  // Frames still in memory reach their files before the cache is read back.
  if (sim.params.cache) sim.params.cache->sequence.flush();
  out << "Run ended after " << seconds << " s\n";
  const bool failed = sim.failures > 0;
  if (failed) err << "solvane: the run failed (see the log " << vlx::quote_path(vlx::log_file_path()) << ")\n";
  // An up-resolution run ends with its source's last frame.
  const int last = o.upres > 0 ? int(std::min<int64_t>(end, sim.params.end_frame.frame)) : end;
  const bool complete = report_cache(output_dir, first, last, out);
  const bool rendered = !o.render || render_cache_frames(output_dir, first, last, out, err);
  return failed || !complete || !rendered ? 1 : 0;
}

}  // namespace solvane
