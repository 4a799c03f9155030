#pragma once
// The owner of a simulation run: the solver modules, the parameter record,
// the object groups, the per-substep work fields, the run flags, progress,
// timings and the signals to the simulation window. The frame step drives
// the modules through their hooks; the host side supplies the scene, the
// thread and the container through the pure operations.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <pthread.h>

#include "Core/io/frame_time.h"
#include "Core/math/aabbox.h"
#include "Core/math/affine.h"
#include "Core/math/mfield.h"
#include "Core/math/rational.h"
#include "Core/simulation/fluid_container.h"
#include "Core/simulation/simulation_module.h"
#include "Core/simulation/simulation_object.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/math/progress_timer.h"
#include "Core/util/signal.h"

namespace vlx {

class VelocityField;
class VelocityProjection;
class ScalarFluidChannel;
class VorticityConfinement;
class CurlNoise;
class SimulationCache;
class SimulationCacheFrame;

// Name of the resume state in a cache directory, and of the timing table.
inline constexpr const char* kLastStateFileName = "LastSimState.bcf";
inline constexpr const char* kTimingTableFileName = "SimulationTiming.csv";

// Bytes of the workspace of a run on an nx x ny x nz box (whole float fields
// of the enlarged solver grid); cached_bytes receives the cached-channel term.
uint64_t estimate_workspace_memory(int32_t nx, int32_t ny, int32_t nz, const std::set<std::string>& simulated,
                                   const std::set<std::string>& cached, bool low_memory, bool gpu, bool has_solids,
                                   bool upres, uint64_t& cached_bytes);

// The timing record of one simulated frame (seconds per stage key).
struct FrameTiming {
  std::map<std::string, double> timings;
  int32_t steps = 0;
  int32_t frame = 0;
  std::string processor;
  AABBoxT<int, 3> box;
};

// The progress record handed to the simulation window at every stage.
struct SimProgressMonitor {
  ProgressTimer timer;
  VectorT<int, 3> dims{{0, 0, 0}};
};

// Writes "[lo x,lo y,lo z]->[hi x,hi y,hi z]".
void print_box(std::ostream& os, const AABBoxT<int, 3>& box);

// Cell dimensions of a voxel box (0 when empty).
VectorT<int, 3> box_dims(const AABBoxT<int, 3>& box);

class SimulationPipelineManager : public VelocityEmitter,
                                  public FieldSet,
                                  public SimulationObjectContext,
                                  public ModuleContext {
 public:
  SimulationPipelineManager();
  ~SimulationPipelineManager() override;
  SimulationPipelineManager(const SimulationPipelineManager&) = delete;
  SimulationPipelineManager& operator=(const SimulationPipelineManager&) = delete;

  // --- Velocity emitter: every emitter, then the sources ------------------
  void apply(VelocityField& velocity) override;
  bool add_divergence(MField& divergence) override;

  // --- Host operations ------------------------------------------------------
  // The object update of a substep (the core form: update_objects_for_time
  // on the run's record).
  virtual void update_objects();
  virtual void start_thread() = 0;
  virtual void sync_point() {}
  // out = the scene time to simulate at (normally `at`), the scene evaluated there.
  virtual void evaluate_scene_at(FrameTime& out, const FrameTime& at) = 0;
  // Advances t by `step` frames and evaluates the scene there.
  virtual void advance_scene(FrameTime& t, Rational step) = 0;
  virtual void between_frames() {}
  virtual void test_break() {}
  virtual bool confirm_memory_warning() = 0;
  virtual void report_failure() = 0;
  // Stores the state after a frame step: one cache frame through
  // store_simulation_frame.
  virtual void store_frame();

  // --- Run start, loop and end ---------------------------------------------
  // Prepares a run (cache, record, groups, memory check, resume state,
  // frame position); true when the run is ready to step.
  virtual bool start_simulation();
  // Stores the resume state and releases the run's resources.
  virtual void cleanup();
  // start_simulation, then start_thread; no exception leaves it.
  static bool start_simulation_guarded(SimulationPipelineManager& manager);
  // The run loop on the simulation thread, then the clean-up; no exception
  // leaves it.
  static void run_simulation_guarded(SimulationPipelineManager& manager);

  // --- Frame storage and resume state ----------------------------------------
  // Adds the persistent modules' cached grids, the solid field and the
  // frame's times to a cache frame: `frame` when set on entry, otherwise a
  // new one (direct write in low-memory mode, else the sequence cache's
  // entry of the frame number), which `frame` receives. params null: the
  // run's record. A set *abort stops before the next module.
  void store_simulation_frame(const SimulationParameters* params, std::shared_ptr<SimulationCacheFrame>& frame,
                              const std::atomic<bool>* abort);
  // Writes "LastSimState.bcf" into the cache directory.
  void store_last_state();
  // Takes the state of a frame whose index has been read.
  void load_state_from_frame(const std::shared_ptr<SimulationCacheFrame>& frame);

  // Writes the frame timings as "SimulationTiming.csv" into the cache
  // directory (nothing without timings).
  void write_timing_csv();

  // --- Field set ------------------------------------------------------------
  MField field(const std::string& name) override;
  double voxel_size() override;
  AABBoxT<int, 3> voxel_bounds() override;
  double time() override;
  double frame_duration() override;
  FrameTime frame_time() override;

  virtual FluidContainer& container() = 0;

  // --- What the object groups ask of the run ----------------------------------
  FieldSet& field_set() override { return *this; }
  Affine3d container_transform() override;
  double step_duration() override { return params.step_duration; }
  bool snap_closed_sides() override { return params.snap_closed_sides; }
  Rational start_frame_rate() override { return params.start_frame.rate; }

  // --- Modules --------------------------------------------------------------
  void reset();
  // Registers a scalar channel in the module, field-set, channel,
  // persistent and emitter lists; its parameter entry is reset to the
  // defaults. The channel list is sorted when the default modules are made.
  void add_module(const std::shared_ptr<ScalarFluidChannel>& channel);
  // The velocity field, the projection, the vorticity confinement and the
  // curl noise (once per run).
  void create_default_modules();
  void release_modules();

  // --- Geometry and memory ---------------------------------------------------
  // World positions to container voxel coordinates.
  Affine3d get_world2vox_transform() override;
  // The same with the grid's lower corner at 0, 0, 0.
  Affine3d get_world2grid_transform() override;
  uint64_t cpu_pool_memory();
  uint64_t cache_disk_size();
  // The source velocity of an axis, sized to its face grid (and zeroed) on
  // the given memory type when its dims differ; otherwise kept, so sources
  // accumulate within a substep.
  MField& get_source_velocity_u(FieldMemoryType type);
  MField& get_source_velocity_v(FieldMemoryType type);
  MField& get_source_velocity_w(FieldMemoryType type);
  // Every channel's share for the channel `target_name`.
  void apply_channel_couplings(MField& target, const std::string& target_name) override;

  // --- What the modules see (ModuleContext) --------------------------------
  SimulationParameters& parameters() override { return params; }
  MField& solid() override { return solid_field; }
  bool abort_asked() override { return abort_requested.load(); }

  // --- Frame step ----------------------------------------------------------
  // One frame; true when the run goes on.
  bool step_frame();
  void initialize_simulation();
  // Plans the rest of the frame; the length of the next substep in seconds.
  double compute_substeps();
  void report_stage_progress(int32_t stage, int32_t of);
  void update_objects_for_time(SimulationParameters& record);
  // Source emission of a substep: every group's particle and mesh passes
  // into the channels, the source velocities and the divergence source.
  void update_sources();
  // Applies one group's emission weights (`box`, world voxels, holds them):
  // its force, every channel's share and its divergence source.
  void emit_group(const std::shared_ptr<SimulationObjectGroup>& group, MField& field, const AABBoxT<int, 3>& box);
  // Solid update of a substep: the signed squared distance to the colliders
  // in solid_field and their velocities on the faces.
  void update_solids();

  // --- Container adaptation ------------------------------------------------
  void add_source_bounds(const AABBoxT<int, 3>& box) override;
  void update_container_bounds(const AABBoxT<int, 3>& box, double seconds);
  void adapt_container(AABBoxT<int, 3> box);
  // The box that the divergence sources make the fluid expand into, then
  // update_container_bounds with it (the adaptation stage of a substep).
  void adapt_to_content();

  // Releases the eight work fields.
  void clear_work_fields();

  // --- Run state the host adapter and the headless run read or set --------
  // Whether the start saves the project into the run's cache folder.
  void set_save_project_copy(bool on) { save_project_copy = on; }
  bool is_initialised() const { return initialised; }
  // The CFL-limited step length of the last planned substep.
  double cfl_step_length() const { return cfl_step; }
  // The frame the progress reports count.
  int32_t progress_frame_number() const { return progress_frame; }
  // The pressure projection the default modules made (null before).
  const std::shared_ptr<VelocityProjection>& velocity_projection() const { return projection; }
  // A substep's source emission weights (released after the update).
  const MField& emission_weights() const { return emission; }
  // The sources' velocity on the faces normal to `axis`, as the last
  // source update left it.
  MField& source_face_velocity(int axis) {
    return axis == 0 ? source_velocity_u : axis == 1 ? source_velocity_v : source_velocity_w;
  }
  // The colliders' velocity on the faces normal to `axis` (0: x, 1: y, 2: z).
  MField& solid_face_velocity(int axis) {
    return axis == 0 ? solid_velocity_u : axis == 1 ? solid_velocity_v : solid_velocity_w;
  }

  // The run's parameter record (the modules' parameters() writes it).
  const SimulationParameters& parameters() const { return params; }
  // The velocity field module (null before the default modules are made).
  const std::shared_ptr<VelocityField>& get_velocity() const { return velocity; }
  // The modules in stepping order and the lists a channel is entered in.
  const std::vector<std::shared_ptr<SimulationModule>>& get_modules() const { return modules; }
  const std::vector<std::shared_ptr<FluidChannel>>& get_channels() const { return channels; }
  const std::vector<std::shared_ptr<VelocityEmitter>>& get_emitters() const { return emitters; }
  const std::vector<std::shared_ptr<FieldSet>>& get_field_sets() const { return field_sets; }
  // One record per simulated frame of the manager's runs.
  const std::vector<std::shared_ptr<FrameTiming>>& get_frame_timings() const { return frame_timings; }
  // The voxel box the sources of the last object update cover.
  const AABBoxT<int, 3>& get_source_bounds() const { return source_bounds; }
  // The sources' divergence of a substep (a work field).
  MField& get_divergence_source() { return divergence_source; }
  // The part of the frame not yet simulated and the substeps planned for it.
  const Rational& get_remaining_fraction() const { return remaining_fraction; }
  int32_t get_remaining_substeps() const { return remaining_substeps; }
  // 2: interactive (follows the scene's live time, no end frame).
  int32_t get_run_mode() const { return run_mode; }
  void set_run_mode(int32_t mode) { run_mode = mode; }
  // 1: the frames go to the container's preview field instead of the cache.
  int32_t get_preview_only() const { return preview_only; }
  void set_preview_only(int32_t preview) { preview_only = preview; }
  // The first step stores the initial state as a frame before simulating.
  bool get_store_initial_frame() const { return store_initial_frame; }
  void set_store_initial_frame(bool on) { store_initial_frame = on; }
  // The thread that runs the run loop (set when the loop starts).
  pthread_t get_simulation_thread() const { return simulation_thread; }

  // --- Run flags (any thread) -------------------------------------------------
  // From the start of the run loop until its clean-up.
  bool is_pipeline_running() const { return running.load(); }
  bool stop_asked() const { return stop_requested.load(); }
  // The run ends at its next stage boundary, without storing the frame in
  // progress: abort and stop.
  void request_abort() {
    abort_requested = true;
    stop_requested = true;
  }
  // The run ends once the frame in progress is stored, so that the clean-up
  // writes the resume state.
  void request_stop_after_frame() { stop_requested = true; }

  // --- Object groups --------------------------------------------------------------
  // The object groups with their lock: they are read or replaced only while
  // no substep updates them.
  struct LockedObjects {
    std::unique_lock<std::mutex> lock;
    std::shared_ptr<SimObjGroupSet>& groups;
  };
  // Waits for the lock.
  LockedObjects lock_objects() { return {std::unique_lock<std::mutex>(object_mutex), object_groups}; }
  // Takes the lock only when it is free (lock.owns_lock() tells).
  LockedObjects try_lock_objects() {
    return {std::unique_lock<std::mutex>(object_mutex, std::try_to_lock), object_groups};
  }

  // --- Signals to the simulation window ----------------------------------------
  Signal<const std::shared_ptr<SimProgressMonitor>&>& on_progress() { return progress_signal; }
  Signal<>& on_finished() { return finished_signal; }
  Signal<>& on_cancelled() { return cancelled_signal; }

 private:
  // Test fixtures set through it the state that no caller sets
  // (tests/support/pipeline_state_access.h).
  friend struct PipelineStateAccess;

  int32_t run_mode = 0;      // 2: interactive
  int32_t preview_only = 0;  // frames go to the container's preview field
  bool store_initial_frame = false;
  std::atomic<bool> running{false};
  std::atomic<bool> abort_requested{false};
  std::atomic<bool> stop_requested{false};
  MField divergence_source;
  MField solid_field;
  AABBoxT<int, 3> source_bounds;
  std::mutex object_mutex;
  std::shared_ptr<SimObjGroupSet> object_groups;
  SimulationParameters params;
  std::vector<std::shared_ptr<SimulationModule>> modules;
  std::shared_ptr<VelocityField> velocity;
  std::vector<std::shared_ptr<FieldSet>> field_sets;
  std::vector<std::shared_ptr<FluidChannel>> channels;
  std::vector<std::shared_ptr<VelocityEmitter>> emitters;
  Rational remaining_fraction{0, 1};
  int32_t remaining_substeps = 0;
  std::vector<std::shared_ptr<FrameTiming>> frame_timings;
  pthread_t simulation_thread{};
  Signal<const std::shared_ptr<SimProgressMonitor>&> progress_signal;
  Signal<> finished_signal;
  Signal<> cancelled_signal;

  MField& source_velocity(MField& field, int axis, FieldMemoryType type);
  void sort_channels();

  // State of the run that only the manager's own stages touch.
  std::mutex module_mutex;
  // The start saves the project into the run's cache folder.
  bool save_project_copy = true;
  bool initialised = false;
  std::vector<std::shared_ptr<PersistentModule>> persistent_modules;
  double cfl_step = 1.0;
  std::chrono::steady_clock::time_point step_boundary_time;
  // Seconds of the last object update: group rebuild, preparation, scene
  // evaluation with the parameter refresh, group update.
  std::array<double, 4> object_update_times{};
  ProgressTimer progress_timer;
  VectorT<int, 3> progress_dims{{0, 0, 0}};
  int32_t progress_frame = 0;
  MField solid_velocity_u, solid_velocity_v, solid_velocity_w;
  MField source_velocity_u, source_velocity_v, source_velocity_w;
  MField emission;
  std::shared_ptr<VelocityProjection> projection;

  // The cache the start opened on the folder it made and opened (an
  // up-resolution's derived folder, CacheHive::get with its descriptor), so
  // that the run's frames go into that folder whatever its name leads to
  // meanwhile. A cache already bound (by a caller that holds its folder)
  // keeps its binding. The start's binding ends with the clean-up, or with
  // a start that does not succeed.
  void unbind_start_folder();
  std::shared_ptr<SimulationCache> start_bound_cache;
};

}  // namespace vlx
