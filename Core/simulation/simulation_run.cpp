// A run's three phases: the start-up on the thread that asks for the run,
// the run loop on the simulation thread, and the clean-up that stores the
// resume state and releases the run's resources; plus the workspace memory
// estimate that the start-up checks.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>

#include "Core/io/binary_container_file.h"
#include "Core/io/cache_hive.h"
#include "Core/io/record_bytes.h"
#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/field_pool.h"
#include "Core/math/memory_stats.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/derived_folder.h"
#include "Core/util/logger.h"
#include "Core/util/string_util.h"

namespace fs = boost::filesystem;

namespace vlx {
namespace {

// Codec with which a state file's index is read.
constexpr uint32_t kStateIndexCodec = 3;

// The directory without trailing separators (the root stays "/"), so that its
// parent and its own name are those of the directory itself.
std::string without_trailing_separators(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir;
}

std::string join(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

// The state file a start loads, opened once for its index and every
// channel: one the cache keeps in its folder (the resume state, or a frame
// of the cache itself) is read as such, relative to the folder the cache
// holds and never through a link; any other at its path. Neither is waited
// on when it is a pipe or a device: only a regular file is read. Null when
// it does not open.
std::shared_ptr<SimulationCacheFrame> open_state(const std::shared_ptr<SimulationCache>& cache, const std::string& file,
                                                 bool kept) {
  int error = 0;
  const fs::path path(file);
  if (cache && (kept || CacheHive::same_directory(path.parent_path().string(), cache.get()))) {
    const std::string name = path.filename().string();
    if (const std::shared_ptr<const HeldFolder> folder = cache->held_folder())
      return SimulationCacheFrame::open_once(folder, name, kStateIndexCodec, error);
    return cache->kept_frame_file(name, kStateIndexCodec);
  }
  return SimulationCacheFrame::open_once(file, kStateIndexCodec, error);
}

void log_cleanup_failure(SimulationPipelineManager& m) {
  try {
    m.cleanup();
  } catch (const std::exception& e) {
    log_message(std::string("Exception during simulation cleanup: ") + e.what(), LogLevel::Error);
  } catch (...) {
    log_message("Unknown exception during simulation cleanup", LogLevel::Error);
  }
}

}  // namespace

uint64_t estimate_workspace_memory(int32_t nx, int32_t ny, int32_t nz, const std::set<std::string>& simulated,
                                   const std::set<std::string>& cached, bool low_memory, bool gpu, bool has_solids,
                                   bool upres, uint64_t& cached_bytes) {
  // The solver's grids are enlarged: 3 extra cells on the thinnest axis, 2 on
  // the others.
  int32_t px = 2, py = 2, pz = 2;
  if (nz < nx && nz < ny)
    pz = 3;
  else if (ny < nx)
    py = 3;
  else
    px = 3;
  const uint64_t F = uint64_t(std::max(0, nx + px)) * uint64_t(std::max(0, ny + py)) *
                     uint64_t(std::max(0, nz + pz)) * 4u;
  const int64_t s = int64_t(simulated.size());
  const int64_t t = has_solids ? 1 : 0, u = upres ? 1 : 0, L = low_memory ? 1 : 0, G = gpu ? 1 : 0;
  int64_t a = (G ? 0 : (L ? 3 : 6)) + (u ? 0 : 3) + 2;
  if (u) a = std::max<int64_t>(a, 6);
  if (!G && !u) a = std::max<int64_t>(a, 5 * t);
  const int64_t b = u ? 0 : 3 * t + 5 + ((G && t) ? 1 : 0);
  const bool texture_simulated = simulated.count(kTextureUChannel) != 0;
  const int64_t core = s + ((G || u) ? 3 : 4 * t + 3) + std::max(a, b) + (texture_simulated ? 2 : (u ? 3 : 0));
  int64_t m = 0;
  if (texture_simulated && cached.count(kTextureUChannel)) m += 2;
  if (cached.count(kVelocityUChannel)) m += 3;
  if (t && cached.count(kSolidChannel)) m += 1;
  for (const std::string& name : simulated)
    if (cached.count(name)) m += 1;
  cached_bytes = uint64_t(m) * F;
  return uint64_t(L ? core : core + m) * F;
}

void SimulationPipelineManager::unbind_start_folder() {
  if (start_bound_cache) start_bound_cache->unbind_folder();
  start_bound_cache.reset();
}

bool SimulationPipelineManager::start_simulation() {
  SimulationParameters& p = params;
  abort_requested = false;
  stop_requested = false;
  // A binding of the start lasts only when the start succeeds.
  unbind_start_folder();
  struct StartBinding {
    SimulationPipelineManager& manager;
    bool kept = false;
    ~StartBinding() {
      if (!kept) manager.unbind_start_folder();
    }
  } start_binding{*this};

  // The directory the container is pointed at once the start succeeds (an
  // up-resolution run writes beside its source).
  std::string repoint_parent, repoint_name;
  if (!preview_only) {
    std::shared_ptr<SimulationCache> cache = container().get_cache(true);
    if (!cache) {
      log_message("Failed to create cache directory.", LogLevel::Error);
      container().show_error(
          "ERROR", "Failed to create cache directory for simulation output.\nPlease check the cache path parameter.");
      return false;
    }
    // The folder the run writes must take a file; an up-resolution's source
    // is only read (it may be a cache the user may only read).
    auto writable = [this](const std::shared_ptr<SimulationCache>& folder, const std::string& dir) {
      if (folder && folder->have_valid_cache_dir()) return true;
      const std::string text = "Cache directory is not writable:\n" + quote_path(dir);
      log_message(text, LogLevel::Error);
      container().show_error("ERROR", text);
      return false;
    };
    if (!p.upres && !writable(cache, cache->get_directory())) return false;
    if (p.upres) {
      p.upres_source = cache;
      const fs::path source(without_trailing_separators(cache->get_directory()));
      repoint_parent = source.parent_path().string();
      repoint_name = source.filename().string() + "_upres";
      const std::string dir = join(repoint_parent, repoint_name);
      // The folder is derived from the source's: made and opened inside the
      // source's parent, never through a link (or into a file) that someone
      // who may write that parent put under its name, and the run's frames
      // go into the folder opened here.
      int error = 0;
      const int held = open_derived_folder(repoint_parent, repoint_name, error);
      if (held < 0) {
        const std::string text = "Cannot write the up-resolution into its folder " + quote_path(dir) + ": " +
                                 derived_folder_problem(error) + ".\nAn up-resolution writes only into a folder of its "
                                 "own beside its source.";
        log_message(text, LogLevel::Error);
        container().show_error("ERROR", text);
        return false;
      }
      // Its cache is opened on the folder opened here, so that nothing of
      // the open goes through the name either.
      bool bound = false;
      int bind_error = 0;
      p.cache = CacheHive::instance()->get(dir, held, SimulationCache::Access::kWrite, bound, bind_error);
      ::close(held);
      if (!p.cache)
        log_message("Cannot hold the cache folder " + quote_path(dir) + ": " + std::strerror(bind_error), LogLevel::Error);
      if (bound) start_bound_cache = p.cache;
      if (p.cache) p.cache->set_codec(p.cache_codec);
      if (!writable(p.cache, dir)) return false;
    } else {
      p.cache = cache;
    }
    if (save_project_copy) container().autosave_project();
  }
  purge_field_pools();
  purge_record_bytes();

  container().cached_channels(p.simulated_channels, p.cached_channels, p.upres);
  container().prepare_upres(p);
  container().fill_sim_parameters(p, p);
  evaluate_scene_at(p.current_frame, p.start_frame);
  bool has_solids = false;
  if (object_groups) {
    object_groups->build_groups();
    has_solids = object_groups->has_solids();
  }

  const VectorT<int, 3> size = box_dims(p.container_bounds);
  uint64_t cached_bytes = 0;
  const uint64_t estimate = estimate_workspace_memory(size[0], size[1], size[2], p.simulated_channels,
                                                      p.cached_channels, p.low_memory, false, has_solids, p.upres,
                                                      cached_bytes);
  if (!fits_in_physical_memory(estimate)) {
    log_message("Maximum simulation workspace " + format_byte_size(estimate, "B", 2) + " too big for physical memory",
                LogLevel::Error);
    if (!confirm_memory_warning()) return false;
  }

  progress_timer.start(int32_t(p.start_frame.frame), int32_t(p.end_frame.frame));
  store_initial_frame = true;

  if (!preview_only) {
    // The resume state is a file the cache keeps in its folder: read as one
    // (relative to the bound folder, never through a link in its place); a
    // state file the user names is read at its path.
    std::shared_ptr<SimulationCacheFrame> frame;
    std::string state_path;
    if (p.continue_run) {
      state_path = p.cache ? join(p.cache->get_directory(), kLastStateFileName) : std::string(kLastStateFileName);
      frame = open_state(p.cache, kLastStateFileName, true);
    } else if (!p.skip_initial_state && !p.initial_state_file.empty()) {
      state_path = p.initial_state_file;
      frame = open_state(p.cache, p.initial_state_file, false);
    }
    if (!state_path.empty()) {
      bool readable = false;
      if (frame) {
        frame->reset();
        try {
          readable = frame->read_index();
        } catch (const std::exception& e) {
          log_message(std::string("Damaged simulation state: ") + e.what(), LogLevel::Error);
        }
        // A state with some of its records lost would resume a different run.
        if (readable && !frame->damage().empty()) {
          log_message("Damaged simulation state: " + frame->damage(), LogLevel::Error);
          readable = false;
        }
      }
      if (readable) {
        load_state_from_frame(frame);
        if (p.continue_run || p.resume_at_state_frame) {
          store_initial_frame = false;
          p.resume_frame = frame->frame_time();
        }
      } else {
        log_message("Failed to load simulation state from '" + quote_path(frame ? frame->file_path() : state_path) + "'",
                    LogLevel::Error);
      }
    }
  }

  if (run_mode != 2)
    while (p.current_frame.frame < p.resume_frame.frame) advance_scene(p.current_frame, Rational(1, 1));

  // The run starts at the scene's frame (a resumed run at the frame it goes
  // on after), from which each frame adds its exact duration.
  p.set_time(scaled_seconds(frames_of(p.current_frame), p.current_frame.rate, p.time_scale),
             scaled_seconds(Rational(1, 1), p.current_frame.rate, p.time_scale));

  progress_frame = int32_t(p.current_frame.frame);
  progress_timer.update(progress_frame, 0, 1, 0, 1);
  // Only a start that succeeds moves the container to the up-resolution
  // directory.
  if (!repoint_name.empty()) container().set_cache_dir(repoint_parent, repoint_name);
  start_binding.kept = true;
  running = true;
  return true;
}

bool SimulationPipelineManager::start_simulation_guarded(SimulationPipelineManager& m) {
  try {
    if (!m.start_simulation()) return false;
    m.start_thread();
    return true;
  } catch (const std::exception& e) {
    log_message(std::string("std::exception during simulation ") + e.what(), LogLevel::Error);
  } catch (...) {
    log_message("Unknown exception during simulation", LogLevel::Error);
  }
  try {
    m.report_failure();
  } catch (...) {
    log_message("Unknown exception during simulation", LogLevel::Error);
  }
  log_cleanup_failure(m);
  return false;
}

void SimulationPipelineManager::run_simulation_guarded(SimulationPipelineManager& m) {
  if (!m.running) return;
  m.simulation_thread = pthread_self();
  try {
    while (m.step_frame()) m.between_frames();
  } catch (const std::exception& e) {
    log_message(std::string("Exception during simulation ") + e.what(), LogLevel::Error);
    m.report_failure();
  } catch (...) {
    log_message("Unknown exception during simulation", LogLevel::Error);
    m.report_failure();
  }
  log_cleanup_failure(m);
}

void SimulationPipelineManager::cleanup() {
  // A resume state that cannot be written (a full disk, a removed folder)
  // still lets the clean-up release the run; its error is the clean-up's.
  std::exception_ptr state_error;
  if (!preview_only && running && remaining_substeps == 0 && !params.upres) {
    try {
      store_last_state();
    } catch (...) {
      state_error = std::current_exception();
    }
  }
  running = false;
  abort_requested = false;
  stop_requested = false;
  reset();
  release_modules();
  {
    std::lock_guard<std::mutex> lock(object_mutex);
    object_groups.reset();
  }
  purge_field_pools();
  purge_record_bytes();
  unbind_start_folder();
  if (state_error) std::rethrow_exception(state_error);
}

}  // namespace vlx
