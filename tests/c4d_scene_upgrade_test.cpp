// The upgrade of containers saved by older versions: which steps run from
// which stamp, each step's conversion on its own, animated parameters, an
// upgrade interrupted by an exception, and emitter tags shared by several
// containers.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "C4D/biased_spline_data.h"
#include "C4D/cache_list.h"
#include "C4D/scene_upgrade.h"
#include "support/container_fixture.h"
#include "support/container_values.h"

namespace {

namespace fs = boost::filesystem;
using namespace containertest::values;

// The helpers convert one container held by the host stub: `run_step` runs a single step in
// isolation, `gradient` and `curve` read back a parameter by its type, and `animate` puts keys on
// it. Tests that call `loaded(op)` instead go through the whole load.
struct UpgradeTest : containertest::ContainerFixture {
  // The steps whose versions hold `version`, alone.
  static std::vector<SceneUpgradeStep> step_of(Int32 version) {
    // Both ends of a step's range count. The driver test asserts that the ranges neither overlap
    // nor leave gaps, so the first match is the only one.
    for (const SceneUpgradeStep& s : scene_upgrade_steps())
      if (version >= s.first && version <= s.last) return {s};
    // ADD_FAILURE marks the test as failed but does not leave the function, so an empty step list
    // is returned after it.
    ADD_FAILURE() << "no step for " << version;
    return {};
  }
  // Runs the step of `version` alone on the container.
  void run_step(BaseObject* op, Int32 version) {
    // The driver picks steps by this stamp, so it has to lie in the step's range. Each run leaves
    // it at 39, and setting it here is what lets a test run several steps on one container.
    data(op).SetInt32(1151, version);
    SceneUpgrade u{*fc(op), op, data(op), doc, doc->GetFps()};
    run_scene_upgrade(step_of(version), u);
  }
  // Builds a gradient from pairs of position and brightness. The interpolation goes into the
  // gradient's own setting 1005, and the knots keep their default colour, as the conversions
  // tested with it look at brightness.
  static Gradient gradient_of(std::initializer_list<std::pair<double, double>> pos_brightness, Int32 interpolation) {
    Gradient g;
    g.SetData(1005, GeData(interpolation));
    for (auto [pos, brightness] : pos_brightness) {
      GradientKnot k;
      k.pos = pos;
      k.brightness = brightness;
      g.InsertKnot(k);
    }
    return g;
  }
  // Returns null when the parameter holds another type, which a test uses to show that a gradient
  // has been replaced by a curve. The pointer refers to the container's own value, so fetch it
  // again after a step has run.
  static const Gradient* gradient(BaseObject* op, Int32 id) {
    return static_cast<const Gradient*>(data(op).GetCustomDataType(id, CUSTOMDATATYPE_GRADIENT));
  }
  static const BiasedSplineData* curve(BaseObject* op, Int32 id) {
    return static_cast<const BiasedSplineData*>(data(op).GetCustomDataType(id, kBiasedSplineTypeId));
  }
  // Puts the values on consecutive frames at 25 per second, so {0.5, 2.0} gives keys at 0 s and
  // 0.04 s. The curve is returned from the track found on the object, the one an upgrade sees.
  static CCurve* animate(BaseObject* op, Int32 id, std::initializer_list<double> values) {
    CTrack* track = CTrack::Alloc(op, DescID(id));
    int frame = 0;
    for (double v : values) track->GetCurve()->AddKey(BaseTime(frame++, 25.0))->SetValue(track->GetCurve(), v);
    op->InsertTrackSorted(track);
    return op->FindCTrack(DescID(id))->GetCurve();
  }
};


// --- The driver ---------------------------------------------------------------------

// Which steps ran, by their index.
std::vector<int>& ran() {
  // One list for the whole process, filled by `record`. It outlives each test and each run, so it
  // must be cleared before every run whose steps are compared.
  static std::vector<int> r;
  return r;
}

// The index is a template argument, so every step gets a function of its own that knows its place
// without any captured state.
template <int I>
void record(SceneUpgrade&) {
  ran().push_back(I);
}

// The real steps' versions, each step noting that it ran.
template <int... I>
std::vector<SceneUpgradeStep> recording_steps(std::integer_sequence<int, I...>) {
  // The list is indexed without a check, so the caller has to make sure that there are at least as
  // many real steps as indices.
  const std::vector<SceneUpgradeStep>& real = scene_upgrade_steps();
  return {SceneUpgradeStep{real[I].first, real[I].last, &record<I>}...};
}

TEST_F(UpgradeTest, EachStampStartsAtTheStepOfItsVersionAndEndsStampedCurrent) {
  // This has to stop the test when it fails: the next line reads 30 entries of the real list by
  // index.
  ASSERT_EQ(scene_upgrade_steps().size(), 30u);
  const std::vector<SceneUpgradeStep> steps = recording_steps(std::make_integer_sequence<int, 30>());
  // The first range starts at 1 and each later one right after its predecessor. The search for the
  // first step further down relies on this, as it has no end check of its own.
  for (size_t i = 0; i < steps.size(); ++i)
    ASSERT_EQ(steps[i].first, i == 0 ? 1 : steps[i - 1].last + 1) << "steps leave no gap";
  // The last step ends at 37 while a finished upgrade is stamped 39, so a container stamped 38 or
  // 39 has nothing left to convert.
  EXPECT_EQ(steps.back().last, 37);
  BaseObject* op = add_container();
  // Covers two stamps below the first version, every version with a step, and the stamps past
  // them. Even 40 and 41, above the current stamp, end at 39.
  for (Int32 stamp = -1; stamp <= 41; ++stamp) {
    SCOPED_TRACE(stamp);
    data(op).SetInt32(1151, stamp);
    ran().clear();
    SceneUpgrade u{*fc(op), op, data(op), doc, 25};
    run_scene_upgrade(steps, u);
    EXPECT_EQ(data(op).GetInt32(1151), 39);
    if (stamp < 1 || stamp > 37) {
      EXPECT_TRUE(ran().empty());
      continue;
    }
    // From the step that holds the stamp to the last, in order.
    size_t first = 0;
    while (!(stamp >= steps[first].first && stamp <= steps[first].last)) ++first;
    // With 30 steps, stamp 1 gives first = 0 and all 30 run; stamp 37 gives first = 29, and the
    // one entry in the list is 29.
    ASSERT_EQ(ran().size(), steps.size() - first);
    for (size_t i = first; i < steps.size(); ++i) EXPECT_EQ(ran()[i - first], int(i));
  }
}

// The flag is set before the throw, so the next call passes. The function notes nothing in
// `ran()`, which is why a successful retry of this step does not show up there.
void fails_once(SceneUpgrade&) {
  static bool failed = false;
  if (failed) return;
  failed = true;
  throw std::runtime_error("disk gone");
}

TEST_F(UpgradeTest, AnInterruptedUpgradeResumesAfterItsLastCompletedStep) {
  const std::vector<SceneUpgradeStep> steps = {
      {1, 2, &record<0>}, {3, 3, &record<1>}, {4, 4, &fails_once}, {5, 6, &record<3>}};
  BaseObject* op = add_container();
  data(op).RemoveData(1151);  // version 1
  ran().clear();
  SceneUpgrade u{*fc(op), op, data(op), doc, 25};
  EXPECT_THROW(run_scene_upgrade(steps, u), std::runtime_error);
  EXPECT_EQ(ran(), (std::vector<int>{0, 1}));
  // The stamp moves on after each completed step, to the version following its range: the step {3,
  // 3} is done, so 4 is stored. Were it written only at the end, the retry would convert the first
  // two steps' values twice.
  EXPECT_EQ(data(op).GetInt32(1151), 4);
  // The next load runs the failed step and the rest, not the completed ones.
  ran().clear();
  run_scene_upgrade(steps, u);
  // The step at index 2 runs again as well but leaves no note, so only index 3 is listed.
  EXPECT_EQ(ran(), (std::vector<int>{3}));
  EXPECT_EQ(data(op).GetInt32(1151), 39);
}

TEST_F(UpgradeTest, AContainerWithoutAStampRunsEveryStepAndAScenesSecondLoadNone) {
  BaseObject* op = add_container();
  BaseContainer& bc = data(op);
  bc.RemoveData(1151);
  // Turbulence other than 0 is what brings up the notice checked below; with 0 the step of stamp
  // 29 stays silent.
  bc.SetFloat(1146, 3.0);
  bc.SetFloat(1428, 1.0);
  loaded(op);
  EXPECT_EQ(bc.GetInt32(1151), 39);
  // The last step's mark and the turbulence notice of the middle.
  EXPECT_EQ(bc.GetFloat(1428), 10.0);
  ASSERT_EQ(host_stub::message_boxes().size(), 1u);
  EXPECT_NE(host_stub::message_boxes()[0].text.find("Turbulence parameter change"), std::string::npos);
  // Set back to a value that the last step would turn into 10 again, so that a step running on the
  // second load would be noticed.
  bc.SetFloat(1428, 1.0);
  loaded(op);
  EXPECT_EQ(bc.GetFloat(1428), 1.0);
  EXPECT_EQ(host_stub::message_boxes().size(), 1u);
}

// The step numbers in the comments here are not stamps. In the cases below, the clamp belongs to
// stamp 4, the inversion to stamp 6 and the loss per frame to stamp 7, the one set here.
TEST_F(UpgradeTest, AStampFromStep7OnLeavesTheEarlierStepsAlone) {
  BaseObject* op = add_container();
  BaseContainer& bc = data(op);
  bc.SetInt32(1151, 7);
  bc.SetFloat(1039, 6000.0);  // step 3 would clamp it
  bc.SetFloat(1147, 4.0);     // step 5 would invert it
  bc.SetFloat(1015, 0.5);     // step 6 turns it into a loss per frame
  loaded(op);
  EXPECT_EQ(bc.GetFloat(1039), 6000.0);
  // Only the inversion 1 / 4 = 0.25 is ruled out. The exact value is not compared, because later
  // steps, such as that of stamp 14, change 1147 too.
  EXPECT_NE(bc.GetFloat(1147), 0.25);
  EXPECT_NEAR(bc.GetFloat(1015), 1.0 - std::exp(-0.5 / 25.0), 1e-12);
}

// --- The steps, each on its own -------------------------------------------------------

// A step run alone on a container holding `before`: afterwards the
// container holds `after` and the current stamp.
struct StepCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  Int32 version;
  // Written over the values of a new container; parameters not listed keep what that container
  // starts with.
  std::vector<Param> before;
  std::vector<Param> after;
};

// Named in test lists by its name alone.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

struct StepTest : UpgradeTest, ::testing::WithParamInterface<StepCase> {};

// `run_step` sets the stamp itself, after the parameters are written, so a case need not list
// 1151. A change to a parameter missing from `after` goes unnoticed.
TEST_P(StepTest, ConvertsItsParameters) {
  const StepCase& c = GetParam();
  BaseObject* op = add_container();
  write_params(data(op), c.before);
  run_step(op, c.version);
  expect_params(data(op), c.after);
  EXPECT_EQ(data(op).GetInt32(1151), 39);
}

// Some cases by their numbers: amounts per 3000 give 6000 / 3000 = 2, clamped to 1, and 1500 /
// 3000 = 0.5. A burn rate of 0.3 at voxel size 2 becomes 0.6, while 0.8 would be 1.6 and is
// clamped. Stamp 11 stores the temperature as a span, 2200 - 600 = 1600, and stamp 15 adds the 600
// back. Rates per frame use 25 frames per second, so a buoyancy of 50 becomes 2. Shading per metre
// is 2 / (4 * 0.01) = 50, the voxel size being in centimetres.
const StepCase kStepCases[] = {
    {"TheFireChannelFromTheOldSwitch", 3, {off(1137), on(1136)}, {whole(1162, 1099), on(1137)}},
    // The removed amount is read with its default 0.15, times 60.
    {"AmountsPer3000ClampedTo1", 4,
     {real(1039, 6000.0), real(1011, 1500.0), removed(1005)},
     {real(1039, 1.0), real(1011, 0.5), real(1005, 9.0, 1e-6)}},
    {"TheBurnRatePerVoxel", 5, {real(1219, 2.0), real(1040, 0.3)}, {real(1040, 0.6, 1e-7)}},
    {"ABurnRatePerVoxelBeyond1IsClamped", 5, {real(1219, 2.0), real(1040, 0.8)}, {real(1040, 1.0)}},
    {"TurbulenceScaleInverted", 6, {real(1147, 4.0)}, {real(1147, 0.25), on(1245)}},
    {"AScaleOf0Stays0", 6, {real(1147, 0.0)}, {real(1147, 0.0)}},
    {"TheFuelRateInSinglePrecisionTheBurnRatePerFrame", 8,
     {real(1063, 0.7), real(1040, 2.5)},
     {real(1063, double(1.0f - std::exp(-0.7f))), real(1040, 1.0 - std::exp(-2.5 / 25.0), 1e-12)}},
    {"TheAttributeSwitch", 10, {whole(1052, 1053)}, {on(1263)}},
    {"TheHighTemperatureAsASpan", 11, {whole(1127, 2200), whole(1234, 600)}, {real(1127, 1600.0)}},
    {"LengthsPerSceneUnit", 13,
     {real(1001, 0.02), real(1248, 3.0), real(1244, 1.0)},
     {real(1248, 1.5, 1e-6), real(1244, 0.5, 1e-6)}},
    {"ASceneUnitOf0LeavesTheLengths", 13, {real(1001, 0.0), real(1248, 3.0)}, {real(1248, 3.0)}},
    {"TurbulencePerOctave", 14, {whole(1148, 3), real(1147, 8.0)}, {real(1147, 2.0)}},
    {"IntensityOutOfTheColour", 15,
     {real(1127, 1600.0), real(1234, 600.0), real(1042, 4.0), real(1299, 2.0)},
     {real(1127, 2200.0), real(1299, 0.5)}},
    {"NoIntensityLeavesTheColour", 15, {real(1042, 0.0), real(1299, 2.0)}, {real(1299, 2.0)}},
    {"DisplayModes", 18,
     {real(1182, 4.0), real(1299, 2.0), whole(1335, 1337), whole(1087, 1091), on(1316)},
     {real(1299, 0.5), whole(1335, 1345), whole(1087, 1348), off(1316)}},
    // L = 2 octaves.
    {"TheOctavesOfTheTurbulence", 19,
     {real(1147, 1.0), real(1148, 3.0), real(1219, 0.5), real(1146, 8.0)},
     {real(1356, 1.0), real(1357, 4.0), real(1146, 2.0), real(1358, 0.5)}},
    {"TheTurbulenceInVoxels", 21,
     {real(1356, 1.0), real(1357, 4.0), real(1219, 0.5), real(1146, 2.0)},
     {real(1146, 4.0 * 0.5 * 0.01 * 2.0, 1e-9)}},
    {"TheTurbulenceOverItsLargestScale", 23,
     {real(1219, 2.0), real(1356, 1.0), real(1357, 8.0), real(1146, 4.0)},
     {real(1146, 4.0 * (2.0 / 8.0) / 0.02, 1e-6)}},
    {"WithoutAVoxelSizeOrScaleTheTurbulenceStays", 23,
     {real(1219, 0.0), real(1356, 0.0), real(1357, 0.0), real(1146, 4.0)},
     {real(1146, 4.0)}},
    {"TheFrameOffsetsSign", 24, {whole(1279, 3)}, {real(1279, -3.0)}},
    {"ShadingPerFrame", 25,
     {real(1392, 50.0), real(1363, 2.0), real(1402, 1.0), real(1365, 100.0)},
     {real(1392, 2.0), real(1365, 100.0 / 25.0 / 4.0, 1e-9), real(1403, 0.0)}},
    {"TheSliceScalePerVoxel", 27, {real(1219, 0.0), real(1347, 2.0)}, {real(1347, 2.0 / (0.00001 * 0.01), 1e-3)}},
    {"BuoyancyPerFrame", 31, {real(1004, 50.0)}, {real(1004, 2.0, 1e-12)}},
    {"ShadingPerMetre", 35, {real(1219, 4.0), real(1379, 2.0)}, {real(1379, 50.0, 1e-6)}},
    {"AVoxelSizeOf0LeavesTheShading", 35, {real(1219, 0.0), real(1379, 2.0)}, {real(1379, 2.0)}},
    {"LitShadowsOfAShadowedSmoke", 37, {on(1383), whole(1280, 1284)}, {whole(1280, 1281)}},
    // Stored values at the ends of their ranges: no step writes a value
    // that is not finite, or takes a difference that its integers do not
    // hold; a real read as an integer is held to the integer's range.
    {"AFuelLossThatIsNotFiniteLeavesTheRate", 8, {real(1063, -100.0), real(1040, 0.0)}, {real(1063, -100.0)}},
    {"TheSpanOfTheWidestTemperatureRange", 11,
     {whole(1127, 2147483647), whole(1234, -2147483647 - 1)},
     {real(1127, 4294967295.0)}},
    {"TheFewestOctavesLeaveTheTurbulence", 14, {whole(1148, -2147483647 - 1), real(1147, 8.0)}, {real(1147, 8.0)}},
    {"AFrameOffsetStoredAsAHugeReal", 24, {real(1279, 1e30)}, {real(1279, -2147483647.0)}},
};

INSTANTIATE_TEST_SUITE_P(EachStep, StepTest, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                           // Several cases share a version, so the name is needed to keep the test
                           // names unique, as in Stamp5_TheBurnRatePerVoxel.
                           return "Stamp" + std::to_string(info.param.version) + "_" + info.param.name;
                         });

TEST_F(UpgradeTest, Stamp22MakesTheFuelCurveFromTheIgnitionThreshold) {
  BaseObject* op = add_container();
  data(op).SetFloat(1039, 0.25);
  data(op).SetFloat(1012, 0.01);
  run_step(op, 22);
  const BiasedSplineData* c = curve(op, 1370);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->curve.knot_count(), 2);
  // The curve is a steep ramp that ends at the threshold: 0 at 0.249 and 1 at 0.25. The difference
  // is taken in double and rounded once, which the exact comparison depends on.
  EXPECT_EQ(c->curve.knots()[0].x, float(0.25 - 0.001));
  EXPECT_EQ(c->curve.knots()[0].y, 0.0f);
  EXPECT_EQ(c->curve.knots()[1].x, 0.25f);
  EXPECT_EQ(c->curve.knots()[1].y, 1.0f);
  EXPECT_EQ(c->channel, "");
  EXPECT_EQ(data(op).GetInt32(1369), 1098);
  EXPECT_EQ(data(op).GetFloat(1371), 0.0);
  EXPECT_NEAR(data(op).GetFloat(1012), 1.0, 1e-6);
  EXPECT_EQ(data(op).GetInt32(1151), 39);
}

TEST_F(UpgradeTest, Stamp29GivesNoNoticeWithoutTurbulence) {
  BaseObject* op = add_container();
  data(op).SetFloat(1146, 0.0);
  run_step(op, 29);
  EXPECT_TRUE(host_stub::message_boxes().empty());
  // The step counts as done although it had nothing to say.
  EXPECT_EQ(data(op).GetInt32(1151), 39);
}

TEST_F(UpgradeTest, RatesBecomeLossesPerFrameOnTheirKeysWhenAnimated) {
  BaseObject* op = add_container();
  data(op).SetFloat(1015, 5.0);
  data(op).SetFloat(1013, 5.0);
  // The stored value of 5.0 differs from both keys, so the checks can tell which of them was
  // converted.
  CCurve* keys = animate(op, 1015, {0.5, 2.0});
  // A track without keys: the value itself is converted.
  op->InsertTrackSorted(CTrack::Alloc(op, DescID(1013)));
  run_step(op, 7);
  // With keys present the stored value is left alone. The keys become 1 - exp(-0.02), about
  // 0.0198, and 1 - exp(-0.08), about 0.0769.
  EXPECT_EQ(data(op).GetFloat(1015), 5.0);
  EXPECT_NEAR(keys->GetKey(0)->GetValue(), 1.0 - std::exp(-0.5 / 25.0), 1e-15);
  EXPECT_NEAR(keys->GetKey(1)->GetValue(), 1.0 - std::exp(-2.0 / 25.0), 1e-15);
  EXPECT_NEAR(data(op).GetFloat(1013), 1.0 - std::exp(-5.0 / 25.0), 1e-12);

  // The fuel rate's keys in double, the burn rate's value.
  CCurve* fuel = animate(op, 1063, {0.7});
  data(op).SetFloat(1063, 0.7);
  run_step(op, 8);
  // Not divided by the frame rate, unlike the burn rate of the same step. Without keys the same
  // parameter is computed in single precision, as its case in the table shows.
  EXPECT_EQ(fuel->GetKey(0)->GetValue(), 1.0 - std::exp(-0.7));
  EXPECT_EQ(data(op).GetFloat(1063), 0.7);
}

TEST_F(UpgradeTest, VoxelUnitsScaleTheBrightnessOfTheOldGradients) {
  struct Case {
    const char* what;
    double voxel;
    Int32 fire_mask_channel;  // 1170
    double smoke, fire, mask;  // the brightness afterwards
  };
  // At voxel size 2 the brightness is halved: 3 to 1.5, 4 to 2 and 1 to 0.5. With 1098 as the mask
  // channel the fire gradient keeps its 4, and a voxel size of 0 leaves all three as they were.
  for (const Case& c : {Case{"voxel 2", 2.0, 1185, 1.5, 2.0, 0.5}, Case{"a fire mask channel", 2.0, 1098, 1.5, 4.0, 0.5},
                        Case{"voxel 0: left as they are", 0.0, 1185, 3.0, 4.0, 1.0}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    BaseObject* op = add_container();
    BaseContainer& bc = data(op);
    bc.SetFloat(1219, c.voxel);
    bc.SetInt32(1170, c.fire_mask_channel);
    bc.SetData(1201, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.0, 3.0}}, 3)));
    bc.SetData(1200, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.0, 4.0}}, 3)));
    bc.SetData(1041, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.0, 1.0}, {1.0, 1.0}}, 3)));
    run_step(op, 5);
    EXPECT_EQ(gradient(op, 1201)->GetKnot(0).brightness, c.smoke);
    EXPECT_EQ(gradient(op, 1200)->GetKnot(0).brightness, c.fire);
    // The second knot is read here, to show that the scaling does not stop at the first.
    EXPECT_EQ(gradient(op, 1041)->GetKnot(1).brightness, c.mask);
    // The same step multiplies the burn rate by the voxel size, so this value is checked for the
    // size of 0 as well.
    EXPECT_TRUE(std::isfinite(bc.GetFloat(1040)));
  }
}

// Gradients and thresholds beyond the float range: a brightness whose
// scaling is not finite keeps its value, a gradient knot at no finite
// place is left out of its curve, and an infinite ignition threshold makes
// no fuel curve.
TEST_F(UpgradeTest, ValuesBeyondTheFloatRangeMakeNoKnotThatIsNotFinite) {
  BaseObject* op = add_container();
  BaseContainer& bc = data(op);
  bc.SetFloat(1219, 1e-30);  // brightness per voxel: times 10^30
  bc.SetData(1201, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.0, 1e300}, {1.0, 2.0}}, 3)));
  run_step(op, 5);
  // 1e300 times 1e30 exceeds the range of a double, so this knot keeps its value while its
  // neighbour is scaled: each knot is decided on its own.
  EXPECT_EQ(gradient(op, 1201)->GetKnot(0).brightness, 1e300);
  // The voxel size passes through single precision before the division in double. Comparing with a
  // plain 2e30 would miss by the rounding of 1e-30f.
  EXPECT_EQ(gradient(op, 1201)->GetKnot(1).brightness, 2.0 * (1.0 / double(1e-30f)));

  // A position of 1e300 is finite as a double but infinite as a float, the type of the curve's
  // knots. Two of the three knots therefore remain.
  bc.SetData(1201, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.0, 0.5}, {1e300, 1.0}, {1.0, 2.0}}, 3)));
  run_step(op, 9);
  const BiasedSplineData* smoke = curve(op, 1201);
  ASSERT_NE(smoke, nullptr);
  ASSERT_EQ(smoke->curve.knot_count(), 2);
  for (const auto& k : smoke->curve.knots()) {
    EXPECT_TRUE(std::isfinite(k.x));
    EXPECT_TRUE(std::isfinite(k.y));
  }

  bc.SetFloat(1039, 1e300);
  bc.SetInt32(1369, 1097);
  // Removed first, so that finding no curve afterwards proves that the step made none. In the same
  // way 1369 starts at 1097, since a step that makes the curve sets it to 1098.
  bc.RemoveData(1370);
  run_step(op, 22);
  EXPECT_EQ(curve(op, 1370), nullptr);
  EXPECT_EQ(bc.GetInt32(1369), 1097);
}

TEST_F(UpgradeTest, GradientsBecomeCurvesOfTheirBrightness) {
  BaseObject* op = add_container();
  BaseContainer& bc = data(op);
  Gradient smoke = gradient_of({{0.0, 0.0}, {1.0, 2.0}}, 3);
  bc.SetData(1201, GeData(CUSTOMDATATYPE_GRADIENT, smoke));
  bc.RemoveData(1200);  // no gradient: a curve without knots
  bc.SetData(1041, GeData(CUSTOMDATATYPE_GRADIENT, gradient_of({{0.2, 1.0}}, 2)));
  // The three source channels differ so that a mix-up would show: 1097 comes out as "density" on
  // the smoke curve and 1098 as "temperature" on the fire curve.
  bc.SetInt32(1186, 1097);
  bc.SetInt32(1162, 1098);
  bc.SetInt32(1170, 0);
  // Has to be set before the step runs, as the fire curve takes its label from this string during
  // the conversion.
  host_stub::set_resource_string(10074, "Fire");
  run_step(op, 9);
  const BiasedSplineData* s = curve(op, 1201);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->curve.knot_count(), 2);
  EXPECT_EQ(s->curve.knots()[1].x, 1.0f);
  // The brightness is carried over as it is; values above 1 are not clamped.
  EXPECT_EQ(s->curve.knots()[1].y, 2.0f);
  EXPECT_EQ(s->curve.knots()[0].in_mode, 0);  // interpolation 3: linear
  EXPECT_EQ(s->channel, "density");
  EXPECT_FALSE(s->flag2);
  const BiasedSplineData* f = curve(op, 1200);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->curve.knot_count(), 0);
  EXPECT_EQ(f->channel, "temperature");
  EXPECT_EQ(f->label, "Fire");
  EXPECT_TRUE(f->flag2);
  EXPECT_EQ(f->view_scale, (BiasedSplineData::Pair{{1.0, 1.0}}));
  EXPECT_EQ(f->owner(), op);
  const BiasedSplineData* m = curve(op, 1041);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->curve.knots()[0].out_mode, 1);  // another interpolation: smooth
  EXPECT_EQ(m->channel, "");
  // The curve takes the gradient's place under the same id, so reading it as a gradient finds
  // nothing.
  EXPECT_EQ(gradient(op, 1201), nullptr);
}

TEST_F(UpgradeTest, ABiasedGradientKnotAddsTheMiddleOfItsBlend) {
  Gradient g = gradient_of({{0.0, 0.0}, {0.4, 1.0}, {1.0, 0.5}}, 3);
  // The knot is changed in a copy, which has to be written back with `SetKnot` to take effect.
  GradientKnot first = g.GetKnot(0);
  first.bias = 0.25;
  g.SetKnot(0, first);
  GradientKnot last = g.GetKnot(2);
  last.bias = 0.9;  // the last knot has no blend after it
  g.SetKnot(2, last);
  vlx::RationalSpline s;
  // A knot left over from earlier use. The conversion must clear the spline first, or the count
  // below would be 5.
  s.add_knot(5.0f, 5.0f, 1, 1);
  gradient_to_spline(s, &g);
  ASSERT_EQ(s.knot_count(), 4);
  const auto& k = s.knots();
  EXPECT_EQ(k[0].x, 0.0f);
  // The bias places the middle at a quarter of the way from 0 to 0.4, so at 0.1, with the mean of
  // the brightness 0 and 1. Three knots and this one make 4.
  EXPECT_EQ(k[1].x, float(0.0 + 0.4 * 0.25));
  EXPECT_EQ(k[1].y, 0.5f);
  EXPECT_EQ(k[2].x, 0.4f);
  EXPECT_EQ(k[3].x, 1.0f);
  EXPECT_EQ(k[3].y, 0.5f);
  // A missing gradient empties the spline instead of leaving the knots of the previous call.
  gradient_to_spline(s, nullptr);
  EXPECT_EQ(s.knot_count(), 0);
}

TEST_F(UpgradeTest, ColoursBecomeGradientsOfOneKnot) {
  BaseObject* op = add_container();
  BaseContainer& bc = data(op);
  bc.SetVector(1202, Vector(0.5, 0.25, 0.125));
  // A colour that was never stored still becomes a gradient, with one black knot.
  bc.RemoveData(1324);
  bc.SetVector(1203, Vector(1, 0, 0));
  bc.SetFloat(1315, 1.0);
  run_step(op, 20);
  EXPECT_EQ(bc.GetFloat(1315), 10.0);
  struct Want {
    Int32 id;
    Vector col;
  };
  for (const Want& w : {Want{1202, Vector(0.5, 0.25, 0.125)}, Want{1324, Vector()}, Want{1203, Vector(1, 0, 0)}}) {
    SCOPED_TRACE(w.id);
    // The id stays the same while its type changes from a vector to a gradient.
    const Gradient* g = gradient(op, w.id);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->GetKnotCount(), 1);
    EXPECT_EQ(g->GetKnot(0).col, w.col);
    EXPECT_EQ(g->GetKnot(0).pos, 0.0);
    EXPECT_EQ(g->GetKnot(0).brightness, 1.0);
    EXPECT_EQ(g->GetData(1005).GetInt32(), 3);
    EXPECT_EQ(g->GetData(1002).GetInt32(), 0);
  }
}

TEST_F(UpgradeTest, AFolderKeptAsTextBecomesTheCacheListWhenItExists) {
  BaseObject* op = add_container();
  const fs::path folder = temp() / "old run";
  fs::create_directories(folder);
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists);
    // Put back to an empty list in each pass, so that a name found afterwards comes from this
    // pass's step.
    data(op).SetData(1161, GeData(kCacheListTypeId, CacheList()));
    data(op).SetString(1028, String::FromUtf8(exists ? folder.string() : (temp() / "missing").string()));
    // Read after the writes above, so that the difference counts the step alone. A missing folder
    // must not mark the object as changed.
    const UInt32 dirty = op->GetDirty(DIRTYFLAGS::DATA);
    run_step(op, 2);
    const auto* value = static_cast<const CacheList*>(data(op).GetCustomDataType(1161, kCacheListTypeId));
    ASSERT_NE(value, nullptr);
    // The list takes the last part of the path as its name, not the whole path.
    EXPECT_EQ(value->cacheName, exists ? "old run" : "");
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
    // From stamp 4 on, three steps touch these tags: 1500 / 3000 = 0.5, then 1.5 * 2 = 3 for the
    // voxel size, then 1 / 4 = 0.25.
    data(c).SetInt32(1151, 4);
    data(c).SetFloat(1219, 2.0);
  }
  for (BaseTag* t : {t1, t2}) {
    BaseContainer& tb = *t->GetDataInstance();
    tb.SetFloat(1002, 1500.0);
    tb.SetFloat(1013, 1.5);
    tb.SetFloat(1015, 4.0);
  }
  loaded(a);
  // The second container has the same old stamp and reaches the same tags. Converting them again
  // would give 6 for 1013 and turn 1015 back into 4.
  loaded(b);
  for (BaseTag* t : {t1, t2}) {
    const BaseContainer& tb = *t->GetDataInstance();
    EXPECT_EQ(tb.GetFloat(1002), 0.5);
    EXPECT_EQ(tb.GetFloat(1013), 3.0);
    EXPECT_EQ(tb.GetFloat(1015), 0.25);
  }
  // A tag that joins later (a merged scene) is converted by its container.
  BaseTag* t3 = add_tagged_object();
  t3->GetDataInstance()->SetFloat(1015, 4.0);
  BaseObject* c = add_container();
  data(c).SetInt32(1151, 6);
  loaded(c);
  EXPECT_EQ(t3->GetDataInstance()->GetFloat(1015), 0.25);
  // The third container's load reaches the earlier tag too. A second inversion would make it 4
  // again, so what has been converted must be known tag by tag, not by document.
  EXPECT_EQ(t1->GetDataInstance()->GetFloat(1015), 0.25);
}

TEST_F(UpgradeTest, TheTagsOfANewDocumentAreConvertedAgain) {
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    // Each document in turn at the same place of the host's list.
    BaseDocument* d = BaseDocument::Alloc();
    InsertBaseDocument(d);
    SetActiveDocument(d);
    // The fixture's own pointer has to follow, since its helpers and the frame rate set next work
    // on `doc`.
    doc = d;
    doc->SetFps(25);
    BaseObject* op = add_container();
    BaseTag* t = add_tagged_object();
    data(op).SetInt32(1151, 6);
    t->GetDataInstance()->SetFloat(1015, 4.0);
    loaded(op);
    // If the note of converted tags outlived the first document and was matched by place, the
    // second tag would still hold 4.
    EXPECT_EQ(t->GetDataInstance()->GetFloat(1015), 0.25);
  }
}

}  // namespace
