// The fluid container's viewport side through the host stand-in: the hand-
// over of an interactive run's displayed channel, its part in the scene's
// execution, and the fire, smoke and temperature colour tables.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "C4D/common/color_tables.h"
#include "C4D/common/fluid_container_ids.h"
#include "Core/rendering/transfer_tables.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "support/container_fixture.h"
#include "support/pipeline_state_access.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fields of a run as the pipeline hands them out.
class Fields : public vlx::FieldSet {
 public:
  // Answers for the temperature alone. Any other name gets an empty MField, which is how a test
  // plays a run that lacks the chosen channel.
  vlx::MField field(const std::string& name) override { return name == "temperature" ? temperature : vlx::MField(); }
  double voxel_size() override { return 0.25; }
  vlx::AABBoxT<int, 3> voxel_bounds() override { return vlx::AABBoxT<int, 3>({{-1, 0, 2}}, {{2, 1, 4}}); }
  double time() override { return 1.5; }
  double frame_duration() override { return 0.04; }
  vlx::FrameTime frame_time() override { return {}; }
  vlx::MField temperature;
};

// A running simulation seen from the container: its fields and record.
class LiveRun : public vlx::SimulationPipelineManager {
 public:
  // No simulation thread fills this run, so the constructor registers the field set with the
  // pipeline and copies voxel size, bounds and time into the parameters. Later edits to the
  // parameters do not reach Fields, whose own answers stay constant.
  explicit LiveRun(vlx::FluidContainer& c) : container_(c) {
    fields = std::make_shared<Fields>();
    vlx::PipelineStateAccess::field_sets(*this).push_back(fields);
    parameters().voxel_size = fields->voxel_size();
    parameters().voxel_bounds = fields->voxel_bounds();
    parameters().time = fields->time();
  }
  // Starts nothing, so a hand-over happens only when a test calls hand_over().
  void start_thread() override {}
  void evaluate_scene_at(vlx::FrameTime& out, const vlx::FrameTime& at) override { out = at; }
  void advance_scene(vlx::FrameTime&, vlx::Rational) override {}
  bool confirm_memory_warning() override { return true; }
  void report_failure() override {}
  vlx::FluidContainer& container() override { return container_; }
  std::shared_ptr<Fields> fields;

 private:
  vlx::FluidContainer& container_;
};

struct ViewportTest : test_support::ContainerFixture {
  // Cell (i, j, k) holds v + i, so the value tells which column was read: grid(10) has 12 at (2,
  // 1, 1). The data lives in CPU memory and can be changed directly by a test.
  static vlx::MField grid(float v) {
    vlx::MField f;
    f.allocate(vlx::FIELD_MEMORY_CPU, {{3, 2, 2}});
    vlx::FieldT<float>& g = f.cpu();
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i) g(i, j, k) = v + float(i);
    return f;
  }
  // Hands the run's state over as the simulation thread does, on a thread
  // of its own; the seconds it took.
  static double hand_over(C4DFluidContainer* c, LiveRun& run) {
    const Clock::time_point t0 = Clock::now();
    // The thread is joined before returning, which keeps the captured references valid and lets
    // the caller read the preview without racing the hand-over. The measured time therefore covers
    // any pacing wait inside update_preview_field plus the start and end of the thread.
    std::thread([&] { c->update_preview_field(run, true); }).join();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

TEST_F(ViewportTest, AHandOverCopiesTheDisplayedChannelToTheCpuAndQueuesARedraw) {
  BaseObject* op = add_container();
  C4DFluidContainer* c = fc(op);
  data(op).SetInt32(kFcDisplayChannel, 1098);
  // Writing the container data is not enough by itself: the host's change note is what passes the
  // new channel on to the preview.
  changed(op, kFcDisplayChannel);
  LiveRun run(*c);
  run.fields->temperature = grid(10.0f);
  // The redraw counter is compared with a baseline because setting up the container may already
  // have raised it.
  const int redraws = host_stub::event_adds();
  hand_over(c, run);
  // The redraw request travels through the signal queue, so the queue is processed on the test's
  // thread before the counter is read again.
  vlx::SignalQueue::instance()->process();
  EXPECT_EQ(host_stub::event_adds(), redraws + 1);
  c->preview().with_frame([](PreviewFrame& p) {
    EXPECT_EQ(p.preview_channel, "temperature");
    ASSERT_TRUE(p.preview_field.has_data());
    // Column 2 of grid(10) is 10 + 2 = 12.
    EXPECT_EQ(p.preview_field.cpu()(2, 1, 1), 12.0f);
    EXPECT_EQ(p.preview_voxel_size, 0.25);
    EXPECT_EQ(p.preview_time, 1.5);
    EXPECT_EQ(p.preview_bounds.min[0], -1);
    EXPECT_EQ(p.preview_bounds.max[2], 4);
  });
  // A copy: the run's next values do not reach the viewport by themselves.
  run.fields->temperature.cpu()(2, 1, 1) = -5.0f;
  // Still 12 after the run's own cell became -5, so the preview does not share memory with the
  // field of the run.
  c->preview().with_frame([](PreviewFrame& p) { EXPECT_EQ(p.preview_field.cpu()(2, 1, 1), 12.0f); });
  // A channel the run does not have: the copy is zeroed, the rest goes on.
  data(op).SetInt32(kFcDisplayChannel, 1099);
  changed(op, kFcDisplayChannel);
  // Only the parameters move to 1.75, while Fields::time() still says 1.5. The expectation below
  // thus also shows that the preview time is taken from the parameters.
  run.parameters().time = 1.75;
  hand_over(c, run);
  c->preview().with_frame([](PreviewFrame& p) {
    EXPECT_EQ(p.preview_channel, "fuel");
    ASSERT_TRUE(p.preview_field.has_data());
    // The field keeps its storage but holds zeros. The 12 of the previous channel must not linger
    // under the new channel's name.
    EXPECT_EQ(p.preview_field.cpu()(2, 1, 1), 0.0f);
    EXPECT_EQ(p.preview_time, 1.75);
  });
}

TEST_F(ViewportTest, TheRunShowsWhatTheMainThreadHandedOverNotTheLiveParameters) {
  BaseObject* op = add_container();
  C4DFluidContainer* c = fc(op);
  data(op).SetInt32(kFcDisplayChannel, 1098);
  // Hands the display settings over directly, where the other tests go through changed(). This
  // fixes what the run will show: channel 1098, the temperature.
  c->hand_over_preview_display();
  LiveRun run(*c);
  run.fields->temperature = grid(1.0f);
  // Edited after the hand-over, without the host's note.
  data(op).SetInt32(kFcDisplayChannel, 1097);
  // Mode 1336 has no volume display, so a hand-over that read the live parameters would copy
  // nothing. Channel 1097 would likewise give another name, so each edit alone would be noticed
  // below.
  data(op).SetInt32(kFcDisplayMode, 1336);
  hand_over(c, run);
  c->preview().with_frame([](PreviewFrame& p) {
    EXPECT_EQ(p.preview_channel, "temperature");
    EXPECT_TRUE(p.preview_field.has_data());
  });
}

TEST_F(ViewportTest, WithoutAVolumeDisplayNothingIsCopiedButTheRedrawStillComes) {
  BaseObject* op = add_container();
  C4DFluidContainer* c = fc(op);
  // The channel is one the run does have, so the empty preview below can only be due to the
  // display mode.
  data(op).SetInt32(kFcDisplayMode, 1336);
  data(op).SetInt32(kFcDisplayChannel, 1098);
  changed(op, kFcDisplayMode);
  LiveRun run(*c);
  run.fields->temperature = grid(3.0f);
  const Clock::time_point before = Clock::now();
  const int redraws = host_stub::event_adds();
  hand_over(c, run);
  vlx::SignalQueue::instance()->process();
  EXPECT_EQ(host_stub::event_adds(), redraws + 1);
  c->preview().with_frame([](PreviewFrame& p) {
    EXPECT_FALSE(p.preview_field.has_data());
    EXPECT_EQ(p.preview_channel, "");
  });
  // The hand-over time is stamped even when no field is copied, so pacing also works for runs
  // without a volume display.
  EXPECT_GE(c->preview().handover_time(), before);
}

TEST_F(ViewportTest, HandOversArePacedToOnePerFrameOfTheDocument) {
  // The frame rate sets the pace: 1 / 5 s is 200 ms. A slow rate makes the waits long compared
  // with the cost of starting a thread.
  doc->SetFps(5);  // 200 ms a frame
  BaseObject* op = add_container();
  C4DFluidContainer* c = fc(op);
  LiveRun run(*c);
  run.fields->temperature = grid(1.0f);
  data(op).SetInt32(kFcDisplayChannel, 1098);
  changed(op, kFcDisplayChannel);
  // Soon after the container was made: the hand-over waits for the rest
  // of the frame, then one right after it waits a whole frame.
  EXPECT_GE(hand_over(c, run), 0.1);
  // The full wait is 200 ms; the bound of 180 ms leaves some room for timer inaccuracy. The first
  // bound is lower still, since part of that frame has already passed since the container was
  // made.
  EXPECT_GE(hand_over(c, run), 0.18);
  // A frame later nothing is left to wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // The sleep of 250 ms outlasts the 200 ms frame, so what remains is the copy and the thread
  // itself. The bound stays below a whole frame, so a needless full wait would fail.
  EXPECT_LT(hand_over(c, run), 0.15);
}

TEST_F(ViewportTest, TheContainerIsExecutedWithTheSceneAndMarksItselfChanged) {
  BaseObject* op = add_container();
  PriorityList list;
  EXPECT_TRUE(fc(op)->AddToExecution(op, &list));
  ASSERT_EQ(list.entries().size(), 1u);
  EXPECT_EQ(list.entries()[0].node, op);
  EXPECT_EQ(list.entries()[0].priority, 4000);
  EXPECT_EQ(list.entries()[0].flags, EXECUTIONFLAGS::NONE);
  // The count is taken right before Execute, so the expected rise of exactly one belongs to that
  // call and not to the set-up.
  const UInt32 dirty = op->GetDirty(DIRTYFLAGS::DATA);
  EXPECT_EQ(fc(op)->Execute(op, doc, nullptr, 4000, EXECUTIONFLAGS::NONE), EXECUTIONRESULT::OK);
  EXPECT_EQ(op->GetDirty(DIRTYFLAGS::DATA), dirty + 1);
  // The container draws nothing in the listed passes, so the null draw arguments are never needed.
  for (DRAWPASS pass : {DRAWPASS::OBJECT, DRAWPASS::BOX, DRAWPASS::HANDLES, DRAWPASS::HIGHLIGHTS, DRAWPASS::XRAY})
    EXPECT_EQ(fc(op)->Draw(op, pass, nullptr, nullptr), DRAWRESULT::SKIP);
}

// --- Colour tables ---------------------------------------------------------------

TEST_F(ViewportTest, SmokeColoursGrowFromBlackTimesBothFactors) {
  BaseObject* op = add_container();
  data(op).SetData(
      kFcSmokeGradient,
      GeData(CUSTOMDATATYPE_GRADIENT, test_support::two_knot_gradient(Vector(0.2, 0.4, 0.8), Vector(1.0, 0.5, 0.0))));
  struct Case {
    double scale, factor;  // kFcSmokeColourScale, kFcSmokeColourFactor
    float f;
  };
  // The expected factor f is scale times factor, held at 0 from below: 2 * 1 = 2, 15 * 0.5 = 7.5,
  // and 2 * -1 = -2 becomes 0, which makes the whole table black.
  for (const Case& k : {Case{2.0, 1.0, 2.0f}, Case{15.0, 0.5, 7.5f}, Case{2.0, -1.0, 0.0f}}) {
    SCOPED_TRACE(k.factor);
    data(op).SetFloat(kFcSmokeColourScale, k.scale);
    data(op).SetFloat(kFcSmokeColourFactor, k.factor);
    vlx::DiscreteFunction1D<vlx::Vec3f> t;
    build_gradient_color_table(data(op), op->GetDocument(), t);
    ASSERT_EQ(t.samples.size(), 256u);
    EXPECT_EQ(t.x_min, 0.0);
    EXPECT_EQ(t.x_max, 1.0);
    // Steps of 51 hit both ends and the fifths between them, as 255 / 51 = 5: x is 0, 0.2, 0.4,
    // 0.6, 0.8 and 1.
    for (size_t i = 0; i < 256; i += 51) {
      // The colour is multiplied by x once more, which is the growth from black. For sample 51 in
      // the first case, red is (0.2 + 0.8 * 0.2) * 0.2 * 2 = 0.144.
      const double x = double(i) / 255.0;
      // The stand-in gradient blends its two knots linearly.
      const double want[3] = {(0.2 + 0.8 * x) * x * k.f, (0.4 + 0.1 * x) * x * k.f, 0.8 * (1.0 - x) * x * k.f};
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(t.samples[i][c], want[c], 1e-5) << i << " " << c;
    }
    EXPECT_EQ(t.samples[255][0], float(1.0 * k.f));
  }
}

TEST_F(ViewportTest, FireColoursComeFromTheGradientOnlyInItsMode) {
  BaseObject* op = add_container();
  BaseContainer& bc = data(op);
  bc.SetData(kFcFireGradient, GeData(CUSTOMDATATYPE_GRADIENT,
                                     test_support::two_knot_gradient(Vector(0, 0, 0), Vector(1.0, 0.5, 0.25))));
  bc.SetFloat(kFcFireColourIntensity, 3.0);
  // Mode 1179 is the one that reads the gradient; the other half of the test uses 1180 and a
  // missing value.
  bc.SetInt32(kFcFireColourMode, 1179);
  vlx::DiscreteFunction1D<vlx::Vec3f> t;
  build_shading_color_table(data(op), op->GetDocument(), t);
  ASSERT_EQ(t.samples.size(), 256u);
  EXPECT_NEAR(t.samples[255][0], 3.0f, 1e-6);
  // Sample 51 lies at 51 / 255 = 0.2, so green is 0.2 * 0.5 * 3 = 0.3. With the position factor of
  // the smoke table it would be 0.06.
  EXPECT_NEAR(t.samples[51][1], 0.2 * 0.5 * 3.0, 1e-6);  // no position factor

  // The black-body colours in any other mode (and when none is stored),
  // whatever the gradient and intensity.
  vlx::DiscreteFunction1D<vlx::Vec3f> temperature;
  // The reference is built from the same container, before the intensity changes, so equal samples
  // below show that neither the gradient nor the intensity has a say.
  build_temperature_color_table(temperature, bc);
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored);
    if (stored)
      bc.SetInt32(kFcFireColourMode, 1180);
    else
      bc.RemoveData(kFcFireColourMode);
    bc.SetFloat(kFcFireColourIntensity, 9.0);
    vlx::DiscreteFunction1D<vlx::Vec3f> fire;
    build_shading_color_table(data(op), op->GetDocument(), fire);
    EXPECT_EQ(fire.samples, temperature.samples);
  }
}

TEST_F(ViewportTest, TheTemperatureColoursSpanTheTemperatureRangeOfTheParameters) {
  // The first four numbers are stored as parameters; the last three are what the ramp must receive
  // for them.
  struct Case {
    const char* what;
    double low, high, divisor, mix;
    double range_low, range_high, scale;
  };
  // A divisor of 2 becomes the scale 1 / 2 = 0.5. A high end of 900 below a low end of 1800 is
  // raised to 1800, giving an empty range and not a reversed one. A divisor of 0 gives the large
  // but finite scale 2^52 instead of a division by zero.
  const Case cases[] = {
      {"a range", 600.0, 2200.0, 2.0, 5.0, 600.0, 2200.0, 0.5},
      {"a high end below the low one", 1800.0, 900.0, 1.0, 0.0, 1800.0, 1800.0, 1.0},
      {"no divisor", 1000.0, 3000.0, 0.0, 1.0, 1000.0, 3000.0, 4503599627370496.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BaseContainer bc;
    bc.SetFloat(kFcBlackBodyLow, c.low);
    bc.SetFloat(kFcBlackBodyHigh, c.high);
    bc.SetFloat(kFcBlackBodyScale, c.divisor);
    bc.SetFloat(kFcBlackBodyFalloff, c.mix);
    bc.SetFloat(kFcBlackBodyTintRed, 1.0);
    bc.SetFloat(kFcBlackBodyTintGreen, 0.5);
    bc.SetFloat(kFcBlackBodyTintBlue, 0.25);
    vlx::DiscreteFunction1D<vlx::Vec3f> got, want;
    build_temperature_color_table(got, bc);
    // The expected table comes from the same ramp function, so this checks how the parameters are
    // turned into its arguments, not the colours themselves. The mix enters as exp(-mix): 0 gives
    // 1, and 5 gives about 0.0067.
    vlx::blackbody_ramp(want, vlx::Vec3f{{1.0f, 0.5f, 0.25f}}, 256, c.range_low, c.range_high, c.scale,
                        std::exp(-c.mix));
    ASSERT_EQ(got.samples.size(), 256u);
    EXPECT_EQ(got.samples, want.samples);
  }
  // The read defaults: 1000 to 2000 kelvin, no tint.
  vlx::DiscreteFunction1D<vlx::Vec3f> got, want;
  // An empty container also lacks the divisor and the mix, so both count as 0: the scale is again
  // 2^52 and the last argument exp(0) = 1.
  build_temperature_color_table(got, BaseContainer());
  vlx::blackbody_ramp(want, vlx::Vec3f{{1.0f, 1.0f, 1.0f}}, 256, 1000.0, 2000.0, 4503599627370496.0, 1.0);
  EXPECT_EQ(got.samples, want.samples);
}

}  // namespace
