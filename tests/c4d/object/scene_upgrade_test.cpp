// The scene version stamp, and the upgrade of containers saved by older
// versions: which steps run from which stamp, each step's conversion on its
// own, animated parameters, an upgrade interrupted by an exception, and
// emitter tags shared by several containers.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/scene_upgrade.h"
#include "C4D/object/scene_version.h"
#include "C4D/tag/volume_tag.h"
#include "support/container_fixture.h"
#include "support/container_values.h"

namespace {

namespace fs = boost::filesystem;
using namespace test_support::values;

struct UpgradeTest : test_support::ContainerFixture {
  // The steps whose versions hold `version`, alone.
  static std::vector<SceneUpgradeStep> step_of(Int32 version) {
    // Both ends of a step's range belong to it, so any version inside the range finds the same
    // step.
    for (const SceneUpgradeStep& s : scene_upgrade_steps())
      if (version >= s.first && version <= s.last) return {s};
    // The failure is recorded without stopping the test, and the empty list means that no
    // conversion runs afterwards.
    ADD_FAILURE() << "no step for " << version;
    return {};
  }
  // Runs the step of `version` alone on the container.
  void run_step(BaseObject* op, Int32 version) {
    // The stamp has to lie in the step's range, or the driver would skip the step. It overwrites
    // whatever stamp the container had, so a test can run several steps in any order on one
    // container.
    data(op).SetInt32(kFcSceneVersion, version);
    // The frame rate comes from the document. The expected values of the per-frame steps in this
    // file divide by 25, so they depend on the fixture's document running at 25 frames a second.
    SceneUpgrade u{*fc(op), op, data(op), doc, doc->GetFps()};
    run_scene_upgrade(step_of(version), u);
  }
  static Gradient gradient_of(std::initializer_list<std::pair<double, double>> pos_brightness, Int32 interpolation) {
    Gradient g;
    // Entry 1005 holds the interpolation. Step 9 reads 3 as linear and turns the other value used
    // here, 2, into smooth knots.
    g.SetData(1005, GeData(interpolation));
    for (auto [pos, brightness] : pos_brightness) {
      GradientKnot k;
      k.pos = pos;
      k.brightness = brightness;
      g.InsertKnot(k);
    }
    return g;
  }
  // Null when the id holds no gradient, as after step 9, which puts a curve under the same id. The
  // pointer belongs to the container's value, so fetch it again after a step has run.
  static const Gradient* gradient(BaseObject* op, Int32 id) {
    return static_cast<const Gradient*>(data(op).GetCustomDataType(id, CUSTOMDATATYPE_GRADIENT));
  }
  static const BiasedSplineData* curve(BaseObject* op, Int32 id) {
    return static_cast<const BiasedSplineData*>(data(op).GetCustomDataType(id, kBiasedSplineTypeId));
  }
  // Puts one key on each successive frame at 25 frames a second, starting at frame 0. With an
  // empty list the track would have no keys.
  static CCurve* animate(BaseObject* op, Int32 id, std::initializer_list<double> values) {
    CTrack* track = CTrack::Alloc(op, DescID(id));
    int frame = 0;
    for (double v : values) track->GetCurve()->AddKey(BaseTime(frame++, 25.0))->SetValue(track->GetCurve(), v);
    op->InsertTrackSorted(track);
    // The curve is looked up through the object, so the caller holds the one that an upgrade step
    // finds as well.
    return op->FindCTrack(DescID(id))->GetCurve();
  }
};


// --- The driver ---------------------------------------------------------------------

// Which steps ran, by their index.
std::vector<int>& ran() {
  // One list serves all tests in the process, so it must be cleared before each run whose steps
  // are to be counted.
  static std::vector<int> r;
  return r;
}

// A step holds a plain function pointer, which cannot carry an index along. Making the index a
// template argument gives each step a function of its own.
template <int I>
void record(SceneUpgrade&) {
  ran().push_back(I);
}

// The real steps' versions, each step noting that it ran.
template <int... I>
std::vector<SceneUpgradeStep> recording_steps(std::integer_sequence<int, I...>) {
  // Only the version ranges are taken from the real steps. Their conversions never run here, so
  // the driver is tested apart from them. The sequence must not be longer than the real list, as
  // it indexes that list directly.
  const std::vector<SceneUpgradeStep>& real = scene_upgrade_steps();
  return {SceneUpgradeStep{real[I].first, real[I].last, &record<I>}...};
}

TEST_F(UpgradeTest, EachStampStartsAtTheStepOfItsVersionAndEndsStampedCurrent) {
  // Checked with ASSERT because recording_steps below indexes 30 entries. A new step needs this
  // count, the sequence length and the last version changed together.
  ASSERT_EQ(scene_upgrade_steps().size(), 30u);
  const std::vector<SceneUpgradeStep> steps = recording_steps(std::make_integer_sequence<int, 30>());
  for (size_t i = 0; i < steps.size(); ++i)
    ASSERT_EQ(steps[i].first, i == 0 ? 1 : steps[i - 1].last + 1) << "steps leave no gap";
  // With no gaps from 1 to 37, 30 steps mean that some of them hold more than one version.
  EXPECT_EQ(steps.back().last, 37);
  BaseObject* op = add_container();
  // The stamps reach past both ends of the steps: -1 and 0 lie before the first version, 38 to 41
  // after the last.
  for (Int32 stamp = -1; stamp <= 41; ++stamp) {
    SCOPED_TRACE(stamp);
    data(op).SetInt32(kFcSceneVersion, stamp);
    ran().clear();
    SceneUpgrade u{*fc(op), op, data(op), doc, 25};
    run_scene_upgrade(steps, u);
    // The current stamp is written even if no step ran, and it replaces higher stamps too: 41 also
    // becomes 39.
    EXPECT_EQ(data(op).GetInt32(kFcSceneVersion), 39);
    if (stamp < 1 || stamp > 37) {
      EXPECT_TRUE(ran().empty());
      continue;
    }
    // From the step that holds the stamp to the last, in order.
    size_t first = 0;
    while (!(stamp >= steps[first].first && stamp <= steps[first].last)) ++first;
    // A stamp of 37 runs the last step alone, while a stamp of 1 runs all 30. A stamp in the
    // middle of a range still runs that range's step in full.
    ASSERT_EQ(ran().size(), steps.size() - first);
    for (size_t i = first; i < steps.size(); ++i) EXPECT_EQ(ran()[i - first], int(i));
  }
}

void fails_once(SceneUpgrade&) {
  // The flag lives as long as the process, so only the first call throws. A second test that needs
  // a failing step requires a function of its own.
  static bool failed = false;
  if (failed) return;
  failed = true;
  throw std::runtime_error("disk gone");
}

TEST_F(UpgradeTest, AnInterruptedUpgradeResumesAfterItsLastCompletedStep) {
  const std::vector<SceneUpgradeStep> steps = {
      {1, 2, &record<0>}, {3, 3, &record<1>}, {4, 4, &fails_once}, {5, 6, &record<3>}};
  BaseObject* op = add_container();
  data(op).RemoveData(kFcSceneVersion);  // version 1
  ran().clear();
  SceneUpgrade u{*fc(op), op, data(op), doc, 25};
  EXPECT_THROW(run_scene_upgrade(steps, u), std::runtime_error);
  EXPECT_EQ(ran(), (std::vector<int>{0, 1}));
  // The stamp advances after each completed step to the version after its range: 2 + 1 = 3, then 3
  // + 1 = 4. The failing step leaves it at 4, its own first version, which is where the next run
  // starts.
  EXPECT_EQ(data(op).GetInt32(kFcSceneVersion), 4);
  // The next load runs the failed step and the rest, not the completed ones.
  ran().clear();
  // The second run reads the stamp from the container again, so the same upgrade object can be
  // used. The formerly failing step now passes without noting itself, which is why only index 3 is
  // recorded.
  run_scene_upgrade(steps, u);
  EXPECT_EQ(ran(), (std::vector<int>{3}));
  EXPECT_EQ(data(op).GetInt32(kFcSceneVersion), 39);
}

TEST_F(UpgradeTest, AContainerWithoutAStampRunsEveryStepAndAScenesSecondLoadNone) {
  BaseObject* op = add_container();
  BaseContainer& bc = data(op);
  bc.RemoveData(kFcSceneVersion);
  // The turbulence must not be 0, or the step at version 29 would give no notice.
  bc.SetFloat(kFcTurbulenceIntensity, 3.0);
  bc.SetFloat(kFcPressureCycles, 1.0);
  loaded(op);
  EXPECT_EQ(bc.GetInt32(kFcSceneVersion), 39);
  // The last step's mark and the turbulence notice of the middle.
  EXPECT_EQ(bc.GetFloat(kFcPressureCycles), 10.0);
  // ASSERT, since the next line reads the first message box.
  ASSERT_EQ(host_stub::message_boxes().size(), 1u);
  EXPECT_NE(host_stub::message_boxes()[0].text.find("Turbulence parameter change"), std::string::npos);
  // Set back to the old value so that a second conversion would show: if the last step ran again,
  // it would turn the 1 into 10 once more.
  bc.SetFloat(kFcPressureCycles, 1.0);
  loaded(op);
  EXPECT_EQ(bc.GetFloat(kFcPressureCycles), 1.0);
  EXPECT_EQ(host_stub::message_boxes().size(), 1u);
}

TEST_F(UpgradeTest, AStampFromStep7OnLeavesTheEarlierStepsAlone) {
  BaseObject* op = add_container();
  BaseContainer& bc = data(op);
  // The step numbers in the comments below count from 0, as ran() does, while the stamp counts
  // versions. Step 6 is the one that holds version 7, so it still runs, but steps 3 and 5, for
  // versions 4 and 6, do not.
  bc.SetInt32(kFcSceneVersion, 7);
  bc.SetFloat(kFcLegacyIgnitionTemperature, 6000.0);  // step 3 would clamp it
  bc.SetFloat(kFcLegacyTurbulenceScale, 4.0);     // step 5 would invert it
  bc.SetFloat(kFcDensityLoss, 0.5);     // step 6 turns it into a loss per frame
  loaded(op);
  EXPECT_EQ(bc.GetFloat(kFcLegacyIgnitionTemperature), 6000.0);
  // Compared with the inverted value and not with the stored 4, because later steps, such as the
  // one at version 14, work on this scale as well.
  EXPECT_NE(bc.GetFloat(kFcLegacyTurbulenceScale), 0.25);
  // The rate 0.5 per second at 25 frames becomes 1 - exp(-0.02), about 0.0198 per frame.
  EXPECT_NEAR(bc.GetFloat(kFcDensityLoss), 1.0 - std::exp(-0.5 / 25.0), 1e-12);
}

// --- The steps, each on its own -------------------------------------------------------

// A step run alone on a container holding `before`: afterwards the
// container holds `after` and the current stamp.
struct StepCase {
  const char* name;
  // Any version in the step's range; run_step stamps the container with it.
  Int32 version;
  std::vector<Param> before;
  // Lists just the parameters to check. Others that the step changes go unnoticed unless they are
  // named here.
  std::vector<Param> after;
};

// Named in test lists by its name alone.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

struct StepTest : UpgradeTest, ::testing::WithParamInterface<StepCase> {};

TEST_P(StepTest, ConvertsItsParameters) {
  const StepCase& c = GetParam();
  BaseObject* op = add_container();
  // The case's values overwrite the defaults of a new container. Parameters that a case does not
  // name keep those defaults, and a step may read them.
  write_params(data(op), c.before);
  run_step(op, c.version);
  expect_params(data(op), c.after);
  EXPECT_EQ(data(op).GetInt32(kFcSceneVersion), 39);
}

// Most expectations follow from one short formula. A burn loss of 0.3 at voxel size 2 becomes 0.6,
// while 0.8 would be 1.6 and is held at 1. Three octaves divide a turbulence scale of 8 by 2^(3 -
// 1), giving 2. At version 11 the high temperature 2200 becomes the span 2200 - 600 = 1600, and
// version 15 adds the low end back: 1600 + 600 = 2200. A buoyancy of 50 becomes 50 / 25 = 2 per
// frame. The cases with a size, unit or intensity of 0 guard against dividing by it.
const StepCase kStepCases[] = {
    {"TheFireChannelFromTheOldSwitch", 3, {off(kFcLegacyFireFromBurn), on(kFcLegacyFireFromFuel)},
     {whole(kFcFireChannel, 1099), on(kFcLegacyFireFromBurn)}},
    // The removed amount is read with its default 0.15, times 60.
    {"AmountsPer3000ClampedTo1", 4,
     {real(kFcLegacyIgnitionTemperature, 6000.0), real(kFcFuelToTemperature, 1500.0), removed(kFcTemperatureBuoyancy)},
     {real(kFcLegacyIgnitionTemperature, 1.0), real(kFcFuelToTemperature, 0.5),
      real(kFcTemperatureBuoyancy, 9.0, 1e-6)}},
    {"TheBurnRatePerVoxel", 5, {real(kFcVoxelSize, 2.0), real(kFcBurnLoss, 0.3)}, {real(kFcBurnLoss, 0.6, 1e-7)}},
    {"ABurnRatePerVoxelBeyond1IsClamped", 5, {real(kFcVoxelSize, 2.0), real(kFcBurnLoss, 0.8)},
     {real(kFcBurnLoss, 1.0)}},
    {"TurbulenceScaleInverted", 6, {real(kFcLegacyTurbulenceScale, 4.0)},
     {real(kFcLegacyTurbulenceScale, 0.25), on(kFcLegacyUpgradeFlag)}},
    {"AScaleOf0Stays0", 6, {real(kFcLegacyTurbulenceScale, 0.0)}, {real(kFcLegacyTurbulenceScale, 0.0)}},
    {"TheFuelRateInSinglePrecisionTheBurnRatePerFrame", 8,
     {real(kFcFuelLoss, 0.7), real(kFcBurnLoss, 2.5)},
     {real(kFcFuelLoss, double(1.0f - std::exp(-0.7f))), real(kFcBurnLoss, 1.0 - std::exp(-2.5 / 25.0), 1e-12)}},
    {"TheAttributeSwitch", 10, {whole(kFcLegacyVelocityChoice, 1053)}, {on(kFcLegacyVelocityFlag)}},
    {"TheHighTemperatureAsASpan", 11, {whole(kFcBlackBodyHigh, 2200), whole(kFcBlackBodyLow, 600)},
     {real(kFcBlackBodyHigh, 1600.0)}},
    {"LengthsPerSceneUnit", 13,
     {real(kFcLegacySceneScale, 0.02), real(kFcInitialVelocitySpeed, 3.0), real(kFcBurnDiffusion, 1.0)},
     {real(kFcInitialVelocitySpeed, 1.5, 1e-6), real(kFcBurnDiffusion, 0.5, 1e-6)}},
    {"ASceneUnitOf0LeavesTheLengths", 13, {real(kFcLegacySceneScale, 0.0), real(kFcInitialVelocitySpeed, 3.0)},
     {real(kFcInitialVelocitySpeed, 3.0)}},
    {"TurbulencePerOctave", 14, {whole(kFcLegacyTurbulenceOctaves, 3), real(kFcLegacyTurbulenceScale, 8.0)},
     {real(kFcLegacyTurbulenceScale, 2.0)}},
    {"IntensityOutOfTheColour", 15,
     {real(kFcBlackBodyHigh, 1600.0), real(kFcBlackBodyLow, 600.0), real(kFcFireColourIntensity, 4.0),
      real(kFcBlackBodyScale, 2.0)},
     {real(kFcBlackBodyHigh, 2200.0), real(kFcBlackBodyScale, 0.5)}},
    {"NoIntensityLeavesTheColour", 15, {real(kFcFireColourIntensity, 0.0), real(kFcBlackBodyScale, 2.0)},
     {real(kFcBlackBodyScale, 2.0)}},
    {"DisplayModes", 18,
     {real(kFcFireDensityScale, 4.0), real(kFcBlackBodyScale, 2.0), whole(kFcDisplayMode, 1337),
      whole(kFcSliceOrientation, 1091), on(kFcDrawGrid)},
     {real(kFcBlackBodyScale, 0.5), whole(kFcDisplayMode, 1345), whole(kFcSliceOrientation, 1348), off(kFcDrawGrid)}},
    // L = 2 octaves.
    {"TheOctavesOfTheTurbulence", 19,
     {real(kFcLegacyTurbulenceScale, 1.0), real(kFcLegacyTurbulenceOctaves, 3.0), real(kFcVoxelSize, 0.5),
      real(kFcTurbulenceIntensity, 8.0)},
     {real(kFcTurbulenceScaleFirst, 1.0), real(kFcTurbulenceScaleSecond, 4.0), real(kFcTurbulenceIntensity, 2.0),
      real(kFcTurbulencePersistence, 0.5)}},
    {"TheTurbulenceInVoxels", 21,
     {real(kFcTurbulenceScaleFirst, 1.0), real(kFcTurbulenceScaleSecond, 4.0), real(kFcVoxelSize, 0.5),
      real(kFcTurbulenceIntensity, 2.0)},
     {real(kFcTurbulenceIntensity, 4.0 * 0.5 * 0.01 * 2.0, 1e-9)}},
    {"TheTurbulenceOverItsLargestScale", 23,
     {real(kFcVoxelSize, 2.0), real(kFcTurbulenceScaleFirst, 1.0), real(kFcTurbulenceScaleSecond, 8.0),
      real(kFcTurbulenceIntensity, 4.0)},
     {real(kFcTurbulenceIntensity, 4.0 * (2.0 / 8.0) / 0.02, 1e-6)}},
    {"WithoutAVoxelSizeOrScaleTheTurbulenceStays", 23,
     {real(kFcVoxelSize, 0.0), real(kFcTurbulenceScaleFirst, 0.0), real(kFcTurbulenceScaleSecond, 0.0),
      real(kFcTurbulenceIntensity, 4.0)},
     {real(kFcTurbulenceIntensity, 4.0)}},
    {"TheFrameOffsetsSign", 24, {whole(kFcPlaybackOffset, 3)}, {real(kFcPlaybackOffset, -3.0)}},
    {"ShadingPerFrame", 25,
     {real(kFcFireDetailAmplitude, 50.0), real(kFcUpresFactor, 2.0), real(kFcLegacyUpresLevels, 1.0),
      real(kFcUpresNoiseScale, 100.0)},
     {real(kFcFireDetailAmplitude, 2.0), real(kFcUpresNoiseScale, 100.0 / 25.0 / 4.0, 1e-9),
      real(kFcBlackBodyFalloff, 0.0)}},
    {"TheSliceScalePerVoxel", 27, {real(kFcVoxelSize, 0.0), real(kFcDisplayDensityScale, 2.0)},
     {real(kFcDisplayDensityScale, 2.0 / (0.00001 * 0.01), 1e-3)}},
    {"BuoyancyPerFrame", 31, {real(kFcDensityBuoyancy, 50.0)}, {real(kFcDensityBuoyancy, 2.0, 1e-12)}},
    {"ShadingPerMetre", 35, {real(kFcVoxelSize, 4.0), real(kFcSmokeDetailAmplitude, 2.0)},
     {real(kFcSmokeDetailAmplitude, 50.0, 1e-6)}},
    {"AVoxelSizeOf0LeavesTheShading", 35, {real(kFcVoxelSize, 0.0), real(kFcSmokeDetailAmplitude, 2.0)},
     {real(kFcSmokeDetailAmplitude, 2.0)}},
    {"LitShadowsOfAShadowedSmoke", 37, {on(kFcMultipleScattering), whole(kFcSmokeIllumination, 1284)},
     {whole(kFcSmokeIllumination, 1281)}},
    // Stored values at the ends of their ranges: no step writes a value
    // that is not finite, or takes a difference that its integers do not
    // hold; a real read as an integer is held to the integer's range.
    {"AFuelLossThatIsNotFiniteLeavesTheRate", 8, {real(kFcFuelLoss, -100.0), real(kFcBurnLoss, 0.0)},
     {real(kFcFuelLoss, -100.0)}},
    {"TheSpanOfTheWidestTemperatureRange", 11,
     {whole(kFcBlackBodyHigh, 2147483647), whole(kFcBlackBodyLow, -2147483647 - 1)},
     {real(kFcBlackBodyHigh, 4294967295.0)}},
    {"TheFewestOctavesLeaveTheTurbulence", 14,
     {whole(kFcLegacyTurbulenceOctaves, -2147483647 - 1), real(kFcLegacyTurbulenceScale, 8.0)},
     {real(kFcLegacyTurbulenceScale, 8.0)}},
    {"AFrameOffsetStoredAsAHugeReal", 24, {real(kFcPlaybackOffset, 1e30)}, {real(kFcPlaybackOffset, -2147483647.0)}},
};

INSTANTIATE_TEST_SUITE_P(EachStep, StepTest, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           // Test names must be unique and made of letters, digits and
                           // underscores, which is why the case names are written as one word. The
                           // version alone would not do, as several cases share one.
                           return "Stamp" + std::to_string(info.param.version) + "_" + info.param.name;
                         });

TEST_F(UpgradeTest, Stamp22MakesTheFuelCurveFromTheIgnitionThreshold) {
  BaseObject* op = add_container();
  data(op).SetFloat(kFcLegacyIgnitionTemperature, 0.25);
  // The same step also multiplies the temperature diffusion by 100, so 0.01 becomes 1.
  data(op).SetFloat(kFcTemperatureDiffusion, 0.01);
  run_step(op, 22);
  const BiasedSplineData* c = curve(op, kFcFuelCurve);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->curve.knot_count(), 2);
  // The threshold turns into a steep ramp: the curve is 0 at 0.249 and reaches 1 at 0.25. The
  // subtraction is done in double and rounded to float once, so the comparison can be exact.
  EXPECT_EQ(c->curve.knots()[0].x, float(0.25 - 0.001));
  EXPECT_EQ(c->curve.knots()[0].y, 0.0f);
  EXPECT_EQ(c->curve.knots()[1].x, 0.25f);
  EXPECT_EQ(c->curve.knots()[1].y, 1.0f);
  EXPECT_EQ(c->channel, "");
  // Channel 1098 is the temperature, the quantity that the old threshold was compared with.
  EXPECT_EQ(data(op).GetInt32(kFcFuelCurveChannel), 1098);
  EXPECT_EQ(data(op).GetFloat(kFcFuelCurveBlur), 0.0);
  EXPECT_NEAR(data(op).GetFloat(kFcTemperatureDiffusion), 1.0, 1e-6);
  EXPECT_EQ(data(op).GetInt32(kFcSceneVersion), 39);
}

TEST_F(UpgradeTest, Stamp29GivesNoNoticeWithoutTurbulence) {
  BaseObject* op = add_container();
  // The notice concerns only scenes that use turbulence; the step itself still runs and the stamp
  // still moves on.
  data(op).SetFloat(kFcTurbulenceIntensity, 0.0);
  run_step(op, 29);
  EXPECT_TRUE(host_stub::message_boxes().empty());
  EXPECT_EQ(data(op).GetInt32(kFcSceneVersion), 39);
}

TEST_F(UpgradeTest, RatesBecomeLossesPerFrameOnTheirKeysWhenAnimated) {
  BaseObject* op = add_container();
  data(op).SetFloat(kFcDensityLoss, 5.0);
  data(op).SetFloat(kFcTemperatureLoss, 5.0);
  // Two keys with different values show that each key is converted from its own value and not from
  // the parameter's.
  CCurve* keys = animate(op, kFcDensityLoss, {0.5, 2.0});
  // A track without keys: the value itself is converted.
  op->InsertTrackSorted(CTrack::Alloc(op, DescID(kFcTemperatureLoss)));
  run_step(op, 7);
  // With keys on the track the stored value stays as it was and only the keys are converted. 0.5
  // becomes about 0.0198 and 2 about 0.0769.
  EXPECT_EQ(data(op).GetFloat(kFcDensityLoss), 5.0);
  EXPECT_NEAR(keys->GetKey(0)->GetValue(), 1.0 - std::exp(-0.5 / 25.0), 1e-15);
  EXPECT_NEAR(keys->GetKey(1)->GetValue(), 1.0 - std::exp(-2.0 / 25.0), 1e-15);
  EXPECT_NEAR(data(op).GetFloat(kFcTemperatureLoss), 1.0 - std::exp(-5.0 / 25.0), 1e-12);

  // The fuel rate's keys in double, the burn rate's value.
  CCurve* fuel = animate(op, kFcFuelLoss, {0.7});
  data(op).SetFloat(kFcFuelLoss, 0.7);
  run_step(op, 8);
  // Unlike the rates above, the fuel rate is not divided by the frame rate: 1 - exp(-0.7) is about
  // 0.503. Keys are computed in double, while a value without keys is rounded through float, as
  // the step table expects.
  EXPECT_EQ(fuel->GetKey(0)->GetValue(), 1.0 - std::exp(-0.7));
  EXPECT_EQ(data(op).GetFloat(kFcFuelLoss), 0.7);
}

TEST_F(UpgradeTest, VoxelUnitsScaleTheBrightnessOfTheOldGradients) {
  struct Case {
    const char* what;
    double voxel;
    Int32 fire_mask_channel;  // kFcFireSecondChannel
    double smoke, fire, mask;  // the brightness afterwards
  };
  // Voxel size 2 divides by 2: smoke 3 becomes 1.5 and the mask 1 becomes 0.5. The fire's 4
  // becomes 2 only while the second channel is 1185; with a mask channel such as 1098 it stays 4.
  // Size 0 skips the scaling, as the factor 1 / 0 would not be finite.
  for (const Case& c : {Case{"voxel 2", 2.0, 1185, 1.5, 2.0, 0.5}, Case{"a fire mask channel", 2.0, 1098, 1.5, 4.0, 0.5},
                        Case{"voxel 0: left as they are", 0.0, 1185, 3.0, 4.0, 1.0}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    BaseObject* op = add_container();
    BaseContainer& bc = data(op);
    bc.SetFloat(kFcVoxelSize, c.voxel);
    bc.SetInt32(kFcFireSecondChannel, c.fire_mask_channel);
    bc.SetData(kFcSmokeCurve, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.0, 3.0}}, 3)));
    bc.SetData(kFcFireCurve, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.0, 4.0}}, 3)));
    bc.SetData(kFcFireSecondCurve, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.0, 1.0}, {1.0, 1.0}}, 3)));
    run_step(op, 5);
    EXPECT_EQ(gradient(op, kFcSmokeCurve)->GetKnot(0).brightness, c.smoke);
    EXPECT_EQ(gradient(op, kFcFireCurve)->GetKnot(0).brightness, c.fire);
    EXPECT_EQ(gradient(op, kFcFireSecondCurve)->GetKnot(1).brightness, c.mask);
    // The burn rate is converted by this step too, and it has to stay finite for a voxel size of
    // 0.
    EXPECT_TRUE(std::isfinite(bc.GetFloat(kFcBurnLoss)));
  }
}

// Gradients and thresholds beyond the float range: a brightness whose
// scaling is not finite keeps its value, a gradient knot at no finite
// place is left out of its curve, and an infinite ignition threshold makes
// no fuel curve.
TEST_F(UpgradeTest, ValuesBeyondTheFloatRangeMakeNoKnotThatIsNotFinite) {
  BaseObject* op = add_container();
  BaseContainer& bc = data(op);
  bc.SetFloat(kFcVoxelSize, 1e-30);  // brightness per voxel: times 10^30
  bc.SetData(kFcSmokeCurve, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.0, 1e300}, {1.0, 2.0}}, 3)));
  run_step(op, 5);
  // 1e300 times 10^30 exceeds even the double range, so the knot keeps its brightness. The
  // decision is taken for each knot: the second one is scaled as usual.
  EXPECT_EQ(gradient(op, kFcSmokeCurve)->GetKnot(0).brightness, 1e300);
  // The step reads the voxel size in single precision. The expected factor therefore uses 1e-30f,
  // since 1 / 1e-30 in double would differ in the last digits.
  EXPECT_EQ(gradient(op, kFcSmokeCurve)->GetKnot(1).brightness, 2.0 * (1.0 / double(1e-30f)));

  // The middle knot's position 1e300 becomes infinite as a float, so the curve gets two knots out
  // of three.
  bc.SetData(kFcSmokeCurve, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.0, 0.5}, {1e300, 1.0}, {1.0, 2.0}}, 3)));
  run_step(op, 9);
  const BiasedSplineData* smoke = curve(op, kFcSmokeCurve);
  ASSERT_NE(smoke, nullptr);
  ASSERT_EQ(smoke->curve.knot_count(), 2);
  for (const auto& k : smoke->curve.knots()) {
    EXPECT_TRUE(std::isfinite(k.x));
    EXPECT_TRUE(std::isfinite(k.y));
  }

  bc.SetFloat(kFcLegacyIgnitionTemperature, 1e300);
  // Step 22 would set this channel to 1098 if it made a curve. Finding 1097 afterwards shows that
  // it left the channel alone as well.
  bc.SetInt32(kFcFuelCurveChannel, 1097);
  bc.RemoveData(kFcFuelCurve);
  run_step(op, 22);
  EXPECT_EQ(curve(op, kFcFuelCurve), nullptr);
  EXPECT_EQ(bc.GetInt32(kFcFuelCurveChannel), 1097);
}

TEST_F(UpgradeTest, GradientsBecomeCurvesOfTheirBrightness) {
  BaseObject* op = add_container();
  BaseContainer& bc = data(op);
  Gradient smoke = gradient_of({{0.0, 0.0}, {1.0, 2.0}}, 3);
  bc.SetData(kFcSmokeCurve, GeData(CUSTOMDATATYPE_GRADIENT, smoke));
  bc.RemoveData(kFcFireCurve);  // no gradient: a curve without knots
  // An interpolation other than 3, to reach the smooth knots. This gradient also has a single
  // knot, which must still give a curve.
  bc.SetData(kFcFireSecondCurve, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.2, 1.0}}, 2)));
  bc.SetInt32(kFcSmokeChannel, 1097);
  bc.SetInt32(kFcFireChannel, 1098);
  // The channel ids are turned into names in the curves: 1097 gives density, 1098 temperature, and
  // 0 an empty name.
  bc.SetInt32(kFcFireSecondChannel, 0);
  // The fire curve takes its label from the host's string 10074, which has to be set before the
  // step runs.
  host_stub::set_resource_string(10074, "Fire");
  run_step(op, 9);
  const BiasedSplineData* s = curve(op, kFcSmokeCurve);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->curve.knot_count(), 2);
  EXPECT_EQ(s->curve.knots()[1].x, 1.0f);
  EXPECT_EQ(s->curve.knots()[1].y, 2.0f);
  EXPECT_EQ(s->curve.knots()[0].in_mode, 0);  // interpolation 3: linear
  EXPECT_EQ(s->channel, "density");
  EXPECT_FALSE(s->flag2);
  const BiasedSplineData* f = curve(op, kFcFireCurve);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->curve.knot_count(), 0);
  EXPECT_EQ(f->channel, "temperature");
  EXPECT_EQ(f->label, "Fire");
  // Set for the fire curve and clear for the smoke curve, although the same step makes both.
  EXPECT_TRUE(f->flag2);
  EXPECT_EQ(f->view_scale, (BiasedSplineData::Pair{{1.0, 1.0}}));
  EXPECT_EQ(f->owner(), op);
  const BiasedSplineData* m = curve(op, kFcFireSecondCurve);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->curve.knots()[0].out_mode, 1);  // another interpolation: smooth
  EXPECT_EQ(m->channel, "");
  // The curve has replaced the gradient under the same id, so a lookup by gradient type no longer
  // finds anything.
  EXPECT_EQ(gradient(op, kFcSmokeCurve), nullptr);
}

TEST_F(UpgradeTest, ABiasedGradientKnotAddsTheMiddleOfItsBlend) {
  Gradient g = gradient_of({{0.0, 0.0}, {0.4, 1.0}, {1.0, 0.5}}, 3);
  GradientKnot first = g.GetKnot(0);
  // The knot is a copy; the bias takes effect only once SetKnot writes it back.
  first.bias = 0.25;
  g.SetKnot(0, first);
  GradientKnot last = g.GetKnot(2);
  last.bias = 0.9;  // the last knot has no blend after it
  g.SetKnot(2, last);
  vlx::RationalSpline s;
  // A knot that is already in the spline must be gone afterwards: the conversion replaces the
  // contents and does not append to them.
  s.add_knot(5.0f, 5.0f, 1, 1);
  gradient_to_spline(s, &g);
  // Three gradient knots plus one middle knot for the biased first blend. The bias of 0.9 on the
  // last knot adds none.
  ASSERT_EQ(s.knot_count(), 4);
  const auto& k = s.knots();
  EXPECT_EQ(k[0].x, 0.0f);
  // The bias places the extra knot a quarter of the way from 0 to 0.4, at 0.1. Its height is
  // halfway between the brightnesses 0 and 1, so 0.5.
  EXPECT_EQ(k[1].x, float(0.0 + 0.4 * 0.25));
  EXPECT_EQ(k[1].y, 0.5f);
  EXPECT_EQ(k[2].x, 0.4f);
  EXPECT_EQ(k[3].x, 1.0f);
  EXPECT_EQ(k[3].y, 0.5f);
  // Without a gradient the spline is emptied; the knots of the earlier conversion do not survive.
  gradient_to_spline(s, nullptr);
  EXPECT_EQ(s.knot_count(), 0);
}

TEST_F(UpgradeTest, ColoursBecomeGradientsOfOneKnot) {
  BaseObject* op = add_container();
  BaseContainer& bc = data(op);
  bc.SetVector(kFcSmokeGradient, Vector(0.5, 0.25, 0.125));
  // A colour that was never stored still has to end as a gradient, with one black knot.
  bc.RemoveData(kFcSmokeSecondGradient);
  bc.SetVector(kFcSmokeThirdGradient, Vector(1, 0, 0));
  bc.SetFloat(kFcVelocityContentThreshold, 1.0);
  run_step(op, 20);
  EXPECT_EQ(bc.GetFloat(kFcVelocityContentThreshold), 10.0);
  struct Want {
    Int32 id;
    Vector col;
  };
  for (const Want& w : {Want{kFcSmokeGradient, Vector(0.5, 0.25, 0.125)}, Want{kFcSmokeSecondGradient, Vector()},
                        Want{kFcSmokeThirdGradient, Vector(1, 0, 0)}}) {
    SCOPED_TRACE(w.id);
    const Gradient* g = gradient(op, w.id);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->GetKnotCount(), 1);
    EXPECT_EQ(g->GetKnot(0).col, w.col);
    EXPECT_EQ(g->GetKnot(0).pos, 0.0);
    // The colour sits in the knot at full brightness, so the gradient gives back the old colour
    // unscaled.
    EXPECT_EQ(g->GetKnot(0).brightness, 1.0);
    EXPECT_EQ(g->GetData(1005).GetInt32(), 3);
    EXPECT_EQ(g->GetData(1002).GetInt32(), 0);
  }
}

TEST_F(UpgradeTest, AFolderKeptAsTextBecomesTheCacheListWhenItExists) {
  BaseObject* op = add_container();
  const fs::path folder = temp() / "old run";
  fs::create_directories(folder);
  // The missing folder comes first: its empty cache name shows that the step took nothing from the
  // path. The list is reset in each round so that no earlier result carries over.
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists);
    data(op).SetData(kFcCacheList, GeData(kCacheListTypeId, CacheList()));
    data(op).SetString(kFcCachePathText, String::FromUtf8(exists ? folder.string() : (temp() / "missing").string()));
    const UInt32 dirty = op->GetDirty(DIRTYFLAGS::DATA);
    run_step(op, 2);
    const auto* value = static_cast<const CacheList*>(data(op).GetCustomDataType(kFcCacheList, kCacheListTypeId));
    ASSERT_NE(value, nullptr);
    // The name is the last part of the path, the folder itself, with its space kept.
    EXPECT_EQ(value->cacheName, exists ? "old run" : "");
    // The object is marked changed only if the cache list was filled, so a missing folder leaves
    // the count as it was.
    EXPECT_EQ(op->GetDirty(DIRTYFLAGS::DATA), dirty + (exists ? 1 : 0));
  }
}

// --- Emitter tags -------------------------------------------------------------------

TEST_F(UpgradeTest, TagsSharedByTwoContainersAreConvertedOnce) {
  BaseObject* a = add_container();
  BaseObject* b = add_container();
  BaseTag* t1 = add_tagged_object();
  BaseTag* t2 = add_tagged_object();
  for (BaseObject* c : {a, b}) {
    // Stamp 4 makes each container run the steps for versions 4, 5 and 6, and each of these
    // converts one of the tag values set below.
    data(c).SetInt32(kFcSceneVersion, 4);
    data(c).SetFloat(kFcVoxelSize, 2.0);
  }
  for (BaseTag* t : {t1, t2}) {
    BaseContainer& tb = *t->GetDataInstance();
    tb.SetFloat(kVolumeTagTemperature, 1500.0);
    tb.SetFloat(kVolumeTagThickness, 1.5);
    tb.SetFloat(kVolumeTagOldScale, 4.0);
  }
  loaded(a);
  // The second container meets the same tags with the same old stamp. Converting them again would
  // give a thickness of 6 and a scale of 4.
  loaded(b);
  for (BaseTag* t : {t1, t2}) {
    const BaseContainer& tb = *t->GetDataInstance();
    // The temperature is 1500 / 3000 = 0.5, the thickness 1.5 times the voxel size 2 = 3, and the
    // scale 1 / 4 = 0.25.
    EXPECT_EQ(tb.GetFloat(kVolumeTagTemperature), 0.5);
    EXPECT_EQ(tb.GetFloat(kVolumeTagThickness), 3.0);
    EXPECT_EQ(tb.GetFloat(kVolumeTagOldScale), 0.25);
  }
  // A tag that joins later (a merged scene) is converted by its container.
  BaseTag* t3 = add_tagged_object();
  t3->GetDataInstance()->SetFloat(kVolumeTagOldScale, 4.0);
  BaseObject* c = add_container();
  // Version 6 is the step that inverts the scale, so this is the only old tag value that the new
  // container has to convert.
  data(c).SetInt32(kFcSceneVersion, 6);
  loaded(c);
  EXPECT_EQ(t3->GetDataInstance()->GetFloat(kVolumeTagOldScale), 0.25);
  // The first tag was inverted earlier and must stay at 0.25, although this container has not seen
  // it before. Inverting twice would bring back 4.
  EXPECT_EQ(t1->GetDataInstance()->GetFloat(kVolumeTagOldScale), 0.25);
}

TEST_F(UpgradeTest, TheTagsOfANewDocumentAreConvertedAgain) {
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    // Each document in turn at the same place of the host's list.
    BaseDocument* d = BaseDocument::Alloc();
    InsertBaseDocument(d);
    SetActiveDocument(d);
    // The fixture's document is replaced along with the active one, so that the container and tag
    // added next go into the new document.
    doc = d;
    doc->SetFps(25);
    BaseObject* op = add_container();
    BaseTag* t = add_tagged_object();
    data(op).SetInt32(kFcSceneVersion, 6);
    t->GetDataInstance()->SetFloat(kVolumeTagOldScale, 4.0);
    loaded(op);
    // The second round matters: a record of converted tags that recognised a document by its place
    // in the host's list would take the new tag for one already done and leave it at 4.
    EXPECT_EQ(t->GetDataInstance()->GetFloat(kVolumeTagOldScale), 0.25);
  }
}

TEST(SceneVersion, WrittenAndReadWithTheDefaultOfOldScenes) {
  BaseContainer bc;
  // A container without a stamp counts as version 1, the first version that the steps cover, so it
  // runs all of them.
  EXPECT_EQ(read_scene_version(bc), 1);
  write_scene_version(bc);
  EXPECT_EQ(bc.GetInt32(kFcSceneVersion), 39);
  EXPECT_EQ(read_scene_version(bc), 39);
}

}  // namespace
