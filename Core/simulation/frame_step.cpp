// The frame step: substeps by the CFL condition, nine stages per substep
// over the modules, progress reports, frame storage, timings and log lines.

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <mutex>
#include <sstream>

#include "Core/math/cuda_field.h"
#include "Core/simulation/fluid_system.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/velocity_field.h"
#include "Core/simulation/velocity_projection.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

constexpr const char* kSource = "Core/simulation/simulation_pipeline_manager";
constexpr int32_t kStages = 9;

// The thirteen timing keys, in the order of the timing record and log line.
const char* const kTimingKeys[13] = {"obj", "src", "sol", "res", "beg", "cad", "cna",
                                     "vad", "vna", "prj", "sav", "tot", "out"};

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Wall-time intervals of one frame step: each lap runs from the end of the
// previous one and is added to a key.
class StageClock {
 public:
  explicit StageClock(std::map<std::string, double>& timings) : timings_(timings), last_(Clock::now()) {}
  void lap(const char* key) {
    const Clock::time_point now = Clock::now();
    timings_[key] += seconds_between(last_, now);
    last_ = now;
  }
  // Starts the next interval here (work timed elsewhere or not at all).
  void restart() { last_ = Clock::now(); }

 private:
  std::map<std::string, double>& timings_;
  Clock::time_point last_;
};

Rational normalized(Rational r) {
  r.normalize();
  return r;
}

// r x num / den, normalised.
Rational scaled(const Rational& r, int64_t num, int64_t den) { return normalized(Rational(r.num * num, r.den * den)); }

}  // namespace

double SimulationPipelineManager::compute_substeps() {
  const SimulationParameters& p = params;
  if (p.max_substeps < 2) {
    cfl_step = p.frame_duration;
  } else {
    const double vmax = velocity ? velocity->max_velocity() : 0.0;
    if (!std::isfinite(vmax)) throw Exception("The velocity is not finite", kSource, __LINE__, "Exception");
    cfl_step = p.voxel_size * p.cfl_factor / vmax;  // a still fluid gives an infinite step
  }
  const double remaining = remaining_fraction.to_double() * p.frame_duration;
  // Planned in double and limited before the conversion: at least one
  // substep, at most what max_substeps leaves (a max_substeps below 1 counts
  // as 1).
  const int32_t limit = std::max(1, p.max_substeps - p.substep);
  const double wanted = std::ceil(remaining / cfl_step);
  int32_t n = 1;
  if (wanted >= double(limit))
    n = limit;
  else if (wanted > 1.0)
    n = int32_t(wanted);
  remaining_substeps = n;
  const double step = remaining / double(n);
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << "CFL " << step / cfl_step << ", frame " << p.frame_duration << ", step " << step;
  log_message(os.str(), LogLevel::Detail);
  return step;
}

void SimulationPipelineManager::report_stage_progress(int32_t stage, int32_t of) {
  progress_timer.update(progress_frame, params.substep, params.substep + remaining_substeps, stage, of);
  progress_dims = box_dims(params.voxel_bounds);
  auto monitor = std::make_shared<SimProgressMonitor>();
  monitor->timer = progress_timer;
  monitor->dims = progress_dims;
  progress_signal.emit(monitor);
}

void SimulationPipelineManager::update_objects_for_time(SimulationParameters& record) {
  Clock::time_point t0 = Clock::now();
  auto take = [&](int slot) {
    const Clock::time_point t1 = Clock::now();
    object_update_times[size_t(slot)] = seconds_between(t0, t1);
    t0 = t1;
  };
  if (object_groups) object_groups->build_groups();
  take(0);
  if (object_groups) object_groups->prepare_update();
  take(1);
  advance_scene(record.current_frame, scaled(remaining_fraction, 1, std::max(1, remaining_substeps)));
  container().fill_sim_parameters(record, record);
  take(2);
  if (object_groups) object_groups->update();
  take(3);
}

void SimulationPipelineManager::initialize_simulation() {
  if (initialised) return;
  create_default_modules();
  params.step_duration = 0.0;
  sync_point();
  for (const auto& m : modules) m->clear();
  for (const auto& m : modules) m->begin_frame();
  for (const auto& m : modules) m->begin_update();
  update_objects();
  for (const auto& m : modules) m->after_velocity_advection();
  for (const auto& c : channels) c->diffuse();
  std::lock_guard<std::mutex> lock(object_mutex);
  update_sources();
  update_container_bounds(AABBoxT<int, 3>(), 0.0);
  for (const auto& c : channels) c->dissipate();
  for (const auto& m : modules) m->after_sources();
  sync_point();
  for (const auto& m : modules) m->end_update();
  for (const auto& m : modules) m->end_frame();
  initialised = true;
}

bool SimulationPipelineManager::step_frame() {
  SimulationParameters& p = params;
  if (!running || stop_requested) return false;
  if (run_mode != 2 && p.current_frame.frame >= p.end_frame.frame) return false;

  if (store_initial_frame) {
    progress_timer.update(progress_frame, 0, 1, 0, 1);
    initialize_simulation();
    store_frame();
    clear_work_fields();
    progress_timer.update(progress_frame, 1, 1, 1, 1);
    store_initial_frame = false;
    return !stop_requested;
  }

  if (!velocity) initialize_simulation();
  auto timing = std::make_shared<FrameTiming>();
  for (const char* key : kTimingKeys) timing->timings[key] = 0.0;
  std::map<std::string, double>& t = timing->timings;
  const Clock::time_point start = Clock::now();
  t["out"] = seconds_between(step_boundary_time, start);
  step_boundary_time = start;
  StageClock clock(t);

  p.set_time(p.exact_time, scaled_seconds(Rational(1, 1), p.current_frame.rate, p.time_scale));
  p.frame_elapsed = 0.0;
  p.substep = 0;
  remaining_fraction = Rational(1, 1);
  if (p.time_scale == 0.0) {
    // A frame without substeps: the scene advances, nothing is simulated.
    update_objects();
    sync_point();
    remaining_fraction = Rational(0, 1);
  }
  for (const auto& m : modules) m->begin_frame();
  clock.lap("beg");

  VelocityField& vel = *velocity;
  auto on_modules = [&](void (SimulationModule::*hook)()) {
    for (const auto& m : modules) ((*m).*hook)();
  };
  // The objects stay put from the source emission to the solid update.
  std::unique_lock<std::mutex> objects(object_mutex, std::defer_lock);
  // The stages of a substep in order: the progress stage reported before the
  // work (kUnreported: none), the work, and what follows it on the clock: a
  // lap added to the timing key, nothing (the interval goes on), or a new
  // interval (the work timed itself).
  constexpr int32_t kUnreported = -1;
  enum class After { kLap, kNothing, kRestart };
  struct Stage {
    int32_t report;
    std::function<void()> work;
    const char* key;
    After after = After::kLap;
  };
  bool solve_aborted = false;
  const Stage stages[] = {
      {0, [&] { if (p.upres) update_container_bounds(AABBoxT<int, 3>(), p.step_duration); }, "res"},
      {kUnreported, [&] { on_modules(&SimulationModule::begin_update); }, "beg"},
      {1, [&] { on_modules(&SimulationModule::begin_advection); }, "beg"},
      {2, [&] { for (const auto& c : channels) c->advect(vel); vel.advect_queued_channels(); }, "cad"},
      {kUnreported, [&] { on_modules(&SimulationModule::end_advection); }, "beg"},
      {3, [&] { vel.advect(); }, "vad"},
      {4, [&] { update_objects(); }, "obj"},
      {kUnreported, [&] { on_modules(&SimulationModule::after_velocity_advection); }, "beg"},
      {5, [&] { for (const auto& c : channels) c->diffuse(); }, "cna"},
      {kUnreported, [&] { vel.damp(*projection, *this); }, "vna", After::kRestart},
      {kUnreported,
       [&] {
         source_bounds = AABBoxT<int, 3>();
         objects.lock();
         update_sources();
       },
       "src"},
      {6, [&] { for (const auto& c : channels) c->dissipate(); }, "cna"},
      {kUnreported, [&] { on_modules(&SimulationModule::after_sources); }, "beg"},
      {7, [&] { if (!p.upres) adapt_to_content(); }, "res"},
      {kUnreported,
       [&] {
         if (!p.upres) {
           update_solids();
           if (solid_field.has_data()) {
             for (const auto& m : modules) m->set_solid(&solid_field);
             projection->set_solid_velocities(&solid_velocity_u, &solid_velocity_v, &solid_velocity_w);
           }
         }
       },
       "sol"},
      {kUnreported,
       [&] {
         objects.unlock();
         if (run_mode == 2 || p.current_frame.frame < p.end_frame.frame) sync_point();
       },
       nullptr, After::kNothing},
      {8,
       [&] {
         try {
           vel.project(*projection, *this);
         } catch (const AbortException&) {
           solve_aborted = true;  // an aborted pressure solve ends the run quietly
         }
       },
       "prj", After::kRestart},
  };
  while (remaining_fraction.num > 0) {
    p.step_duration = compute_substeps();
    for (const Stage& stage : stages) {
      if (stage.report != kUnreported) {
        report_stage_progress(stage.report, kStages);
        if (abort_requested) return false;
      }
      stage.work();
      if (solve_aborted) return false;
      if (stage.after == After::kLap)
        clock.lap(stage.key);
      else if (stage.after == After::kRestart)
        clock.restart();  // the key's time is the work's own measure
    }
    on_modules(&SimulationModule::end_update);
    // The last substep keeps its work fields for the frame storage.
    if (remaining_substeps > 1) clear_work_fields();
    remaining_fraction = scaled(remaining_fraction, remaining_substeps - 1, remaining_substeps);
    remaining_substeps -= 1;
    p.frame_elapsed = (1.0 - remaining_fraction.to_double()) * p.frame_duration;
    p.substep += 1;
    clock.restart();
  }

  p.set_time(p.exact_time + p.exact_frame_duration, p.exact_frame_duration);
  store_frame();
  clock.lap("sav");
  for (const auto& m : modules) m->end_frame();
  clear_work_fields();
  const Clock::time_point end = Clock::now();
  t["tot"] = seconds_between(step_boundary_time, end);
  step_boundary_time = end;
  progress_timer.set_frame_time(p.substep, t["tot"]);
  report_stage_progress(9, kStages);
  progress_frame += 1;

  t["vna"] = vel.forces_seconds;
  t["prj"] = vel.projection_seconds;
  timing->steps = p.substep;
  timing->frame = int32_t(p.current_frame.frame);
  timing->processor = compute_device_name(current_thread_id());
  timing->box = p.voxel_bounds;
  frame_timings.push_back(timing);

  std::ostringstream transfers;
  transfers << "CPU->GPU " << cuda_transfer_counts.uploads << ", GPU->CPU " << cuda_transfer_counts.downloads;
  cuda_transfer_counts = CUDATransferCounts();
  log_message(transfers.str(), LogLevel::Detail);
  log_message("Sim using " + timing->processor, LogLevel::Info);
  std::ostringstream line;
  line.imbue(std::locale::classic());
  line << timing->frame << "F #" << timing->steps;
  for (const char* key : kTimingKeys) line << " " << key << "(" << t[key] << ")";
  log_message(line.str(), LogLevel::Info);
  return !stop_requested;
}

}  // namespace vlx
