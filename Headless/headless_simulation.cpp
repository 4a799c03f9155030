/*
 * Runs a simulation without a host. The container answers the pipeline's questions from plain
 * settings, and the manager steps the frames on a thread of its own, setting the scene clock
 * itself except in run mode 2. start_simulation prepares the run on the caller's thread,
 * start_thread launches the loop, and join or the destructor waits for its end. One lock guards
 * the thread handle; another guards the failure causes and finished frames, which other threads
 * read as copies.
 */
#include "Headless/headless_simulation.h"

#include <cmath>

#include <boost/filesystem.hpp>
#include <cstdio>

#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"
#include "Core/util/string_util.h"

namespace fs = boost::filesystem;

namespace vlx::headless {
namespace {

// Seconds of a frame position at its rate.
double seconds_of(const FrameTime& t) {
  // At a rate of 24/1, frame 12 with fraction 1/2 is 12.5 / 24, about 0.521 s. A zero rate gives 0
  // instead of a division by zero.
  Rational rate = t.rate;
  rate.normalize();
  if (rate.num == 0) return 0.0;
  Rational f = t.fraction;
  f.normalize();
  return (double(t.frame) + (f.den != 0 ? f.to_double() : 0.0)) * double(rate.den) / double(rate.num);
}

}  // namespace

// --- Container ---------------------------------------------------------------

void HeadlessContainer::prepare_upres(SimulationParameters& r) {
  const SimulationParameters& s = settings;
  r.start_frame = s.start_frame;
  r.end_frame = s.end_frame;
  r.resume_frame = s.start_frame;
  r.voxel_size = s.voxel_size;
  r.adaptive_container = s.adaptive_container;
  r.upres_factor = s.upres_factor;
  r.low_memory = s.low_memory;
  r.skip_initial_state = s.skip_initial_state;
  r.resume_at_state_frame = s.resume_at_state_frame;
  r.initial_state_file = s.initial_state_file;
  r.cache_codec = 4;
  if (!r.check_upres_source()) log_message("Failed to prepare upres", LogLevel::Error);
}

void HeadlessContainer::fill_sim_parameters(const SimulationParameters& current, SimulationParameters& r) {
  (void)current;
  const SimulationParameters& s = settings;
  // An up-resolution run keeps the voxel size and box of its source.
  if (!r.upres) {
    r.voxel_size = s.voxel_size;
    r.container_bounds = s.container_bounds;
  } else {
    // The whole numbers strictly between min and max become f times as many, and min and max stay
    // just outside them. With f = 2, -1..10 (10 inside) becomes -1..20 (20 inside).
    const int f = r.upres_factor;
    AABBoxT<int, 3> b = s.container_bounds;
    if (!b.empty())
      for (int a = 0; a < 3; ++a) {
        b.min[a] = (b.min[a] + 1) * f - 1;
        b.max[a] = b.max[a] * f;
      }
    r.container_bounds = b;
  }
  r.velocity_threshold = s.velocity_threshold;
  r.time_scale = s.time_scale;
  r.velocity_advection = s.velocity_advection;
  r.channel_advection = s.channel_advection;
  r.advection_interpolation = s.advection_interpolation;
  r.advection_tracer = s.advection_tracer;
  r.cfl_factor = s.cfl_factor;
  r.tracer_parameter = s.tracer_parameter;
  for (int i = 0; i < 6; ++i) r.open_sides[i] = s.open_sides[i];
  r.pressure_solid_iterations = s.pressure_solid_iterations;
  r.pressure_cycles = s.pressure_cycles;
  r.max_substeps = s.max_substeps;
  r.pressure_tolerance = s.pressure_tolerance;
  r.vorticity_strength = s.vorticity_strength;
  r.vorticity_mask_channel = s.vorticity_mask_channel;
  r.vorticity_mask_curve = s.vorticity_mask_curve;
  r.curl_noise_time = s.curl_noise_time;
  r.curl_noise_phase = s.curl_noise_phase;
  r.curl_noise_base_frequency = s.curl_noise_base_frequency;
  r.curl_noise_frequency = s.curl_noise_frequency;
  r.curl_noise_strength = s.curl_noise_strength;
  r.curl_noise_octaves = s.curl_noise_octaves;
  r.curl_noise_falloff = s.curl_noise_falloff;
  r.curl_noise_mask_channel = s.curl_noise_mask_channel;
  r.curl_noise_mask_curve = s.curl_noise_mask_curve;
  r.upres_noise_strength = s.upres_noise_strength;
  r.upres_noise_falloff = s.upres_noise_falloff;
  r.damping = s.damping;
  r.clamp_velocity = s.clamp_velocity;
  r.extrapolate_into_solids = s.extrapolate_into_solids;
  r.snap_closed_sides = s.snap_closed_sides;
  r.wind_direction = s.wind_direction;
  r.wind_speed = s.wind_speed;
  r.box_margin = s.box_margin;
  // The channels' settings, for the channels the run registered.
  for (auto& [name, channel] : r.channel_parameters) {
    // Settings for a channel that is not registered are ignored, and a registered channel without
    // settings keeps its present values.
    auto it = s.channel_parameters.find(name);
    if (it != s.channel_parameters.end()) channel = it->second;
  }
}

void HeadlessContainer::container_bounds(AABBoxT<int, 3>& out, double voxel_size) {
  (void)voxel_size;
  out = settings.container_bounds;
}

void HeadlessContainer::cached_channels(std::set<std::string>& simulated_out, std::set<std::string>& cached_out,
                                        bool upres) {
  (void)upres;
  simulated_out = simulated;
  cached_out = cached;
}

std::string HeadlessContainer::cache_dir() const { return (fs::path(cache_parent) / cache_name).string(); }

std::shared_ptr<SimulationCache> HeadlessContainer::get_cache(bool create) {
  const std::string dir = cache_dir();
  boost::system::error_code ec;
  if (create) fs::create_directories(dir, ec);
  // Whether the folder exists now decides, not the result of creating it; both calls report
  // through `ec` instead of throwing.
  if (!fs::is_directory(dir, ec)) return nullptr;
  return CacheHive::instance()->get(dir);
}

void HeadlessContainer::set_cache_dir(const std::string& folder, const std::string& name) {
  cache_parent = folder;
  cache_name = name;
}

void HeadlessContainer::show_error(const std::string& caption, const std::string& message) {
  errors_shown.push_back(message);
  if (!echo_errors) return;
  std::fprintf(stderr, "%s\n", escape_as_one_line(caption + ": " + message).c_str());
}

// --- Manager -------------------------------------------------------------------

HeadlessSimulation::HeadlessSimulation(std::shared_ptr<HeadlessContainer> container,
                                       std::shared_ptr<HeadlessScene> scene)
    : container_(std::move(container)), scene_(std::move(scene)) {}

// The thread uses this object's members and overrides, so it must end before they are destroyed.
// Destroying a joinable std::thread would also end the process.
HeadlessSimulation::~HeadlessSimulation() {
  request_stop();
  join();
}

void HeadlessSimulation::start_thread() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  // Assigning over a joinable std::thread ends the process, so the thread of an earlier run is
  // joined first.
  if (thread_.joinable()) thread_.join();
  const int run_device = parameters().upres ? -1 : device;
  const int loop_threads = threads;
  // Set before the thread exists, so that a caller who polls at once does not take the run for
  // ended.
  thread_running_ = true;
  timings_seen_ = get_frame_timings().size();
  thread_ = std::thread([this, run_device, loop_threads] {
    if (loop_threads > 0) set_parallel_max_threads(loop_threads);
    // The device registry is keyed by thread, so the choice start_simulation made on the calling
    // thread does not cover this one.
    select_compute_device(run_device, false);
    run_simulation_guarded(*this);
    thread_running_ = false;
  });
}

void HeadlessSimulation::add_failure(const std::string& cause) {
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    failure_causes_.push_back(cause);
  }
  // Counted after the cause is stored, so a reader who sees the new count also finds the cause.
  ++failures;
}

std::vector<std::string> HeadlessSimulation::failure_causes() const {
  std::lock_guard<std::mutex> lock(record_mutex_);
  return failure_causes_;
}

void HeadlessSimulation::report_failure() {
  std::string cause = "unknown error";
  // Rethrowing recovers the error's type. Outside a handler, or for an error not derived from
  // std::exception, the cause stays "unknown error".
  if (const std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      cause = user_message(e);
    } catch (...) {
    }
  }
  add_failure(cause);
}

void HeadlessSimulation::join() {
  // The lock is held during the wait, so two callers cannot join the same thread. The simulation
  // thread must not call this, as it would wait for itself.
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

void HeadlessSimulation::request_stop() { request_abort(); }

void HeadlessSimulation::evaluate_scene_at(FrameTime& out, const FrameTime& at) {
  if (get_run_mode() == 2) {
    // The interactive mode follows the scene's own clock.
    FrameTime t = at;
    // Here the clock is read, not set: 0.52 s at 24 frames per second is 12.48, which gives frame
    // 12 and no fraction.
    const double frames = scene_->time * at.rate.to_double();
    t.frame = int64_t(frames);
    t.fraction = Rational(0, 1);
    out = t;
    return;
  }
  out = at;
  scene_->time = seconds_of(at);
}

void HeadlessSimulation::advance_scene(FrameTime& t, Rational step) {
  if (get_run_mode() == 2) {
    t.frame = int64_t(scene_->time * t.rate.to_double());
    t.fraction = Rational(0, 1);
    return;
  }
  if (step.num == 0) return;
  Rational f = t.fraction + step;
  f.normalize();
  // Carries whole frames out of the fraction: frame 10 and 3/4 plus a step of 1/2 makes 5/4, so
  // frame 11 and 1/4. Without the test on den, a zero denominator could keep the loop running
  // forever.
  while (f.den > 0 && f.num >= f.den) {
    f.num -= f.den;
    t.frame += 1;
  }
  t.fraction = f;
  scene_->time = seconds_of(t);
}

bool HeadlessSimulation::start_simulation() {
  select_compute_device(parameters().upres ? -1 : device, false);
  // The installer adds modules at every start, so those of the run before are released first.
  release_modules();
  if (install_channels) install_channels(*this);
  lock_objects().groups = make_groups ? make_groups(*this) : nullptr;
  const bool ok = SimulationPipelineManager::start_simulation();
  if (!ok) on_cancelled().emit();
  return ok;
}

void HeadlessSimulation::cleanup() {
  // Read before the base clean-up, so that nothing it does to the flags can change which signal is
  // sent.
  const bool stopped = stop_asked() || abort_asked();
  // The frame stepped by the call that ended the run (a stop after the
  // frame) has its timing but no record yet.
  between_frames();
  // The end is signalled whatever the clean-up throws, so that nobody waits
  // for it in vain; the error still reaches the caller's log line.
  try {
    SimulationPipelineManager::cleanup();
  } catch (const std::exception& e) {
    add_failure(std::string("the clean-up failed: ") + user_message(e));
    on_cancelled().emit();
    throw;
  } catch (...) {
    add_failure("the clean-up failed");
    on_cancelled().emit();
    throw;
  }
  if (stopped)
    on_cancelled().emit();
  else
    on_finished().emit();
}

void HeadlessSimulation::store_frame() {
  if (get_preview_only()) {
    // A preview run keeps its frame in the container and skips the base store. A channel without
    // data clears the old preview instead of leaving it on show.
    MField f = field(container_->preview_channel);
    if (f.has_data())
      container_->preview.copy_from(f);
    else
      container_->preview.clear();
    return;
  }
  SimulationPipelineManager::store_frame();
}

void HeadlessSimulation::sync_point() {
  // An up-resolution run stays on the CPU chosen at its start.
  if (!parameters().upres) select_compute_device(device, false);
}

void HeadlessSimulation::test_break() {}

void HeadlessSimulation::between_frames() {
  // The initial frame has no timing; each stepped frame adds one.
  if (get_frame_timings().size() <= timings_seen_) return;
  // cleanup calls this method once more, and the updated count keeps a frame from being recorded
  // twice.
  timings_seen_ = get_frame_timings().size();
  const FrameTiming& t = *get_frame_timings().back();
  FrameDone done;
  done.frame = int(parameters().current_frame.frame);
  done.substeps = t.steps;
  const auto total = t.timings.find("tot");
  done.seconds = total == t.timings.end() ? 0.0 : total->second;
  // A frame of 0.04 s with a CFL step of 0.01 s gives a demand of 4; a zero or infinite step gives
  // 0.
  done.cfl_demand = cfl_step_length() > 0.0 && std::isfinite(cfl_step_length()) ? parameters().frame_duration / cfl_step_length() : 0.0;
  std::lock_guard<std::mutex> lock(record_mutex_);
  frames_done_.push_back(done);
}

std::vector<HeadlessSimulation::FrameDone> HeadlessSimulation::frames_done() const {
  std::lock_guard<std::mutex> lock(record_mutex_);
  return frames_done_;
}

}  // namespace vlx::headless
