// A render that simulates a container while it renders an animation: the
// frames the run hands over through the volume's queue, a run that ends
// before the frame asked for, a stop while the render waits, the end of a
// volume while its run goes on, a frame the run has passed, the folder the
// run writes (never the container's cache folder) and its removal raced
// against a link swap, and the renders that use the cache instead. Every
// wait is bounded: a hang fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/run/simulation_thread.h"
#include "C4D/video_post/shaded_volume.h"
#include "support/link_swap_race.h"
#include "support/log_lines.h"
#include "support/render_host.h"
#include "support/simcontrol_fixture.h"

namespace {

using test_support::RenderHost;
using test_support::finishes_within;
using test_support::LogMark;
namespace fs = boost::filesystem;

constexpr auto kLimit = std::chrono::milliseconds(60000);

struct RenderSimulationTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(host.registered);
    host.doc->SetFps(24);
    op = host.add_container("Sim");
    BaseContainer& bc = *op->GetDataInstance();
    // A 10^3 grid of 2 cm voxels with a wind, simulated from frame `first`
    // on; cache frames are document frames.
    bc.SetFloat(kFcVoxelSize, 2.0);
    bc.SetVector(kFcSize, Vector(20, 20, 20));
    bc.SetVector(kFcOffset, Vector(0, 0, 0));
    bc.SetBool(kFcAdaptiveContainer, false);
    bc.SetFloat(kFcInitialVelocitySpeed, 48.0);
    bc.SetInt32(kFcTimeRange, 1253);
    bc.SetTime(kFcCustomRangeStart, BaseTime(0.0, 24.0));
    bc.SetBool(kFcSimulateWhileRendering, true);
    bc.SetInt32(kFcSmokeIllumination, 1283);
    folder = RenderHost::cache_folder(op);
    entries_before = folder_entries();
  }
  // Document frames first .. last.
  struct Span {
    int first, last;
  };
  // The run simulates the document frames of `run` while a render on `cpus`
  // threads renders those of `render`; the render's sequence is open.
  void begin_render(Span run, int cpus, Span render) {
    BaseContainer& bc = *op->GetDataInstance();
    bc.SetTime(kFcCustomRangeStart, BaseTime(double(run.first), 24.0));
    bc.SetTime(kFcCustomRangeEnd, BaseTime(double(run.last), 24.0));
    host.start_render(cpus, render.first, render.last);
    ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  }
  C4DShadedVolume& volume() { return static_cast<C4DShadedVolume&>(*host.post().renderer.volumes.at(0)); }
  // The index of the frame the volume holds; -1 for none.
  int64_t held() { return volume().frame_set ? volume().frame_set->frame_time().frame : -1; }
  static bool logged_frame(const LogMark& mark, int frame) {
    return mark.contains("Renderer acquired frame " + std::to_string(frame));
  }
  // Nothing of the run in the container's cache folder.
  std::set<std::string> folder_entries() const {
    std::set<std::string> names;
    boost::system::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.insert(it->path().filename().string());
    return names;
  }
  // Nothing of the run in the container's cache folder, to which the
  // container is still bound.
  void expect_cache_folder_untouched() {
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(folder_entries(), entries_before);
    EXPECT_TRUE(vlx::CacheHive::same_directory(folder.string(), RenderHost::fc(op)->get_cache(false).get()));
  }
  static bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  RENDERRESULT open_frame_within(int frame) {
    RENDERRESULT r = RENDERRESULT::FAILED;
    finishes_within(kLimit, [&] { r = host.open_frame(frame); }, "a frame's preparation");
    return r;
  }
  // Opens `frame`: the volume then holds simulated frame `taken`, which the
  // renderer acquired while the frame opened.
  void open_holding(int frame, int taken) {
    LogMark mark;
    ASSERT_EQ(open_frame_within(frame), RENDERRESULT::OK);
    EXPECT_EQ(held(), taken);
    EXPECT_TRUE(logged_frame(mark, taken));
  }

  RenderHost host;
  BaseObject* op = nullptr;
  fs::path folder;
  std::set<std::string> entries_before;
  std::atomic<bool> stall{false};
};

TEST_F(RenderSimulationTest, TheRenderTakesTheFirstSimulatedFrameNotBeforeItsOwn) {
  ASSERT_NO_FATAL_FAILURE(begin_render({8, 14}, 2, {10, 14}));
  LogMark mark;
  ASSERT_NO_FATAL_FAILURE(open_holding(10, 10));
  EXPECT_FALSE(logged_frame(mark, 8) || logged_frame(mark, 9));
  ASSERT_NE(volume().simulation, nullptr);
  const std::string run_folder = volume().simulation->private_folder();
  EXPECT_FALSE(run_folder.empty());
  EXPECT_TRUE(fs::is_directory(run_folder));
  const std::vector<std::string> texts = host.render->status_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), GeLoadString(10008).GetUtf8()), texts.end());
  ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);
  EXPECT_EQ(held(), -1);

  // The next frame comes from the same run.
  ASSERT_EQ(open_frame_within(11), RENDERRESULT::OK);
  EXPECT_EQ(held(), 11);
  EXPECT_EQ(volume().simulation->private_folder(), run_folder);
  ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);
  finishes_within(kLimit, [&] { host.close_sequence(); }, "the end of the sequence");
  EXPECT_FALSE(fs::exists(run_folder));
  expect_cache_folder_untouched();
}

TEST_F(RenderSimulationTest, ARunThatEndsBeforeTheFrameGivesItsLastFrameThenTheCache) {
  ASSERT_NO_FATAL_FAILURE(begin_render({6, 8}, 1, {10, 14}));
  ASSERT_NO_FATAL_FAILURE(open_holding(10, 8));
  ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);

  // The run has ended: a later frame comes from the cache.
  RenderHost::write_frame(op, 12, 10, test_support::density_ball(4.5, 4.5, 4.5, 3.0));
  ASSERT_TRUE(wait_until([&] { return !volume().simulation->is_running(); }));
  LogMark later;
  ASSERT_EQ(open_frame_within(12), RENDERRESULT::OK);
  EXPECT_TRUE(bool(volume().frame_handle));
  EXPECT_TRUE(volume().renderable);
  EXPECT_FALSE(later.contains("Renderer acquired frame 12"));
  ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);
}

TEST_F(RenderSimulationTest, AWaitForAFrameEndsWhenTheRenderStopsOrTheRunEnds) {
  // A scene whose evaluation stalls while asked to: the run then hands over
  // no frame however long the render waits.
  BaseObject* staller = BaseObject::Alloc(Onull);
  host.doc->InsertObject(staller, nullptr);
  staller->SetAnimation([this](BaseObject&, BaseDocument&) {
    while (stall.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  for (const bool stop_render : {true, false}) {
    SCOPED_TRACE(stop_render ? "the render stops" : "the run is stopped");
    ASSERT_NO_FATAL_FAILURE(begin_render({0, 400}, 1, {0, 400}));
    ASSERT_EQ(open_frame_within(0), RENDERRESULT::OK);
    ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);
    stall = true;
    C4DSimulationThread* run = volume().simulation.get();
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (stop_render) {
        host.render->control_thread()->set_break(true);
      } else {
        run->request_abort();
        stall = false;
      }
    });
    LogMark mark;
    const RENDERRESULT r = open_frame_within(5);
    other.join();
    stall = false;
    if (stop_render) {
      EXPECT_EQ(r, RENDERRESULT::USERBREAK);
    } else {
      // Nothing more comes: the frame is looked for in the cache.
      EXPECT_EQ(r, RENDERRESULT::OK);
      const std::vector<std::string> lines = mark.since();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.rfind("Failed to load frame 5 from cache", 0) == 0; }));
    }
    EXPECT_EQ(host.post().status_data, nullptr);
    host.render->control_thread()->set_break(false);
    finishes_within(kLimit, [&] {
      host.close_frame();
      host.close_sequence();
    }, "the end of the render");
  }
  expect_cache_folder_untouched();
}

TEST_F(RenderSimulationTest, AVolumeEndsItsRunWhetherItHoldsAFrameOrNot) {
  for (const bool holding : {true, false}) {
    SCOPED_TRACE(holding ? "holding a simulated frame" : "between frames");
    ASSERT_NO_FATAL_FAILURE(begin_render({0, 400}, 2, {0, 400}));
    ASSERT_EQ(open_frame_within(2), RENDERRESULT::OK);
    ASSERT_EQ(held(), 2);
    if (!holding) {
      ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);
    }
    const std::string run_folder = volume().simulation->private_folder();
    // The run goes on (or waits for the frame held) while the volume goes.
    finishes_within(kLimit, [&] { host.post().renderer.volumes.clear(); }, "the volume's end");
    EXPECT_FALSE(fs::exists(run_folder));
    host.close_sequence();
  }
  expect_cache_folder_untouched();
}

TEST_F(RenderSimulationTest, TheRunsFolderGoesWithoutFollowingALinkSwappedIntoIt) {
  constexpr int kTrials = 10;
  const fs::path outside = fs::temp_directory_path() / fs::unique_path("solvane-outside-%%%%%%");
  test_support::LinkSwapRace race(outside);
  for (int trial = 0; trial < kTrials; ++trial) {
    ASSERT_NO_FATAL_FAILURE(begin_render({0, 400}, 1, {0, 400}));
    ASSERT_EQ(open_frame_within(2), RENDERRESULT::OK);
    ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);
    const fs::path run_folder = volume().simulation->private_folder();
    race.plant(run_folder / "swapped", run_folder / "swapped link");
    race.start(run_folder / "swapped", run_folder / "swapped link");
    finishes_within(kLimit, [&] { host.post().renderer.volumes.clear(); }, "the volume's end");
    race.stop();
    ASSERT_EQ(race.outside_files(), test_support::LinkSwapRace::kOutsideFiles) << "trial " << trial;
    EXPECT_FALSE(fs::exists(fs::symlink_status(run_folder)));
    host.close_sequence();
  }
  fs::remove_all(outside);
}

TEST_F(RenderSimulationTest, AFrameTheRunHasPassedComesFromANewRun) {
  ASSERT_NO_FATAL_FAILURE(begin_render({8, 14}, 1, {8, 14}));
  ASSERT_EQ(open_frame_within(10), RENDERRESULT::OK);
  const std::string first_run = volume().simulation->private_folder();
  ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);
  ASSERT_NO_FATAL_FAILURE(open_holding(9, 9));
  EXPECT_NE(volume().simulation->private_folder(), first_run);
  ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);
  // The same frame again: not the run's next one either.
  ASSERT_EQ(open_frame_within(9), RENDERRESULT::OK);
  EXPECT_EQ(held(), 9);
  ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);
}

TEST_F(RenderSimulationTest, RendersThatCannotSimulateUseTheCache) {
  RenderHost::write_frame(op, 3, 10, test_support::density_ball(4.5, 4.5, 4.5, 3.0));
  struct Case {
    const char* name;
    int first, last;
    VERSIONTYPE host_kind;
    bool asked;
  };
  const Case cases[] = {
      {"a single frame", 3, 3, VERSIONTYPE::STUDIO, true},
      {"a host that renders for others", 0, 10, VERSIONTYPE::TEAMRENDER_CLIENT, true},
      {"a host without user interface", 0, 10, VERSIONTYPE::COMMANDLINE, true},
      {"a container that does not ask", 0, 10, VERSIONTYPE::STUDIO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_stub::set_application_type(c.host_kind);
    op->GetDataInstance()->SetBool(kFcSimulateWhileRendering, c.asked);
    ASSERT_NO_FATAL_FAILURE(begin_render({0, 10}, 1, {c.first, c.last}));
    ASSERT_EQ(open_frame_within(3), RENDERRESULT::OK);
    EXPECT_EQ(volume().simulation, nullptr);
    EXPECT_TRUE(bool(volume().frame_handle));
    EXPECT_TRUE(volume().renderable);
    host.close_frame();
    host.close_sequence();
  }
  host_stub::set_application_type(VERSIONTYPE::STUDIO);
}

}  // namespace
