// Whole runs: the start-up and its failures, the run loop's exception
// handling, frame storage and the resume state, and the timing table.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "Core/io/binary_container_file.h"
#include "Core/io/cache_frame_guard.h"
#include "Core/simulation/object_group_update.h"
#include "runs_support.h"
#include "tests/support/pipeline_state_access.h"

namespace runstest {
namespace {

using test_support::LogMark;
using vlx::SimulationPipelineManager;

// --- Start-up ------------------------------------------------------------------

TEST(RunStart, WorkspaceEstimate) {
  const std::set<std::string> none, four = {"burn", "density", "fuel", "temperature"};
  const std::set<std::string> cached = {"burn", "density", "fuel", "temperature", "velocity.u", "velocity.v",
                                        "velocity.w"};
  struct Case {
    int n[3];
    std::set<std::string> simulated, cached;
    bool low_memory, gpu, solids, upres;
    uint64_t padded[3];  // enlarged grid
    uint64_t fields, cached_fields;
  };
  const Case cases[] = {
      // z is not strictly smaller than y: the strictly smaller y gets 3.
      {{100, 50, 50}, none, none, false, false, false, false, {102, 53, 52}, 14, 0},
      // No axis strictly smaller: x gets 3.
      {{40, 40, 40}, none, none, false, false, false, false, {43, 42, 42}, 14, 0},
      {{30, 40, 20}, four, cached, false, false, false, false, {32, 42, 23}, 4 + 3 + 11 + 7, 7},
      // Low memory leaves the cached term out of the result.
      {{30, 40, 20}, four, cached, true, false, false, false, {32, 42, 23}, 4 + 3 + 8, 7},
      {{20, 20, 20}, none, {"solid"}, false, true, true, false, {23, 22, 22}, 3 + 9 + 1, 1},
      {{20, 20, 20}, none, {"velocity.u"}, false, false, false, true, {23, 22, 22}, 3 + 8 + 3 + 3, 3},
      {{20, 20, 20}, none, none, false, false, true, false, {23, 22, 22}, 7 + 11, 0},
  };
  for (const Case& c : cases) {
    uint64_t cached_bytes = 0;
    const uint64_t F = c.padded[0] * c.padded[1] * c.padded[2] * 4;
    EXPECT_EQ(vlx::estimate_workspace_memory(c.n[0], c.n[1], c.n[2], c.simulated, c.cached, c.low_memory, c.gpu,
                                             c.solids, c.upres, cached_bytes),
              c.fields * F)
        << c.n[0] << "x" << c.n[1] << "x" << c.n[2];
    EXPECT_EQ(cached_bytes, c.cached_fields * F);
  }
}

TEST(RunStart, PreviewOnlyTouchesNoCache) {
  TempDir tmp;
  const std::string dir = tmp.file("never");
  auto sim = wind_run(dir, 8, 3);
  sim->set_preview_only(1);
  sim->headless_container().preview_channel = vlx::kVelocityUChannel;
  ASSERT_TRUE(sim->start_simulation());
  EXPECT_FALSE(sim->parameters().cache);
  step_and_finish(*sim);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(sim->headless_container().autosaves, 0);
  // The frames went to the preview field instead.
  EXPECT_TRUE(sim->headless_container().preview.has_data());
}

TEST(RunStart, ContinueWithoutStateLogsTheQuotedPathAndStartsFresh) {
  TempDir tmp;
  // A double quote in the path is written with an ampersand before it.
  const std::string dir = tmp.file("run\"q");
  auto sim = wind_run(dir, 8, 3);
  sim->headless_container().settings.start_frame = frame_at(1);
  sim->parameters().continue_run = true;
  LogMark mark;
  ASSERT_TRUE(sim->start_simulation());
  EXPECT_TRUE(mark.contains("Failed to load simulation state from '\"" + tmp.path() + "/run&\"q/LastSimState.bcf\"'"));
  EXPECT_TRUE(sim->get_store_initial_frame());
  EXPECT_EQ(sim->parameters().current_frame.frame, 1);
  EXPECT_TRUE(sim->is_pipeline_running());
  sim->cleanup();
}

// A resume state that lost records is no state: the run starts fresh.
TEST(RunStart, ContinueFromADamagedStateStartsFresh) {
  TempDir tmp;
  const std::string dir = tmp.file("cache");
  fs::create_directories(dir);
  auto one = [](int, int, int) { return 1.0f; };
  const std::string state = dir + "/LastSimState.bcf";
  write_velocity_frame(state, cube(0, 7), 0.1, 2, {one, one, one});
  const std::string bytes = file_bytes(state);
  std::ofstream(state, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size() - 9));
  auto sim = wind_run(dir, 8, 3);
  sim->headless_container().settings.start_frame = frame_at(1);
  sim->parameters().continue_run = true;
  LogMark mark;
  ASSERT_TRUE(sim->start_simulation());
  bool told = false;
  for (const std::string& l : mark.since()) told = told || l.rfind("Damaged simulation state: ", 0) == 0;
  EXPECT_TRUE(told);
  EXPECT_TRUE(sim->get_store_initial_frame());
  EXPECT_EQ(sim->parameters().current_frame.frame, 1);
  sim->cleanup();
}

TEST(RunStart, FailedStartLeavesTheRunStopped) {
  TempDir tmp;
  std::ofstream(tmp.file("plain")) << "x";
  struct Case {
    const char* what;
    std::function<void(HeadlessSimulation&)> set_up;
    std::string logged;
  };
  const Case cases[] = {
      {"cache folder cannot be made",
       [&](HeadlessSimulation& s) { s.headless_container().cache_parent = tmp.file("plain"); },
       "Failed to create cache directory."},
      {"workspace declined",
       [](HeadlessSimulation& s) {
         s.headless_container().settings.container_bounds = cube(0, 200000);
         s.memory_warning_answer = false;
       },
       "too big for physical memory"},
  };
  for (const Case& c : cases) {
    auto sim = wind_run(tmp.file(std::string("c") + c.what[0]), 8, 3);
    c.set_up(*sim);
    int cancelled = 0;
    sim->on_cancelled().connect(std::make_shared<std::function<void()>>([&] { ++cancelled; }));
    LogMark mark;
    EXPECT_FALSE(SimulationPipelineManager::start_simulation_guarded(*sim)) << c.what;
    EXPECT_FALSE(sim->is_pipeline_running()) << c.what;
    EXPECT_EQ(cancelled, 1) << c.what;
    bool logged = false;
    for (const std::string& l : mark.since()) logged = logged || l.find(c.logged) != std::string::npos;
    EXPECT_TRUE(logged) << c.what;
    // The run loop of a run that did not start does nothing, clean-up
    // included.
    SimulationPipelineManager::run_simulation_guarded(*sim);
    EXPECT_EQ(cancelled, 1) << c.what;
    EXPECT_EQ(sim->failures, 0) << c.what;
  }
}

// Without a host the run tells the user through its container, which prints
// the message box's caption and text as one line (or only keeps them, for a
// program that reports them itself).
TEST(RunStart, AFolderThatCannotBeMadeIsShownThroughTheContainer) {
  TempDir tmp;
  std::ofstream(tmp.file("plain")) << "x";
  auto sim = wind_run(tmp.file("c"), 8, 3);
  sim->headless_container().cache_parent = tmp.file("plain");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SimulationPipelineManager::start_simulation_guarded(*sim));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  const std::string text =
      "Failed to create cache directory for simulation output.\nPlease check the cache path parameter.";
  EXPECT_EQ(sim->headless_container().errors_shown, std::vector<std::string>{text});
  EXPECT_EQ(printed,
            "ERROR: Failed to create cache directory for simulation output. Please check the cache path parameter.\n");

  auto quiet = wind_run(tmp.file("c"), 8, 3);
  quiet->headless_container().cache_parent = tmp.file("plain");
  quiet->headless_container().echo_errors = false;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SimulationPipelineManager::start_simulation_guarded(*quiet));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(quiet->headless_container().errors_shown, std::vector<std::string>{text});
}

// Object groups that throw at a chosen call.
class ThrowingGroups : public vlx::SimObjGroupSet {
 public:
  explicit ThrowingGroups(int throw_at) : throw_at_(throw_at) {}
  void build_groups() override {
    if (++calls_ == throw_at_) throw std::runtime_error("groups failed");
  }
  void prepare_update() override {}
  void update() override {}

 private:
  int throw_at_;
  int calls_ = 0;
};

TEST(RunLoop, ExceptionsAreLoggedReportedAndCleanedUp) {
  TempDir tmp;
  struct Case {
    int throw_at;  // the start's build_groups is call 1
    std::string logged;
  };
  for (const Case& c : {Case{1, "std::exception during simulation "}, Case{4, "Exception during simulation "}}) {
    auto sim = wind_run(tmp.file("t" + std::to_string(c.throw_at)), 8, 10);
    sim->make_groups = [&](SimulationPipelineManager&) { return std::make_shared<ThrowingGroups>(c.throw_at); };
    LogMark mark;
    const bool started = SimulationPipelineManager::start_simulation_guarded(*sim);
    sim->join();
    EXPECT_EQ(started, c.throw_at != 1);
    EXPECT_EQ(sim->failures, 1);
    EXPECT_FALSE(sim->is_pipeline_running());
    EXPECT_FALSE(sim->get_velocity());  // released by the clean-up
    bool logged = false;
    for (const std::string& l : mark.since())
      logged = logged || (l.rfind(c.logged, 0) == 0 && l.find("groups failed") != std::string::npos);
    EXPECT_TRUE(logged) << c.logged;
  }
}

// --- Frame storage and the resume state ------------------------------------------

// Requests a stop from the simulation thread once `frame` is stored (stage
// 9) or, with a stage below 9, at that stage of the frame after it.
void stop_at(HeadlessSimulation& sim, int frame, int stage) {
  sim.on_progress().connect(std::make_shared<std::function<void(const std::shared_ptr<vlx::SimProgressMonitor>&)>>(
      [&sim, frame, stage](const std::shared_ptr<vlx::SimProgressMonitor>& m) {
        const vlx::ProgressTimer& t = m->timer;
        const bool stored = t.next_frame() == t.current_frame() + 1;
        if (stage == 9 ? stored && t.current_frame() + 1 == frame : !stored && t.current_frame() == frame)
          if (stage == 9 || sim.get_remaining_substeps() > 0) sim.request_stop();
      }));
}

void run_on_thread(HeadlessSimulation& sim) {
  ASSERT_TRUE(SimulationPipelineManager::start_simulation_guarded(sim));
  sim.join();
  sim.parameters().cache->sequence.flush();
}

TEST(RunLoop, AStopRequestedWhileTheRunSetsUpItsModulesIsKept) {
  TempDir tmp;
  auto sim = wind_run(tmp.file("cache"), 10, 8);
  ASSERT_TRUE(sim->start_simulation());
  // The simulation thread makes the modules at its first frame; a stop
  // asked for meanwhile (from the window, or a thread that goes) holds.
  sim->request_stop_after_frame();
  sim->request_abort();
  sim->create_default_modules();
  EXPECT_TRUE(sim->stop_asked());
  EXPECT_TRUE(sim->abort_asked());
  sim->cleanup();
  EXPECT_FALSE(sim->stop_asked());
  EXPECT_FALSE(sim->abort_asked());
}

TEST(FrameStorage, StopBetweenFramesStoresTheStateAndContinueResumesThere) {
  TempDir tmp;
  const std::string dir = tmp.file("cache");
  {
    auto sim = wind_run(dir, 10, 8);
    stop_at(*sim, 3, 9);
    run_on_thread(*sim);
  }
  const auto cache = cache_of(dir);
  for (int f = 0; f <= 3; ++f) EXPECT_TRUE(read_frame(cache->frame_path(f))) << f;
  EXPECT_FALSE(fs::exists(cache->frame_path(4)));
  const std::string state_path = dir + "/LastSimState.bcf";
  const auto state = read_frame(state_path);
  ASSERT_TRUE(state) << "a stop writes the resume state";
  EXPECT_EQ(state->scene_frame.frame, 3);
  EXPECT_TRUE(state->has_channel(vlx::kVelocityUChannel));
  std::vector<std::string> before;
  for (int f = 0; f <= 3; ++f) before.push_back(file_bytes(cache->frame_path(f)));

  auto sim = wind_run(dir, 10, 8);
  sim->parameters().continue_run = true;
  ASSERT_TRUE(sim->start_simulation());
  EXPECT_FALSE(sim->get_store_initial_frame());
  EXPECT_EQ(sim->parameters().current_frame.frame, 3);
  // The velocity is the stored state's.
  MField stored_u = state->field(vlx::kVelocityUChannel);
  ASSERT_EQ(sim->get_velocity()->u.dims(), stored_u.dims());
  const vlx::FieldT<float>& a = sim->get_velocity()->u.cpu();
  const vlx::FieldT<float>& b = stored_u.cpu();
  for (int k = 0; k < a.nz(); ++k)
    for (int j = 0; j < a.ny(); ++j)
      for (int i = 0; i < a.nx(); ++i) ASSERT_EQ(a(i, j, k), b(i, j, k));
  sim->start_thread();
  sim->join();
  sim->parameters().cache->sequence.flush();
  for (int f = 0; f <= 3; ++f) EXPECT_EQ(file_bytes(cache->frame_path(f)), before[size_t(f)]) << f;
  for (int f = 4; f <= 8; ++f) EXPECT_TRUE(read_frame(cache->frame_path(f))) << f;
  EXPECT_EQ(read_frame(state_path)->scene_frame.frame, 8);
}

// A run whose folder is moved away and replaced by another under its name
// notices it as it stores a frame: the frame in hand still goes into the
// folder the run holds, then the run ends with the cause, and the resume
// state of that frame follows it there. The held folder keeps every frame
// the run made, up to the stop, and the folder under the name gets none.
TEST(FrameStorage, AFolderReplacedDuringTheRunKeepsTheFrameInHandAndTheStateAndEndsTheRunWithTheCause) {
  TempDir tmp;
  const std::string dir = tmp.file("cache"), moved = tmp.file("moved");
  auto sim = wind_run(dir, 10, 8);
  ASSERT_TRUE(sim->start_simulation());
  const std::shared_ptr<vlx::SimulationCache> cache = sim->parameters().cache;
  ASSERT_TRUE(cache);
  const int held = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(cache->bind_held_folder(held), 0);
  ::close(held);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(sim->step_frame());
  cache->sequence.flush();
  fs::rename(dir, moved);
  fs::create_directory(dir);
  std::string cause;
  try {
    sim->step_frame();
  } catch (const std::exception& e) {
    cause = e.what();
  }
  EXPECT_NE(cause.find("was replaced by another folder during the run"), std::string::npos) << cause;
  const int in_hand = int(sim->parameters().current_frame.frame);
  sim->cleanup();
  cache->sequence.flush();
  cache->unbind_folder();
  EXPECT_TRUE(fs::is_empty(dir)) << "a frame or the state went into the folder put under the name";
  int frame_files = 0;
  for (fs::directory_iterator it(moved), end; it != end; ++it)
    frame_files += it->path().filename().string().find("vlx_sim_cache_") != std::string::npos;
  EXPECT_EQ(frame_files, in_hand + 1) << "the frame in hand is " << in_hand;
  for (int f = 0; f <= in_hand; ++f)
    EXPECT_TRUE(read_frame(moved + "/" + fs::path(cache->frame_path(f)).filename().string())) << "frame " << f;
  const auto state = read_frame(moved + "/LastSimState.bcf");
  ASSERT_TRUE(state) << "the resume state was not stored in the held folder";
  EXPECT_EQ(state->scene_frame.frame, in_hand);
}

// The resume state is a file the cache keeps in its folder: a link in its
// place is not followed by a run that continues (the state it leads to,
// however fit, is not loaded), and its target is left as it was.
TEST(FrameStorage, ContinueDoesNotReadTheStateThroughALinkInItsPlace) {
  TempDir tmp;
  const std::string dir = tmp.file("cache"), outside = tmp.file("state.bcf");
  {
    auto sim = wind_run(dir, 10, 8);
    stop_at(*sim, 3, 9);
    run_on_thread(*sim);
  }
  const std::string state_path = dir + "/LastSimState.bcf";
  ASSERT_TRUE(read_frame(state_path));
  fs::rename(state_path, outside);
  fs::create_symlink(outside, state_path);
  const std::string before = file_bytes(outside);
  auto sim = wind_run(dir, 10, 8);
  sim->parameters().continue_run = true;
  sim->start_simulation();
  EXPECT_TRUE(sim->get_store_initial_frame()) << "the state behind the link was loaded";
  EXPECT_NE(sim->parameters().current_frame.frame, 3);
  EXPECT_EQ(file_bytes(outside), before);
}

TEST(FrameStorage, AbortInsideAFrameKeepsThePreviousState) {
  TempDir tmp;
  const std::string dir = tmp.file("cache");
  {
    auto sim = wind_run(dir, 8, 6);
    stop_at(*sim, 2, 9);
    run_on_thread(*sim);
  }
  const std::string state_path = dir + "/LastSimState.bcf";
  const std::string state = file_bytes(state_path);
  ASSERT_FALSE(state.empty());
  auto sim = wind_run(dir, 8, 6);
  sim->parameters().continue_run = true;
  stop_at(*sim, 3, 3);  // stage 3 of frame 3 -> 4
  run_on_thread(*sim);
  EXPECT_EQ(file_bytes(state_path), state);
  EXPECT_TRUE(read_frame(cache_of(dir)->frame_path(3)));
  EXPECT_FALSE(fs::exists(cache_of(dir)->frame_path(4)));
}

TEST(FrameStorage, FrameNumberStoredAgainHoldsOnlyItsNewChannels) {
  TempDir tmp;
  const std::string dir = tmp.file("cache");
  auto sim = wind_run(dir, 8, 4);
  ASSERT_TRUE(sim->start_simulation());
  ASSERT_TRUE(sim->step_frame());  // the initial state, frame 0
  // Frame 1 is already in the sequence cache with a wider box and a channel
  // this run does not make (an earlier run's frame).
  {
    vlx::seqcache::EntryHandle h = sim->parameters().cache->sequence.put(1);
    auto guard = h.get<vlx::CacheFrameGuard>();
    ASSERT_TRUE(guard);
    const double transform[12] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1, 0, 0, 0};
    guard->cache_frame->add_channel(field_of({{20, 20, 20}}, [](int, int, int) { return 1.0f; }), "density",
                                    {{-6, -6, -6}}, transform);
  }
  ASSERT_TRUE(sim->step_frame());
  step_and_finish(*sim, 0);
  const auto frame = read_frame(cache_of(dir)->frame_path(1));
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->has_channel("density"));
  EXPECT_EQ(frame->voxel_bounds(), cube(0, 7));
}

TEST(FrameStorage, LoadedStateIsBroughtIntoTheGridBox) {
  TempDir tmp;
  // A state on the box [2, 9]^3 whose u faces hold 100 i + 10 j + k of their
  // world index; the fixed container is [0, 11]^3.
  const std::string state = tmp.file("state.bcf");
  auto u_of = [](int i, int j, int k) { return float(100 * i + 10 * j + k); };
  auto zero = [](int, int, int) { return 0.0f; };
  write_velocity_frame(state, AABBoxT<int, 3>({{2, 2, 2}}, {{9, 9, 9}}), 0.1, 5, {u_of, zero, zero});
  auto sim = wind_run(tmp.file("cache"), 12, 10);
  sim->headless_container().settings.wind_speed = 0.0;
  sim->headless_container().settings.skip_initial_state = false;
  sim->headless_container().settings.initial_state_file = state;
  ASSERT_TRUE(sim->start_simulation());
  EXPECT_EQ(sim->parameters().current_frame.frame, 5);
  MField u = sim->get_velocity()->u;
  ASSERT_EQ(u.dims(), (VectorT<int, 3>{{13, 12, 12}}));
  const vlx::FieldT<float>& g = u.cpu();
  // Content stays at its world voxel (faces the state held); the rest is 0.
  EXPECT_EQ(g(2, 2, 2), u_of(2, 2, 2));
  EXPECT_EQ(g(6, 5, 4), u_of(6, 5, 4));
  EXPECT_EQ(g(10, 9, 9), u_of(10, 9, 9));
  EXPECT_EQ(g(1, 5, 5), 0.0f);
  EXPECT_EQ(g(5, 10, 5), 0.0f);
  sim->cleanup();
}

TEST(FrameStorage, StateWithAThinAxisIsRejected) {
  TempDir tmp;
  const std::string state = tmp.file("thin.bcf");
  auto one = [](int, int, int) { return 1.0f; };
  write_velocity_frame(state, AABBoxT<int, 3>({{0, 0, 0}}, {{7, 7, 1}}), 0.1, 2, {one, one, one});
  auto sim = wind_run(tmp.file("cache"), 8, 6);
  sim->headless_container().settings.wind_speed = 0.0;
  sim->headless_container().settings.skip_initial_state = false;
  sim->headless_container().settings.initial_state_file = state;
  LogMark mark;
  ASSERT_TRUE(sim->start_simulation());
  EXPECT_TRUE(mark.contains("Failed to load state from sim frame: Invalid grid size"));
  // The frame position is still taken; the modules keep a fresh state.
  EXPECT_EQ(sim->parameters().current_frame.frame, 2);
  EXPECT_FALSE(sim->get_velocity());
  sim->cleanup();
}

TEST(FrameStorage, LowMemoryWritesFramesDirectly) {
  TempDir tmp;
  const std::string dir = tmp.file("cache");
  auto sim = wind_run(dir, 8, 3);
  sim->headless_container().settings.low_memory = true;
  LogMark mark;
  ASSERT_TRUE(sim->start_simulation());
  ASSERT_TRUE(sim->step_frame());
  ASSERT_TRUE(sim->step_frame());
  // Written during the frame step, before any background store.
  EXPECT_TRUE(read_frame(sim->parameters().cache->frame_path(1)));
  EXPECT_EQ(sim->parameters().cache->sequence.size(), 0u);
  bool logged = false;
  for (const std::string& l : mark.since()) logged = logged || l.rfind("wrote frame 1(", 0) == 0;
  EXPECT_TRUE(logged);
  step_and_finish(*sim, 0);
}

TEST(FrameStorage, ResumeStateHoldsTheVelocityEvenWhenItIsNotCached) {
  TempDir tmp;
  const std::string dir = tmp.file("cache");
  auto sim = wind_run(dir, 8, 2);
  sim->headless_container().cached.clear();
  ASSERT_TRUE(sim->start_simulation());
  step_and_finish(*sim);
  const auto state = read_frame(dir + "/LastSimState.bcf");
  ASSERT_TRUE(state);
  for (const std::string& n : {vlx::kVelocityUChannel, vlx::kVelocityVChannel, vlx::kVelocityWChannel})
    EXPECT_TRUE(state->has_channel(n)) << n;
  EXPECT_EQ(state->scene_frame.frame, 2);
}

TEST(FrameStorage, StopWhileTheCacheIsFullStillStoresTheFrame) {
  TempDir tmp;
  const std::string dir = tmp.file("cache");
  auto sim = wind_run(dir, 8, 4);
  ASSERT_TRUE(sim->start_simulation());
  ASSERT_TRUE(sim->step_frame());
  ASSERT_TRUE(sim->step_frame());
  sim->parameters().cache->sequence.flush();
  // Four frames that nobody can store yet fill the sequence cache.
  std::vector<vlx::seqcache::EntryHandle> held;
  for (int f = 100; f < 104; ++f) held.push_back(sim->parameters().cache->sequence.put(f));
  sim->request_stop();
  sim->parameters().current_frame.frame = 7;  // a frame the cache does not hold
  std::shared_ptr<vlx::SimulationCacheFrame> frame;
  sim->store_simulation_frame(nullptr, frame, nullptr);
  // The frame was written directly instead of being lost.
  const auto stored = read_frame(sim->parameters().cache->frame_path(7));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->has_channel(vlx::kVelocityUChannel));
  held.clear();
  sim->cleanup();
}

TEST(FrameStorage, SetAbortFlagSavesNoModule) {
  TempDir tmp;
  auto sim = wind_run(tmp.file("cache"), 8, 2);
  ASSERT_TRUE(sim->start_simulation());
  ASSERT_TRUE(sim->step_frame());
  auto frame = std::make_shared<vlx::SimulationCacheFrame>(tmp.file("aborted.bcf"), 3);
  std::atomic<bool> abort{true};
  sim->store_simulation_frame(nullptr, frame, &abort);
  EXPECT_TRUE(frame->channel_names().empty());
  abort = false;
  sim->store_simulation_frame(nullptr, frame, &abort);
  EXPECT_TRUE(frame->has_channel(vlx::kVelocityUChannel));
  sim->cleanup();
}

// --- Timing table ------------------------------------------------------------------

TEST(TimingTable, HeaderRowsAndRewrite) {
  TempDir tmp;
  const std::string dir = tmp.file("cache");
  auto sim = wind_run(dir, 8, 2);
  sim->parameters().cache = cache_of((fs::create_directories(dir), dir));
  const std::string path = dir + "/SimulationTiming.csv";
  sim->write_timing_csv();
  EXPECT_FALSE(fs::exists(path)) << "no timings, no file";

  auto full = std::make_shared<vlx::FrameTiming>();
  for (const char* k : {"obj", "src", "sol", "res", "beg", "cad", "cna", "vad", "vna", "prj", "sav", "tot", "out"})
    full->timings[k] = 0.0;
  full->timings["prj"] = 0.125;
  full->timings["tot"] = 1.0 / 3.0;
  full->steps = 3;
  full->frame = 7;
  full->processor = "CPUs";
  full->box = AABBoxT<int, 3>({{1, 2, 3}}, {{10, 20, 30}});
  auto sparse = std::make_shared<vlx::FrameTiming>();
  sparse->timings["sav"] = 2.5;
  sparse->frame = 8;
  sparse->processor = "GPU 0";
  vlx::PipelineStateAccess::frame_timings(*sim) = {full, sparse};
  sim->write_timing_csv();
  sim->write_timing_csv();  // replaces, never appends
  const std::string expected =
      "Solvane v1.0le Build 1484 May 12 2022 C4D\n"
      "processor,frame,steps,grid_width,grid_height,grid_depth,src,sol,res,beg,cad,cna,vad,vna,prj,sav,tot,out\n"
      "CPUs,7,3,10,19,28,0,0,0,0,0,0,0,0,0.125,0,0.333333,0\n"
      "GPU 0,8,0,0,0,0,0,0,0,0,0,0,0,0,0,2.5,0,0\n";
  EXPECT_EQ(file_bytes(path), expected);
  EXPECT_EQ(sparse->timings.count("out"), 1u) << "a missing key is added as 0";

  sim->parameters().cache = cache_of(tmp.path());
  fs::create_directories(tmp.file("SimulationTiming.csv"));  // a folder in the file's place
  LogMark mark;
  sim->write_timing_csv();
  EXPECT_TRUE(mark.contains("Failed to write to \"" + tmp.path() + "/SimulationTiming.csv\": Is a directory"));
}

}  // namespace
}  // namespace runstest
