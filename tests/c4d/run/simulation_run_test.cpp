// Batch runs through the simulation window on tiny CPU scenes: the frames
// in the container's cache folder and the window's texts at every frame,
// a normal end against a stop, stopping twice, continuing a stopped run,
// failures, the checks before a start, and runs that replace runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/tag/volume_tag.h"
#include "C4D/windows/pref_dialog.h"
#include "Core/io/binary_container_file.h"
#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/field.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/cuda_api.h"
#include "Core/math/field_pool.h"
#include "Platform/cuda_emu/cuda_emu.h"
#include "vendor_particle_libraries.h"
#include "support/log_lines.h"
#include "support/scene_run.h"
#include "support/simcontrol_fixture.h"

namespace {

using test_support::fs::path;
using test_support::LogMark;

class BatchRunTest : public test_support::SimControlTest {
 protected:
  void TearDown() override {
    vlx::cuda::select_backend(default_backend);
    test_support::SimControlTest::TearDown();
  }
  // Presses start with the run kind `kind` chosen.
  void press_start(Int32 kind = 0) {
    ASSERT_TRUE(window().open_window());
    ASSERT_TRUE(host_stub::choose(window(), 100120, kind));
    ASSERT_TRUE(host_stub::press(window(), 100102));
  }
  // A batch run's end: the window lets its thread go.
  bool wait_for_release() { return pump_until([&] { return !window().thread(); }); }
  // Frame numbers of the cache files in `dir`, once everything of the
  // container's cache is on disk.
  std::vector<int> cache_frames(BaseObject* op, const path& dir) {
    if (std::shared_ptr<vlx::SimulationCache> c = fc(op)->get_cache(false)) c->sequence.flush();
    std::vector<int> frames;
    const std::regex name(".*vlx_sim_cache_(-?[0-9]+)\\.bcf");
    boost::system::error_code ec;
    for (test_support::fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::smatch m;
      const std::string file = it->path().filename().string();
      if (std::regex_match(file, m, name)) frames.push_back(std::stoi(m[1]));
    }
    std::sort(frames.begin(), frames.end());
    return frames;
  }
  // The frames of the "<n>F #<substeps> ..." timing lines logged since
  // `mark`.
  static std::vector<int> logged_frames(const LogMark& mark) {
    std::vector<int> frames;
    const std::regex line("(-?[0-9]+)F #[0-9]+ obj.*");
    for (const std::string& l : mark.since()) {
      std::smatch m;
      if (std::regex_match(l, m, line)) frames.push_back(std::stoi(m[1]));
    }
    return frames;
  }
  const std::vector<std::string>& history(Int32 id) { return window().gadget(id)->history; }
  bool saw(Int32 id, const std::string& text) {
    const auto& h = history(id);
    return std::find(h.begin(), h.end(), text) != h.end();
  }
  // The run goes on until stopped: many frames.
  BaseObject* add_long_container() { return add_container(400, 24.0); }

  vlx::cuda::Backend default_backend = vlx::cuda::backend();
};

TEST_F(BatchRunTest, ABatchRunWritesEveryFrameIntoTheCacheFolderAndShowsEachFrame) {
  BaseObject* op = add_container(3);
  op->SetName(String("Smoke Box"));
  // The window shows the host pool's memory as it is when it handles a
  // progress report on the main thread, and the run's clean-up purges the
  // pool: on a busy machine the main thread may come to every report of
  // this short run only after that. A grid held across the run keeps the
  // pool's memory above zero whenever the reports are shown.
  vlx::PooledFieldGuard held;
  held.acquire(vlx::VectorT<int, 3>{{16, 16, 16}});
  press_start();
  ASSERT_NE(window().thread(), nullptr);
  EXPECT_EQ(gadget_text(100102), res(10021));  // the running look
  EXPECT_EQ(gadget_text(100103), res(10019));
  EXPECT_FALSE(enabled(100120));
  ASSERT_TRUE(wait_for_release());

  EXPECT_EQ(cache_frames(op, cache_folder()), std::vector<int>({0, 1, 2, 3}));
  // The live container points at the folder the run wrote, and shows it.
  EXPECT_TRUE(vlx::CacheHive::same_directory(cache_folder().string(), fc(op)->get_cache(false).get()));
  EXPECT_EQ(op->GetDataInstance()->GetString(kFcCachePathText).GetUtf8(), cache_folder().lexically_normal().string());

  // Every frame was shown, then the normal end.
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    const std::string prefix = res(10024) + " " + std::to_string(k) + "/4 (";
    EXPECT_TRUE(std::any_of(history(100104).begin(), history(100104).end(),
                            [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
  }
  EXPECT_EQ(gadget_text(100106), res(10030));
  EXPECT_EQ(window().title(), res(10018) + " \"Smoke Box\"");
  // The grid: the container's 10 voxels and the solver's border.
  EXPECT_TRUE(saw(100110, "Grid: 13x13x13=2.20KV")) << testing::PrintToString(history(100110));
  EXPECT_TRUE(std::any_of(history(100109).begin(), history(100109).end(), [&](const std::string& t) {
    return t.rfind(res(10034) + " ", 0) == 0 && t != res(10034) + " 0B";
  })) << testing::PrintToString(history(100109));
  EXPECT_TRUE(std::any_of(history(100111).begin(), history(100111).end(),
                          [&](const std::string& t) { return t.rfind(res(10036) + " ", 0) == 0; }));
  const DialogGadget& bar = *window().gadget(100100);
  EXPECT_GE(bar.messages, 3 * 10);  // at every stage of the three simulated frames
  EXPECT_EQ(bar.last_message.GetFloat(BFM_STATUSBAR_PROGRESS), 1.0);
  EXPECT_EQ(gadget_text(100102), res(10020));  // idle again
  EXPECT_TRUE(host_stub::called_commands().empty());  // no render asked for
  // Follow frame: the document shows the last simulated frame.
  EXPECT_EQ(doc->GetTime(), BaseTime(3.0, 24.0));
}

TEST_F(BatchRunTest, ATaggedEmitterFillsItsPathInTheFramesOfARunFromTheWindow) {
  // A container of 2 m at 10 cm voxels, frames 0 to 3, nothing that moves
  // the fluid; a 20 cm cube sweeping from x = -60 to 60 cm fills its inside
  // with density.
  BaseObject* op = add_container(3, 200.0);
  BaseContainer& bc = *op->GetDataInstance();
  bc.SetFloat(kFcVoxelSize, 10.0);
  bc.SetFloat(kFcInitialVelocitySpeed, 0.0);
  bc.SetBool(kFcSimulateDensity, true);  // simulate and cache the density
  bc.SetBool(kFcCacheDensity, true);
  bc.SetFloat(kFcDensityBuoyancy, 0.0);
  bc.SetFloat(kFcTemperatureBuoyancy, 0.0);
  PolygonObject* cube = host->add_emitting_cube(20.0, 1.0);
  cube->SetAnimation(
      [](BaseObject& o, BaseDocument& d) { o.SetMl(test_support::moved(Vector(-60.0 + 960.0 * d.GetTime().Get(), 0, 0))); });
  doc->SetActiveObject(op);

  press_start();
  ASSERT_TRUE(wait_for_release());
  EXPECT_EQ(cache_frames(op, cache_folder()), std::vector<int>({0, 1, 2, 3}));
  for (int k = 1; k <= 4; ++k)
    EXPECT_TRUE(std::any_of(history(100104).begin(), history(100104).end(), [&](const std::string& t) {
      return t.rfind(res(10024) + " " + std::to_string(k) + "/4 (", 0) == 0;
    })) << k;
  // The run moved its own copy of the scene: the user's cube stayed.
  EXPECT_EQ(cube->GetMl(), Matrix());
  EXPECT_EQ(doc->execute_passes_count(), 0);

  std::shared_ptr<vlx::SimulationCache> cache = fc(op)->get_cache(false);
  ASSERT_NE(cache, nullptr);
  vlx::SimulationCacheFrame last(cache->frame_path(3), 3);
  ASSERT_TRUE(last.read_index());
  const vlx::AABBoxT<int, 3> box = last.voxel_bounds();
  vlx::MField density = last.field(vlx::kDensityChannel);
  ASSERT_TRUE(density.has_data());
  const vlx::FieldT<float>& d = density.cpu();
  auto at = [&](int x, int y, int z) { return d(x - box.min[0], y - box.min[1], z - box.min[2]); };
  for (int x = -6; x <= 6; ++x) EXPECT_GT(at(x, 0, 0), 0.5f) << "x " << x;
  EXPECT_EQ(at(0, 7, 0), 0.0f);
}

TEST_F(BatchRunTest, RenderWhenFinishedRendersTheDocumentOfANormalEnd) {
  add_container(2);
  BaseDocument* other = BaseDocument::Alloc();
  InsertBaseDocument(other);
  ASSERT_TRUE(window().open_window());
  ASSERT_TRUE(host_stub::press(window(), 100114));
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  SetActiveDocument(other);  // the user moved on meanwhile
  ASSERT_TRUE(wait_for_release());
  ASSERT_EQ(host_stub::called_commands().size(), 1u);
  EXPECT_EQ(host_stub::called_commands()[0].id, 12099);
  EXPECT_EQ(host_stub::called_commands()[0].sub_id, 0);
  EXPECT_EQ(GetActiveDocument(), doc);
}

TEST_F(BatchRunTest, AStopEndsTheRunAfterItsFrameThroughTheStoppedSignal) {
  BaseObject* op = add_long_container();
  ASSERT_TRUE(RegisterStopSimTool());
  ASSERT_TRUE(window().open_window());
  ASSERT_TRUE(host_stub::press(window(), 100114));  // render when finished: not after a stop
  EXPECT_EQ(host_stub::command_state(1025073), 0);
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  ASSERT_TRUE(pump_until([&] { return history(100104).size() > 2; }));
  EXPECT_EQ(host_stub::command_state(1025073), 1073741824);
  ASSERT_TRUE(host_stub::execute_command(1025073));
  const std::regex stopping(res(10024) + " " + res(10083) + " [0-9]+F");
  EXPECT_TRUE(std::regex_match(gadget_text(100104), stopping)) << gadget_text(100104);
  ASSERT_TRUE(wait_for_release());
  EXPECT_EQ(gadget_text(100106), res(10031));
  EXPECT_TRUE(host_stub::called_commands().empty());
  EXPECT_EQ(host_stub::command_state(1025073), 0);
  EXPECT_LT(cache_frames(op, cache_folder()).size(), 400u);
  EXPECT_TRUE(test_support::fs::exists(cache_folder() / "LastSimState.bcf"));  // stopped between frames
}

TEST_F(BatchRunTest, AStoppedRunContinuesFromItsStoredState) {
  BaseObject* op = add_container(60);
  ASSERT_TRUE(window().open_window());
  ASSERT_FALSE(enabled(100103));
  LogMark first;
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  // A gentle stop once frame 3 has been simulated.
  ASSERT_TRUE(pump_until([&] { return logged_frames(first).size() >= 3; }));
  window().stop(false);
  ASSERT_TRUE(wait_for_release());
  EXPECT_EQ(gadget_text(100106), res(10031));
  const std::vector<int> before = logged_frames(first);
  ASSERT_FALSE(before.empty());
  ASSERT_LT(before.back(), 60);
  ASSERT_TRUE(test_support::fs::exists(cache_folder() / "LastSimState.bcf"));
  EXPECT_TRUE(enabled(100103));  // continue

  LogMark second;
  ASSERT_TRUE(host_stub::press(window(), 100103));
  ASSERT_TRUE(wait_for_release());
  const std::vector<int> after = logged_frames(second);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), before.back() + 1);  // resumed, not restarted
  EXPECT_EQ(after.back(), 60);
  EXPECT_EQ(gadget_text(100106), res(10030));
  const std::vector<int> frames = cache_frames(op, cache_folder());
  EXPECT_EQ(frames.front(), 0);
  EXPECT_EQ(frames.back(), 60);
}

// A run holds the folder it starts in: its resume state replaces a link put
// in its place (the link's target keeps its bytes), and the binding ends
// with the run.
TEST_F(BatchRunTest, ARunHoldsItsFolderAndItsResumeStateReplacesALinkPutInItsPlace) {
  BaseObject* op = add_long_container();
  ASSERT_TRUE(window().open_window());
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  ASSERT_TRUE(pump_until([&] { return history(100104).size() > 2; }));
  const std::shared_ptr<vlx::SimulationCache> cache = fc(op)->get_cache(false);
  ASSERT_TRUE(cache);
  EXPECT_TRUE(cache->held_folder()) << "the run does not hold its folder";
  const path outside = tmp / "outside.txt";
  { std::ofstream(outside.string()) << "not the run's"; }
  const path state = cache_folder() / "LastSimState.bcf";
  ASSERT_EQ(::symlink(outside.c_str(), state.c_str()), 0);
  window().stop(false);
  ASSERT_TRUE(wait_for_release());
  std::ifstream in(outside.string());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "not the run's");
  EXPECT_TRUE(test_support::fs::is_regular_file(test_support::fs::symlink_status(state)));
  EXPECT_TRUE(vlx::SimulationCacheFrame(state.string(), 3).read_index());
  EXPECT_FALSE(cache->held_folder()) << "the binding outlived the run";
}

// The run's folder moved away and an empty one put under its name: the run
// ends with the cause (the window lets it go although its resume state
// cannot be stored), and no frame goes into the folder put there.
TEST_F(BatchRunTest, AFolderPutInPlaceOfTheRunsFolderReceivesNoFrameAndEndsTheRun) {
  BaseObject* op = add_long_container();
  ASSERT_TRUE(window().open_window());
  LogMark mark;
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  // Once a frame is on disk (frames reach it on the cache's own thread).
  ASSERT_TRUE(pump_until([&] {
    boost::system::error_code ec;
    for (test_support::fs::directory_iterator it(cache_folder(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".bcf" && it->path().filename().string().find("vlx_sim_cache_") != std::string::npos)
        return true;
    return false;
  }));
  // The empty folder takes the run's name in one step: a check between a
  // move and a new folder would find no folder there at all.
  const path moved = tmp / "moved away";
  test_support::fs::create_directory(moved);
  ASSERT_EQ(::renameat2(AT_FDCWD, cache_folder().c_str(), AT_FDCWD, moved.c_str(), RENAME_EXCHANGE), 0)
      << std::strerror(errno);
  ASSERT_TRUE(wait_for_release());
  EXPECT_EQ(gadget_text(100106), res(10132));
  EXPECT_TRUE(cache_frames(op, cache_folder()).empty());
  EXPECT_TRUE(test_support::fs::is_empty(cache_folder()));
  EXPECT_FALSE(cache_frames(op, moved).empty());
  const std::vector<std::string> lines = mark.since();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("was replaced by another folder during the run") != std::string::npos;
  }));
}

TEST_F(BatchRunTest, AFailedRunShowsTheFailureAndRendersNothing) {
  BaseObject* op = add_container(3);
  // A wind that is not a number makes the velocity not finite: the
  // substep planning throws.
  op->GetDataInstance()->SetFloat(kFcInitialVelocitySpeed, std::nan(""));
  op->GetDataInstance()->SetFloat(kFcMaxSubsteps, 4.0);
  ASSERT_TRUE(window().open_window());
  ASSERT_TRUE(host_stub::press(window(), 100114));
  LogMark mark;
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  ASSERT_TRUE(wait_for_release());
  const std::vector<std::string> lines = mark.since();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Exception during simulation", 0) == 0; }));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].rfind(res(10132) + "\n\n", 0), 0u);
  EXPECT_EQ(gadget_text(100106), res(10132));
  EXPECT_TRUE(host_stub::called_commands().empty());
}

TEST_F(BatchRunTest, AFailedCloneEndsTheStartThroughTheStoppedSignal) {
  add_container(3);
  host_stub::fail_next("clone");
  LogMark mark;
  ASSERT_TRUE(window().open_window());
  EXPECT_FALSE(window().start(doc, false, kSimulate));
  EXPECT_TRUE(mark.contains("Failed to clone container"));
  ASSERT_TRUE(wait_for_release());
  EXPECT_EQ(gadget_text(100106), res(10031));
  EXPECT_EQ(gadget_text(100102), res(10020));
  EXPECT_FALSE(test_support::fs::exists(cache_folder()));
}

// --- The thread's scene ------------------------------------------------------------------

TEST_F(BatchRunTest, ABatchThreadMovesItsCloneAndAnInteractiveOneOnlyReadsTheLiveTime) {
  BaseObject* op = add_container(3);
  doc->SetTime(BaseTime(5.0, 24.0));
  {
    C4DSimulationThread batch(fc(op), 0, 0, 0, false, false, window().run_services());
    ASSERT_NE(batch.sim_container, nullptr);
    ASSERT_NE(batch.sim_container, fc(op));  // a copy, in a clone of the document
    BaseDocument* clone = batch.sim_container->Get()->GetDocument();
    ASSERT_NE(clone, doc);
    struct Step {
      vlx::Rational offset;
      int64_t frame;
      vlx::Rational fraction;
      Int32 evaluations;  // of the clone so far
    };
    vlx::FrameTime now;
    batch.evaluate_scene_at(now, vlx::FrameTime{2, {0, 1}, {24, 1}});
    EXPECT_EQ(clone->GetTime(), BaseTime(2.0, 24.0));
    EXPECT_EQ(clone->execute_passes_count(), 1);
    for (const Step& s : {Step{{0, 1}, 2, {0, 1}, 1},  // no offset: the scene stays
                          Step{{1, 3}, 2, {1, 3}, 2}, Step{{2, 3}, 3, {0, 1}, 3},  // exactly 1: the next frame
                          Step{{3, 4}, 3, {3, 4}, 4}, Step{{1, 2}, 4, {1, 4}, 5}}) {
      SCOPED_TRACE(testing::Message() << s.offset.num << "/" << s.offset.den);
      batch.advance_scene(now, s.offset);
      EXPECT_EQ(now.frame, s.frame);
      EXPECT_EQ(now.fraction, s.fraction);
      EXPECT_EQ(clone->execute_passes_count(), s.evaluations);
      EXPECT_EQ(clone->GetTime(), BaseTime(double(s.frame) + s.fraction.to_double(), 24.0));
    }
    EXPECT_EQ(batch.current_frame_number(), 4);
  }
  EXPECT_EQ(doc->GetTime(), BaseTime(5.0, 24.0));
  EXPECT_EQ(doc->execute_passes_count(), 0);

  C4DSimulationThread interactive(fc(op), 2, 2, 1, false, false, window().run_services());
  EXPECT_EQ(interactive.sim_container, fc(op));
  vlx::FrameTime now;
  interactive.evaluate_scene_at(now, vlx::FrameTime{2, {0, 1}, {24, 1}});
  EXPECT_EQ(now.frame, 5);
  interactive.advance_scene(now, vlx::Rational(1, 2));
  EXPECT_EQ(now.frame, 5);
  EXPECT_EQ(now.fraction, vlx::Rational(0, 1));
  EXPECT_EQ(doc->GetTime(), BaseTime(5.0, 24.0));
  EXPECT_EQ(doc->execute_passes_count(), 0);
}

TEST_F(BatchRunTest, ARunThatHandsItsFramesOnWritesNoCache) {
  BaseObject* op = add_container(3);
  auto run = std::make_shared<C4DSimulationThread>(fc(op), 0, 0, 0, false, false, window().run_services());
  std::atomic<int> frames{0};
  run->frame_callback = [&](vlx::SimulationPipelineManager* m) {
    EXPECT_EQ(m, run.get());
    frames.fetch_add(1);
  };
  ASSERT_TRUE(vlx::SimulationPipelineManager::start_simulation_guarded(*run));
  ASSERT_TRUE(pump_until([&] { return !run->IsRunning(); }));
  EXPECT_EQ(frames.load(), 4);  // the initial state and three frames
  EXPECT_TRUE(cache_frames(op, cache_folder()).empty());
}

// --- Checks before a start -----------------------------------------------------------

TEST_F(BatchRunTest, StartsThatTheChecksRefuse) {
  struct Case {
    const char* what;
    std::function<void(BatchRunTest&, BaseObject*)> arrange;  // op is null: no container
    GUISimMode kind;
    bool continue_run;
    std::vector<std::string> boxes;
  };
  auto lock = [](BatchRunTest& t, BaseObject* op) {
    const std::string dir = t.fc(op)->cache_dir(true, false);
    std::ofstream(path(dir) / "CacheLock.lck") << "";
  };
  auto autosave = [](BatchRunTest& t, BaseObject* op) {
    const std::string dir = t.fc(op)->cache_dir(true, false);
    std::ofstream(path(dir) / "Autosave.c4d") << "";
    GetWorldContainerInstance()->GetContainerInstance(kPrefsId)->SetBool(kPrefAskAutosave, true);
    host_stub::answer_message_box(GEMB_R::V_NO);
  };
  auto xp_emitter = [](BatchRunTest& t, BaseObject*) {
    BaseObject* emitter = BaseObject::Alloc(xp::kEmitterType);
    t.doc->InsertObject(emitter, nullptr);
    emitter->MakeTag(kVolumeTagId);
    host_stub::answer_message_box(GEMB_R::V_CANCEL);
  };
  auto huge = [](BatchRunTest&, BaseObject* op) {
    // 40 m at 1 mm voxels: a workspace far beyond any machine's memory.
    op->GetDataInstance()->SetVector(kFcSize, Vector(4000, 4000, 4000));
    op->GetDataInstance()->SetFloat(kFcVoxelSize, 0.1);
    host_stub::answer_message_box(GEMB_R::V_NO);
  };
  const Case cases[] = {
      {"no container", nullptr, kSimulate, false, {box(10043, 10044)}},
      {"a particle emitter of the library that is not there, answered Cancel", xp_emitter, kSimulate, false,
       {res(10145) + "\n\n" + with_line_breaks(res(10144))}},
      {"a workspace beyond the memory, answered No", huge, kSimulate, false, {box(10098, 10099)}},
      {"a locked cache", lock, kSimulate, false, {box(10093, 10094)}},
      {"an interactive run on a locked cache", lock, kInteractive, false, {box(10093, 10094)}},
      {"up-resolution of a cache without velocity", [](BatchRunTest& t, BaseObject* op) { t.fc(op)->cache_dir(true, false); },
       kUpresolution, false, {box(10088, 10089)}},
      // The lock does not keep an up-resolution run from its source.
      {"up-resolution of a locked cache", lock, kUpresolution, false, {box(10088, 10089)}},
      {"a cache with an autosaved project, answered No", autosave, kSimulate, false, {box(10085, 10086)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    BaseObject* op = c.arrange ? add_container(3) : nullptr;
    if (c.arrange) c.arrange(*this, op);
    ASSERT_TRUE(window().open_window());
    EXPECT_FALSE(window().start(doc, c.continue_run, c.kind));
    EXPECT_EQ(boxes(), c.boxes);
    // A start refused by the pipeline's preparation ends through the
    // stopped signal; every other refusal makes no run at all.
    ASSERT_TRUE(wait_for_release());
    EXPECT_EQ(gadget_text(100102), res(10020));
  }
}

TEST_F(BatchRunTest, StartsThatGoOnAfterTheChecks) {
  struct Case {
    const char* what;
    std::function<void(BatchRunTest&, BaseObject*)> arrange;
    bool continue_run;
    std::vector<std::string> boxes;
  };
  auto autosave = [](BatchRunTest& t, BaseObject* op, bool ask) {
    const std::string dir = t.fc(op)->cache_dir(true, false);
    std::ofstream(path(dir) / "Autosave.c4d") << "";
    GetWorldContainerInstance()->GetContainerInstance(kPrefsId)->SetBool(kPrefAskAutosave, ask);
  };
  const Case cases[] = {
      {"an autosaved project, answered Yes",
       [&](BatchRunTest& t, BaseObject* op) {
         autosave(t, op, true);
         host_stub::answer_message_box(GEMB_R::V_YES);
       },
       false, {box(10085, 10086)}},
      {"an autosaved project, not to be asked about", [&](BatchRunTest& t, BaseObject* op) { autosave(t, op, false); }, false,
       {}},
      {"an autosaved project when continuing", [&](BatchRunTest& t, BaseObject* op) { autosave(t, op, true); }, true, {}},
      {"a particle emitter of the library that is not there, answered OK",
       [](BatchRunTest& t, BaseObject*) {
         BaseObject* emitter = BaseObject::Alloc(xp::kEmitterType);
         t.doc->InsertObject(emitter, nullptr);
         emitter->MakeTag(kVolumeTagId);
         host_stub::answer_message_box(GEMB_R::V_OK);
       },
       false, {res(10145) + "\n\n" + with_line_breaks(res(10144))}},
      {"render frame rate 25 against the document's 24",
       [](BatchRunTest& t, BaseObject*) {
         RenderData* rd = RenderData::Alloc();
         rd->GetDataInstance()->SetFloat(5020, 25.0);
         t.doc->InsertRenderData(rd);
       },
       false, {box(10119, 10118)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    BaseObject* op = add_container(1);
    c.arrange(*this, op);
    ASSERT_TRUE(window().open_window());
    EXPECT_TRUE(window().start(doc, c.continue_run, kSimulate));
    EXPECT_EQ(boxes(), c.boxes);
    ASSERT_TRUE(wait_for_release());
  }
}

// --- Runs that meet runs ------------------------------------------------------------

TEST_F(BatchRunTest, AnsweringNoLeavesTheRunningSimulationAlone) {
  add_long_container();
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  const std::shared_ptr<C4DSimulationThread> run = window().thread();
  ASSERT_TRUE(pump_until([&] { return history(100104).size() > 1; }));
  host_stub::answer_message_box(GEMB_R::V_NO);
  EXPECT_FALSE(window().start(doc, false, kSimulate));
  EXPECT_EQ(boxes(), std::vector<std::string>({box(10028, 10029)}));
  EXPECT_EQ(window().thread(), run);
  EXPECT_TRUE(run->is_running());
  EXPECT_FALSE(run->stop_asked());
}

TEST_F(BatchRunTest, ANewRunIsNotEndedByTheSlotsOfTheRunItReplaced) {
  add_long_container();
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  const std::shared_ptr<C4DSimulationThread> first = window().thread();
  ASSERT_TRUE(pump_until([&] { return history(100104).size() > 1; }));
  host_stub::answer_message_box(GEMB_R::V_YES);
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  EXPECT_FALSE(first->IsRunning());  // ended before it was replaced
  const std::shared_ptr<C4DSimulationThread> second = window().thread();
  ASSERT_NE(second, first);
  // The first run's end is still queued; the second run runs on.
  const size_t shown = history(100104).size();
  ASSERT_TRUE(pump_until([&] { return history(100104).size() > shown + 2; }));
  EXPECT_EQ(window().thread(), second);
  EXPECT_TRUE(second->is_running());
  EXPECT_EQ(gadget_text(100102), res(10021));
  EXPECT_TRUE(first->on_progress().empty());
  EXPECT_TRUE(first->on_finished().empty());
  EXPECT_TRUE(first->on_cancelled().empty());
  window().stop(true);
  ASSERT_TRUE(wait_for_release());
}

TEST_F(BatchRunTest, ClosingTheWindowDuringARunAsks) {
  add_long_container();
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  ASSERT_TRUE(pump_until([&] { return history(100104).size() > 1; }));
  host_stub::answer_message_box(GEMB_R::V_NO);
  EXPECT_FALSE(host_stub::user_close(window()));
  EXPECT_TRUE(window().IsOpen());
  EXPECT_FALSE(window().thread()->stop_asked());
  host_stub::answer_message_box(GEMB_R::V_YES);
  EXPECT_TRUE(host_stub::user_close(window()));
  EXPECT_EQ(boxes(), std::vector<std::string>({box(10028, 10029), box(10028, 10029)}));
  ASSERT_NE(window().thread(), nullptr);
  EXPECT_TRUE(window().thread()->stop_asked());  // after its current frame
  EXPECT_FALSE(window().thread()->abort_asked());
  ASSERT_TRUE(wait_for_release());
}

// --- Devices -----------------------------------------------------------------------------

TEST_F(BatchRunTest, ADeviceChosenDuringARunIsTakenAtTheNextSubstep) {
  vlx::cuda::select_backend(vlx::cuda::Backend::Emulated);
  cuda_emu::configure(cuda_emu::Config());
  add_container(400, 12.0);
  ASSERT_TRUE(window().open_window());
  LogMark mark;
  ASSERT_TRUE(window().start(doc, false, kSimulate));
  ASSERT_TRUE(pump_until([&] { return mark.contains("Sim using CPUs"); }));
  ASSERT_TRUE(host_stub::choose(window(), 100101, 1));
  ASSERT_TRUE(pump_until([&] { return mark.contains("Sim using Emulated CUDA Device"); }));
  // The list follows the device in use.
  ASSERT_TRUE(pump_until([&] { return window().gadget(100101)->value == 1; }));
  window().stop(true);
  ASSERT_TRUE(wait_for_release());
  cuda_emu::configure(cuda_emu::Config());
}

TEST_F(BatchRunTest, AnUpResolutionRunComputesOnTheCPUWhateverTheWindowShows) {
  vlx::cuda::select_backend(vlx::cuda::Backend::Emulated);
  cuda_emu::configure(cuda_emu::Config());
  BaseObject* op = add_container(2);
  ASSERT_TRUE(window().open_window());
  ASSERT_TRUE(window().start(doc, false, kSimulate));  // the source, on the CPU
  ASSERT_TRUE(wait_for_release());
  ASSERT_EQ(cache_frames(op, cache_folder()).size(), 3u);  // on disk
  ASSERT_TRUE(host_stub::choose(window(), 100101, 1));
  LogMark mark;
  ASSERT_TRUE(window().start(doc, false, kUpresolution)) << testing::PrintToString(boxes());
  ASSERT_TRUE(wait_for_release());
  int frames_logged = 0;
  for (const std::string& l : mark.since()) {
    if (l.rfind("Sim using ", 0) != 0) continue;
    ++frames_logged;
    EXPECT_EQ(l, "Sim using CPUs");
  }
  EXPECT_EQ(frames_logged, 2);
  EXPECT_EQ(cache_frames(op, path(cache_folder().string() + "_upres")), std::vector<int>({0, 1, 2}));
  cuda_emu::configure(cuda_emu::Config());
}

// The up-resolution's folder "<source>_upres" is derived from the source's
// folder, which others may write into: a link planted at its name, to
// another folder that holds a frame of the same name as the source's
// (whose prefix the up-resolution would take over), is refused at the start
// with the cause, shown once, and nothing is written behind it.
TEST_F(BatchRunTest, AnUpResolutionRefusesALinkInThePlaceOfItsFolderAndWritesNothingBehindIt) {
  BaseObject* op = add_container(2);
  ASSERT_TRUE(window().open_window());
  ASSERT_TRUE(window().start(doc, false, kSimulate));  // the source
  ASSERT_TRUE(wait_for_release());
  ASSERT_EQ(cache_frames(op, cache_folder()).size(), 3u);
  // Another folder of the user's, with a frame 1 and a file of its own.
  const path other = tmp / "other";
  test_support::fs::create_directories(other);
  const std::shared_ptr<vlx::SimulationCache> source = fc(op)->get_cache(false);
  ASSERT_NE(source, nullptr);
  const path frame_one = path(source->frame_path(1));
  test_support::fs::copy_file(frame_one, other / frame_one.filename());
  std::ofstream((other / "notes.txt").string()) << "the user's notes\n";
  auto contents = [](const path& folder) {
    std::map<std::string, std::string> out;
    for (test_support::fs::directory_iterator it(folder), end; it != end; ++it) {
      std::ifstream in(it->path().string(), std::ios::binary);
      out[it->path().filename().string()] =
          std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return out;
  };
  const std::map<std::string, std::string> before = contents(other);
  const path upres(cache_folder().string() + "_upres");
  test_support::fs::create_directory_symlink(other, upres);

  const size_t shown = boxes().size();
  LogMark mark;
  EXPECT_FALSE(window().start(doc, false, kUpresolution));
  ASSERT_TRUE(wait_for_release());
  EXPECT_TRUE(contents(other) == before) << "the folder behind the link changed";
  EXPECT_TRUE(test_support::fs::is_symlink(upres));
  const std::vector<std::string> now = boxes();
  ASSERT_EQ(now.size(), shown + 1) << testing::PrintToString(now);
  const std::string& message = now.back();
  EXPECT_EQ(message.rfind("ERROR\n\n", 0), 0u) << message;
  EXPECT_NE(message.find(vlx::quote_path(upres.string()) + ": it is a link, not a folder"), std::string::npos)
      << message;
  const std::vector<std::string> logged = mark.since();
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& l) {
    return l.find("it is a link, not a folder") != std::string::npos;
  })) << testing::PrintToString(logged);
  // The container still shows its source.
  EXPECT_TRUE(vlx::CacheHive::same_directory(cache_folder().string(), fc(op)->get_cache(false).get()));
}

// An up-resolution's frames go only into the folder its start made and
// opened: another folder put under the name "<source>_upres" after that
// (as the start first evaluates the scene, before the run's thread takes
// its folder) receives no frame, and the run ends with the cause.
TEST_F(BatchRunTest, AnUpResolutionWritesOnlyIntoTheFolderItsStartOpened) {
  BaseObject* op = add_container(2);
  ASSERT_TRUE(window().open_window());
  ASSERT_TRUE(window().start(doc, false, kSimulate));  // the source
  ASSERT_TRUE(wait_for_release());
  ASSERT_EQ(cache_frames(op, cache_folder()).size(), 3u);
  const path upres(cache_folder().string() + "_upres"), moved = tmp / "moved away";
  test_support::fs::create_directory(moved);
  // The empty folder takes the name in one step once the start has made
  // the up-resolution's folder.
  std::atomic<int> exchanges{0};
  op->SetAnimation([&](BaseObject&, BaseDocument&) {
    if (exchanges.load() == 0 && test_support::fs::exists(upres) &&
        ::renameat2(AT_FDCWD, upres.c_str(), AT_FDCWD, moved.c_str(), RENAME_EXCHANGE) == 0)
      ++exchanges;
  });
  LogMark mark;
  ASSERT_TRUE(window().start(doc, false, kUpresolution));
  ASSERT_TRUE(wait_for_release());
  ASSERT_EQ(exchanges.load(), 1) << "the folder was not exchanged during the start";
  EXPECT_TRUE(test_support::fs::is_empty(upres)) << "the folder put under the name was written";
  EXPECT_FALSE(cache_frames(op, moved).empty()) << "no frame reached the folder the start opened";
  const std::vector<std::string> lines = mark.since();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("was replaced by another folder during the run") != std::string::npos;
  })) << testing::PrintToString(lines);
}

}  // namespace
