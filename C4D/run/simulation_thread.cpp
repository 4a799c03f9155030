#include "C4D/run/simulation_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <exception>
#include <utility>

#include "C4D/common/fluid_container_view.h"
#include "C4D/object/fluid_container.h"
#include "C4D/run/object_voxelizers.h"
#include "Core/io/binary_container_file.h"
#include "Core/io/cache_hive.h"
#include "Core/io/frame_time.h"
#include "Core/io/simulation_cache.h"
#include "Core/math/memory_stats.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/fluid_system.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/util/exception.h"
#include "Core/util/folder_removal.h"
#include "Core/util/logger.h"

namespace fs = boost::filesystem;

namespace {

// How long the main thread sleeps between answers while it waits for an
// interactive thread to end.
constexpr auto kAnswerPause = std::chrono::milliseconds(1);

// Selects `device` for the calling thread again when it goes.
class DeviceRestore {
 public:
  DeviceRestore() : device_(vlx::current_cuda_device()) {}
  ~DeviceRestore() { vlx::select_compute_device(device_, false); }
  DeviceRestore(const DeviceRestore&) = delete;
  DeviceRestore& operator=(const DeviceRestore&) = delete;

 private:
  int device_;
};

vlx::Rational normalized(vlx::Rational r) {
  r.normalize();
  return r;
}

}  // namespace

C4DSimulationThread::C4DSimulationThread(C4DFluidContainer* container, int mode_, int run_mode_, int interactive,
                                         bool continue_run, bool upres, RunServices services)
    : live_container(container), mode(mode_), services_(std::move(services)) {
  set_run_mode(run_mode_);
  set_preview_only(interactive);
  if (mode != 0) {
    sim_container = live_container;
  } else {
    sim_container = clone_container_document(live_container);
    if (!sim_container) vlx::log_message("Failed to clone container", vlx::LogLevel::Error);
  }
  parameters().continue_run = continue_run;
  parameters().upres = upres;
}

C4DSimulationThread::~C4DSimulationThread() {
  stop_and_wait();
  // The groups may point into the clone: they go before it.
  lock_objects().groups.reset();
  if (mode == 0 && sim_container && sim_container->Get()) {
    BaseDocument* clone = sim_container->Get()->GetDocument();
    sim_container = nullptr;
    if (clone) BaseDocument::Free(clone);
  }
  if (!private_dir_.empty()) {
    parameters().cache.reset();
    vlx::CacheHive::instance()->remove(private_dir_);
    boost::system::error_code ec;
    vlx::remove_folder_tree(private_dir_, ec);
    if (ec) vlx::log_message("Failed to remove " + vlx::quote_path(private_dir_) + ": " + ec.message(), vlx::LogLevel::Warning);
  }
}

bool C4DSimulationThread::make_private_folder() {
  boost::system::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  fs::path dir;
  if (!ec) {
    dir = base / fs::unique_path("solvane-render-%%%%-%%%%-%%%%", ec);
    if (!ec) fs::create_directories(dir, ec);
  }
  if (ec) {
    vlx::log_message("Failed to create a folder for the render's simulation: " + ec.message(), vlx::LogLevel::Error);
    return false;
  }
  private_dir_ = dir.string();
  sim_container->set_cache_dir(dir.parent_path().string(), dir.filename().string());
  set_save_project_copy(false);
  return true;
}

void C4DSimulationThread::stop_and_wait() {
  request_abort();
  End(false);
  if (host_thread_id_.load() == std::this_thread::get_id()) return;
  // An interactive thread may wait for an answer that only this thread
  // would give: the requests are answered (abort is set, so without
  // touching the scene) until the thread has left at a stage check.
  while (IsRunning()) {
    if (mode == 2) sync_sim_objects();
    std::this_thread::sleep_for(kAnswerPause);
  }
  End(true);
}

int32_t C4DSimulationThread::device_choice(bool* changed) const {
  if (changed) *changed = false;
  return services_.device_choice ? services_.device_choice(changed) : -1;
}

BaseDocument* C4DSimulationThread::document() const {
  return sim_container && sim_container->Get() ? sim_container->Get()->GetDocument() : nullptr;
}

// --- Host thread --------------------------------------------------------------

void C4DSimulationThread::Main() {
  host_thread_id_ = std::this_thread::get_id();
  const int device = parameters().upres ? -1 : device_choice();
  vlx::select_compute_device(device, false);
  run_simulation_guarded(*this);
}

void C4DSimulationThread::start_thread() { Start(THREADMODE::ASYNC, THREADPRIORITY::NORMAL); }

void C4DSimulationThread::test_break() {
  if (!TestBreak()) return;
  request_abort();
}

bool C4DSimulationThread::confirm_memory_warning() {
  return services_.confirm_large_workspace ? services_.confirm_large_workspace() : false;
}

void C4DSimulationThread::report_failure() {
  failed_ = true;
  const auto& slot = services_.failure_slot;
  if (slot && *slot) (*slot)();
}

vlx::FluidContainer& C4DSimulationThread::container() {
  if (!sim_container) throw vlx::Exception("The run has no container", VLX_SOURCE_FILE, __LINE__, "Exception");
  return *sim_container;
}

// --- Scene time ------------------------------------------------------------------

vlx::FrameTime C4DSimulationThread::live_time() const {
  BaseDocument* doc = document();
  if (!doc) return vlx::FrameTime();
  const BaseTime t = doc->GetTime();
  return vlx::make_frame_time(vlx::Rational(int64_t(std::trunc(t.GetNumerator())), int64_t(std::trunc(t.GetDenominator()))),
                              vlx::Rational(doc->GetFps(), 1));
}

void C4DSimulationThread::move_document_to(const vlx::FrameTime& t) {
  scene_frame_ = t.frame;
  BaseDocument* doc = document();
  if (!doc) return;
  vlx::Rational seconds, duration;
  if (!vlx::frame_time_seconds(t, seconds, duration)) {
    vlx::log_message("Frame time out of range: " + std::to_string(t.frame), vlx::LogLevel::Error);
    return;
  }
  doc->SetTime(BaseTime(double(seconds.num), double(seconds.den)));
  doc->ExecutePasses(nullptr, true, true, true, BUILDFLAGS::NONE);
}

void C4DSimulationThread::evaluate_scene_at(vlx::FrameTime& now, const vlx::FrameTime& target) {
  if (get_run_mode() == 2) {
    now = live_time();
    scene_frame_ = now.frame;
    return;
  }
  now = target;
  move_document_to(now);
}

void C4DSimulationThread::advance_scene(vlx::FrameTime& now, vlx::Rational offset) {
  if (get_run_mode() == 2) {
    now = live_time();
    scene_frame_ = now.frame;
    return;
  }
  if (offset.num == 0) return;
  vlx::Rational f = normalized(now.fraction) + normalized(offset);
  if (f.den > 0 && f.num >= f.den) {
    const int64_t whole = f.num / f.den;  // floor: the fraction is not negative here
    f.num -= whole * f.den;
    now.frame += whole;
  }
  now.fraction = normalized(f);
  move_document_to(now);
}

// --- Run ---------------------------------------------------------------------------

bool C4DSimulationThread::start_simulation() {
  if (!sim_container || (private_folder_ && private_dir_.empty() && !make_private_folder())) {
    on_cancelled().emit();
    return false;
  }
  DeviceRestore restore;
  vlx::select_compute_device(parameters().upres ? -1 : device_choice(), false);
  vlx::log_memory_stats();
  failed_ = false;

  release_modules();
  for (const std::string* name : {&vlx::kTemperatureChannel, &vlx::kDensityChannel, &vlx::kFuelChannel,
                                  &vlx::kBurnChannel})
    add_module(std::make_shared<vlx::ScalarFluidChannel>(this, *name));
  lock_objects().groups = std::make_shared<C4DSimObjGroupSet>(this, document());

  if (!SimulationPipelineManager::start_simulation()) {
    on_cancelled().emit();
    return false;
  }
  bind_run_folder();
  // The live container learns where the run writes.
  const std::string dir = private_dir_.empty() ? sim_container->cache_dir(false, false) : std::string();
  if (!dir.empty() && live_container) {
    fs::path p(dir);
    while (!p.has_filename() || p.filename() == ".") p = p.parent_path();
    live_container->set_cache_dir(p.parent_path().string(), p.filename().string());
    if (live_container->cache_state_slot()) (*live_container->cache_state_slot())();
  }
  const auto& slot = services_.message_slot;
  if (slot && *slot) (*slot)(parameters().container_name);
  return true;
}

void C4DSimulationThread::bind_run_folder() {
  unbind_run_folder();
  const std::shared_ptr<vlx::SimulationCache> cache = get_preview_only() ? nullptr : parameters().cache;
  if (!cache) return;
  const std::string& dir = cache->get_directory();
  // An up-resolution's folder is derived from its source's: the start made
  // it and bound the cache to the folder it opened, which the run keeps; a
  // derived folder is never held through a link.
  if (parameters().upres && cache->held_folder()) {
    bound_cache_ = cache;
    return;
  }
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (parameters().upres ? O_NOFOLLOW : 0));
  const int error = fd < 0 ? errno : cache->bind_held_folder(fd);
  if (fd >= 0) ::close(fd);
  if (error) {
    vlx::log_message("Cannot hold the cache folder " + vlx::quote_path(dir) + ": " + std::strerror(error),
                     vlx::LogLevel::Error);
    return;
  }
  bound_cache_ = cache;
}

void C4DSimulationThread::unbind_run_folder() {
  if (bound_cache_) bound_cache_->unbind_folder();
  bound_cache_.reset();
}

void C4DSimulationThread::cleanup() {
  const bool stopped = stop_asked() || abort_asked();
  // The resume state goes into the held folder; the binding ends however
  // the clean-up ends, and the run's end is told even when the clean-up
  // failed (a state that could not be stored: a failure of the run).
  std::exception_ptr failure;
  try {
    SimulationPipelineManager::cleanup();
  } catch (...) {
    failure = std::current_exception();
  }
  unbind_run_folder();
  vlx::log_memory_stats();
  if (failure && !failed_) report_failure();
  if (stopped)
    on_cancelled().emit();
  else
    on_finished().emit();
  if (failure) std::rethrow_exception(failure);
}

void C4DSimulationThread::store_frame() {
  if (frame_callback) {
    frame_callback(this);
    return;
  }
  if (get_preview_only()) {
    if (live_container) live_container->update_preview_field(*this, true);
    return;
  }
  SimulationPipelineManager::store_frame();
}

// --- Interactive hand-over ------------------------------------------------------------

void C4DSimulationThread::sync_point() {
  if (!parameters().upres) {
    bool changed = false;
    const int device = device_choice(&changed);
    if (changed) vlx::select_compute_device(device, false);
  }
  if (get_run_mode() != 2) return;
  update_request.post();
  if (!(get_remaining_substeps() <= 1 && is_initialised()) && live_container && live_container->redraw_slot())
    (*live_container->redraw_slot())();
}

void C4DSimulationThread::update_objects() {
  if (get_run_mode() != 2) {
    SimulationPipelineManager::update_objects();
    return;
  }
  // The answer may come now: while this thread waits, nothing of the run
  // moves under the main thread's object update.
  awaiting_answer_.store(true);
  if (live_container && live_container->redraw_slot()) (*live_container->redraw_slot())();
  update_done.wait();
  awaiting_answer_.store(false);
  // An answer without an update (the run stops) leaves the record as it is.
  if (answer_updated_) parameters().assign_leading_part(staged_parameters);
}

void C4DSimulationThread::sync_sim_objects() {
  if (get_run_mode() != 2) return;
  const bool goes_on = !abort_asked() && !stop_asked() && is_running();
  // A request is answered from the scene only once its thread waits for
  // the answer (the next draw answers it otherwise); a run that stops is
  // answered at once, without the scene.
  if (goes_on && !awaiting_answer_.load()) return;
  if (!update_request.try_take()) return;
  LockedObjects objects = try_lock_objects();
  answer_updated_ = false;
  if (objects.lock.owns_lock()) {
    if (goes_on) {
      try {
        staged_parameters = parameters();
        update_objects_for_time(staged_parameters);
        answer_updated_ = true;
      } catch (const std::exception& e) {
        vlx::log_message(std::string("Exception during sync_sim_objects: ") + e.what(), vlx::LogLevel::Error);
      } catch (...) {
        vlx::log_message("Unknown exception during sync_sim_objects", vlx::LogLevel::Error);
      }
    } else {
      vlx::log_message(std::string("skipping upd_sim_obj ") + (abort_asked() ? "1" : "0") + " " +
                           (stop_asked() ? "1" : "0") + " " + (is_running() ? "1" : "0"),
                       vlx::LogLevel::Detail);
    }
  }
  // The answer goes out in every case, or the simulation thread would wait
  // for ever.
  update_done.post();
}
