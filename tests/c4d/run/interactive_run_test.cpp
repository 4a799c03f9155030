// Interactive runs: the simulation thread asks between substeps, and the
// container's viewport drawing answers from the live scene. A test draw
// loop stands in for the host's redraws. The waits of the main thread for
// an interactive thread (a new start, deleting the container, dropping the
// thread) run under a time limit, so that a hang fails.
#include <gtest/gtest.h>

#include <chrono>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/drawport/container_render_info.h"
#include "C4D/tag/volume_tag.h"
#include "Core/simulation/channel_names.h"
#include "support/log_lines.h"
#include "support/scene_run.h"
#include "support/simcontrol_fixture.h"

namespace {

using namespace std::chrono_literals;
using test_support::finishes_within;
using test_support::LogMark;

class InteractiveRunTest : public test_support::SimControlTest {
 protected:
  // A container that shows its velocity along x in the viewport.
  BaseObject* add_shown_container() {
    BaseObject* op = add_container(3, 12.0);
    op->GetDataInstance()->SetInt32(kFcDisplayChannel, 1404);
    return op;
  }
  // Turns the host loop and draws the container until `done`.
  bool draw_until(BaseObject* op, const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
    return pump_until(
        [&] {
          EXPECT_EQ(fc(op)->Draw(op, DRAWPASS::OBJECT, nullptr, nullptr), DRAWRESULT::SKIP);
          return done();
        },
        limit);
  }
  struct Preview {
    double time = 0.0;
    bool has_data = false;
    float centre_u = 0.0f;
  };
  static Preview preview(BaseObject* op) {
    return fc(op)->preview().with_frame([](PreviewFrame& shown) {
      Preview p;
      p.time = shown.preview_time;
      p.has_data = shown.preview_field.has_data();
      if (p.has_data) {
        const vlx::FieldT<float>& f = shown.preview_field.cpu();
        p.centre_u = f(f.nx() / 2, f.ny() / 2, f.nz() / 2);
      }
      return p;
    });
  }
  const std::vector<std::string>& history(Int32 id) { return window().gadget(id)->history; }
};

TEST_F(InteractiveRunTest, TheLiveSceneReachesTheRunThroughTheDrawing) {
  BaseObject* op = add_shown_container();
  ASSERT_TRUE(window().open_window());
  ASSERT_TRUE(window().start(doc, false, kInteractive));
  const std::shared_ptr<C4DSimulationThread> run = window().thread();
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->sim_container, fc(op));  // the live container itself
  // The wind of the scene: +0.48 m/s.
  ASSERT_TRUE(draw_until(op, [&] { return preview(op).centre_u > 0.4f; }));
  EXPECT_TRUE(run->is_running());
  // The user turns the wind round while the run goes on.
  op->GetDataInstance()->SetFloat(kFcInitialVelocitySpeed, -48.0);
  ASSERT_TRUE(draw_until(op, [&] { return preview(op).centre_u < -0.4f; }));
  // Frames go to the viewport, not to the cache.
  EXPECT_FALSE(test_support::fs::exists(cache_folder() / "LastSimState.bcf"));
  // No total, no estimate and an empty bar in an interactive run.
  for (const std::string& t : history(100104)) EXPECT_EQ(t.find('/'), std::string::npos) << t;
  ASSERT_FALSE(history(100106).empty());
  EXPECT_EQ(history(100106).back(), "");
  EXPECT_EQ(window().gadget(100100)->last_message.GetFloat(BFM_STATUSBAR_PROGRESS), 0.0);
  window().stop(true);
  ASSERT_TRUE(draw_until(op, [&] { return !run->IsRunning(); }));
  pump_until([] { return vlx::SignalQueue::instance()->size() == 0; });
  // An interactive run stays with the window after its end.
  EXPECT_EQ(window().thread(), run);
  EXPECT_EQ(gadget_text(100106), res(10031));
}

TEST_F(InteractiveRunTest, ATaggedObjectOfTheLiveSceneEmitsWhereTheUserPutsIt) {
  // A container of 1.6 m at 10 cm voxels showing its density, and a 20 cm
  // cube filling its inside with density.
  BaseObject* op = add_container(3, 160.0);
  BaseContainer& bc = *op->GetDataInstance();
  bc.SetFloat(kFcVoxelSize, 10.0);
  bc.SetFloat(kFcInitialVelocitySpeed, 0.0);
  bc.SetFloat(kFcDensityBuoyancy, 0.0);
  bc.SetFloat(kFcTemperatureBuoyancy, 0.0);
  bc.SetInt32(kFcDisplayChannel, 1097);
  bc.SetBool(kFcSimulateDensity, true);  // simulate the density
  PolygonObject* cube = host->add_emitting_cube(20.0, 1.0);
  doc->SetActiveObject(op);
  // The density at a place of the container, in voxels from its centre.
  auto density_at = [&](int x, int y, int z) {
    return fc(op)->preview().with_frame([&](PreviewFrame& p) {
      if (!p.preview_field.has_data() || p.preview_bounds.empty()) return -1.0f;
      const vlx::AABBoxT<int, 3>& b = p.preview_bounds;
      for (int a : {0, 1, 2})
        if ((a == 0 ? x : a == 1 ? y : z) < b.min[a] || (a == 0 ? x : a == 1 ? y : z) > b.max[a]) return 0.0f;
      return p.preview_field.cpu()(x - b.min[0], y - b.min[1], z - b.min[2]);
    });
  };
  ASSERT_TRUE(window().start(doc, false, kInteractive));
  ASSERT_TRUE(draw_until(op, [&] { return density_at(0, 0, 0) > 0.5f; })) << density_at(0, 0, 0);
  EXPECT_LE(density_at(5, 0, 0), 0.0f);
  // The viewport's record of the container shows the live field and
  // answers the run as the drawing does.
  {
    const C4DContainerRenderInfo record(op);
    EXPECT_TRUE(record.has_data);
    EXPECT_TRUE(record.cache_dir.empty());
    EXPECT_TRUE(record.field.has_data());
  }
  // The user moves the cube 50 cm along x; the run follows the live scene.
  cube->SetMl(test_support::moved(Vector(50, 0, 0)));
  ASSERT_TRUE(draw_until(op, [&] { return density_at(5, 0, 0) > 0.5f; }));
  window().stop(true);
  ASSERT_TRUE(draw_until(op, [&] { return !window().thread()->IsRunning(); }));
}

TEST_F(InteractiveRunTest, WithoutADrawTheRunWaitsAtItsNextObjectUpdate) {
  BaseObject* op = add_shown_container();
  ASSERT_TRUE(window().start(doc, false, kInteractive));
  // Its first object update waits for the first answer: no frame at all.
  pump_until([] { return false; }, 300ms);
  EXPECT_FALSE(preview(op).has_data);
  EXPECT_TRUE(history(100104).empty());
  ASSERT_TRUE(draw_until(op, [&] { return preview(op).has_data; }));
  // Waiting again between two frames.
  const double t = preview(op).time;
  pump_until([] { return false; }, 300ms);
  const double later = preview(op).time;
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(preview(op).time, later);
  EXPECT_LE(later - t, 2.0 / 24.0 + 1e-9);  // at most the frame under way
  ASSERT_TRUE(draw_until(op, [&] { return preview(op).time > later; }));
  window().stop(true);
  ASSERT_TRUE(draw_until(op, [&] { return !window().thread()->IsRunning(); }));
}

TEST_F(InteractiveRunTest, ARequestWhileTheRunStopsIsAnsweredWithoutAnUpdate) {
  BaseObject* op = add_shown_container();
  ASSERT_TRUE(window().start(doc, false, kInteractive));
  ASSERT_TRUE(draw_until(op, [&] { return preview(op).has_data; }));
  // Undrawn, the run comes to wait for its next answer.
  pump_until([] { return false; }, 300ms);
  LogMark mark;
  window().stop(false);
  const std::shared_ptr<C4DSimulationThread> run = window().thread();
  ASSERT_TRUE(run->stop_asked());
  fc(op)->Draw(op, DRAWPASS::OBJECT, nullptr, nullptr);
  EXPECT_TRUE(mark.contains("skipping upd_sim_obj 0 1 1"));
  ASSERT_TRUE(draw_until(op, [&] { return !run->IsRunning(); }));
}

TEST_F(InteractiveRunTest, ARunStoppedBeforeItsFirstAnswerKeepsItsSettings) {
  BaseObject* op = add_shown_container();
  ASSERT_TRUE(window().start(doc, false, kInteractive));
  pump_until([] { return false; }, 200ms);  // undrawn: it waits for its first answer
  window().stop(false);
  // The answer of a stopping run carries no update: the run ends its
  // initialisation on its own record, not on an empty one.
  ASSERT_TRUE(draw_until(op, [&] { return !window().thread()->IsRunning(); }));
  fc(op)->preview().with_frame([](PreviewFrame& p) {
    EXPECT_TRUE(p.preview_field.has_data());
    EXPECT_DOUBLE_EQ(p.preview_voxel_size, double(float(2.0)) * 0.01);
  });
}

TEST_F(InteractiveRunTest, StoppingTwiceStopsAfterTheFrameThenAborts) {
  BaseObject* op = add_shown_container();
  ASSERT_TRUE(RegisterStopSimTool());
  ASSERT_TRUE(window().start(doc, false, kInteractive));
  ASSERT_TRUE(draw_until(op, [&] { return preview(op).has_data; }));
  // Undrawn, the run comes to wait for its next answer: it runs until
  // answered.
  pump_until([] { return false; }, 300ms);
  const std::shared_ptr<C4DSimulationThread> run = window().thread();
  ASSERT_TRUE(run->is_running());
  ASSERT_TRUE(host_stub::execute_command(1025073));
  EXPECT_EQ(gadget_text(100104),
            res(10024) + " " + res(10083) + " " + std::to_string(run->current_frame_number() + 1) + "F");
  EXPECT_TRUE(run->stop_asked());
  EXPECT_FALSE(run->abort_asked());
  ASSERT_TRUE(host_stub::execute_command(1025073));
  EXPECT_TRUE(run->abort_asked());
  EXPECT_EQ(gadget_text(100106), res(10031));
  EXPECT_EQ(gadget_text(100102), res(10020));  // reset at once
  ASSERT_TRUE(draw_until(op, [&] { return !run->IsRunning(); }));
  EXPECT_EQ(host_stub::command_state(1025073), 0);
}

TEST_F(InteractiveRunTest, DeletingTheContainerEndsItsRunWithoutAHang) {
  BaseObject* op = add_shown_container();
  BaseObject* other = add_container(3, 12.0);
  doc->SetActiveObject(op);  // the container the run is for
  ASSERT_TRUE(window().start(doc, false, kInteractive));
  ASSERT_TRUE(draw_until(op, [&] { return preview(op).has_data; }));
  const std::shared_ptr<C4DSimulationThread> run = window().thread();
  // Deleting another container leaves the run alone.
  finishes_within(10s, [&] { BaseObject::Free(other); }, "deleting another container");
  EXPECT_TRUE(run->is_running());
  // Nobody draws: the run waits for an answer while the container goes.
  pump_until([] { return false; }, 200ms);
  finishes_within(10s, [&] { BaseObject::Free(op); }, "deleting the container of an interactive run");
  EXPECT_FALSE(run->IsRunning());
  EXPECT_EQ(run->live_container, nullptr);
  pump_until([] { return vlx::SignalQueue::instance()->size() == 0; });
  EXPECT_EQ(gadget_text(100106), res(10031));
  // The window can start again.
  BaseObject* next = add_container(1);
  EXPECT_TRUE(window().start(doc, false, kSimulate));
  ASSERT_TRUE(pump_until([&] { return !window().thread(); }));
  (void)next;
}

TEST_F(InteractiveRunTest, ANewStartEndsAnUndrawnInteractiveRunWithoutAHang) {
  BaseObject* op = add_shown_container();
  ASSERT_TRUE(window().start(doc, false, kInteractive));
  ASSERT_TRUE(draw_until(op, [&] { return preview(op).has_data; }));
  const std::shared_ptr<C4DSimulationThread> interactive = window().thread();
  pump_until([] { return false; }, 200ms);
  host_stub::answer_message_box(GEMB_R::V_YES);
  bool started = false;
  finishes_within(10s, [&] { started = window().start(doc, false, kSimulate); }, "a start over an interactive run");
  EXPECT_TRUE(started);
  EXPECT_FALSE(interactive->IsRunning());
  EXPECT_NE(window().thread(), interactive);
  ASSERT_TRUE(pump_until([&] { return !window().thread(); }));
  EXPECT_EQ(gadget_text(100106), res(10030));  // the batch run's end, not the old run's stop
}

TEST_F(InteractiveRunTest, DroppingAnInteractiveThreadThatWaitsDoesNotHang) {
  BaseObject* op = add_shown_container();
  auto run = std::make_shared<C4DSimulationThread>(fc(op), 2, 2, 1, false, false, window().run_services());
  ASSERT_TRUE(vlx::SimulationPipelineManager::start_simulation_guarded(*run));
  // Its initialisation asks and waits; nobody answers.
  pump_until([] { return false; }, 200ms);
  EXPECT_TRUE(run->is_running());
  finishes_within(10s, [&] { run.reset(); }, "destroying a waiting interactive thread");
}

}  // namespace
