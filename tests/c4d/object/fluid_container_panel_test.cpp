// The fluid container's parameter panel through the host stand-in: what it
// hides for the chosen modes, what it enables, the information about the
// frame at the current time, the time range that follows the document, and
// the empty panel of a proxy.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "Core/util/thread_id.h"
#include "Core/util/string_util.h"
#include "support/container_fixture.h"
#include "support/container_values.h"

namespace {

using test_support::ChannelSpec;
using test_support::constant;
using namespace test_support::values;

// The parameters that the container's description resource lists here:
// every one the panel's rules touch, but kFcHiddenPanelSecond.
const std::vector<Int32> kListed = {kFcBlackBodyPanelElement, kFcBlackBodyHigh, kFcBlackBodyLow, kFcBlackBodyTintRed,
                                    kFcBlackBodyTintGreen, kFcBlackBodyTintBlue, kFcBlackBodyScale, kFcBlackBodyFalloff,
                                    kFcBlackBodyToGradientButton, kFcFireGradient, kFcFireColourIntensity,
                                    kFcHiddenPanelFirst, kFcDisplayChannel, kFcDisplayRangeFromFrame,
                                    kFcRangeFromFrameButton, kFcValueRangeLow, kFcValueRangeHigh, kFcDisplayGradient,
                                    kFcDisplayMode, kFcDisplayLinearFilter, kFcSliceOrientation, kFcSlicePosition,
                                    kFcSliceDensity, kFcDisplayDensityScale, kFcBurnLoss, kFcBurnHalfLife,
                                    kFcBurnLinearLoss, kFcSmokeGradient, kFcSmokeSecondGradient, kFcSmokeThirdGradient,
                                    kFcVoxelSize};

// The helpers call the container's panel methods directly, as the host would when it draws the
// panel, and turn the outcome into values a table of cases can hold.
struct PanelTest : test_support::ContainerFixture {
  // The base setup comes first, then the description is defined on the prepared host, so that
  // loading it by the container's id finds the listed parameters. Tests that loop over cases call
  // this again for a new scene.
  void SetUp() override {
    ContainerFixture::SetUp();
    host_stub::define_description("Ovolume", kListed);
  }
  // The ids the description hides after the container adjusted it.
  static std::set<Int32> hidden(BaseObject* op, Description& d) {
    DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
    // The return value is false even when all went well. The LOADED flag is what tells success, so
    // a caller must look at the flag.
    EXPECT_FALSE(fc(op)->GetDDescription(op, &d, flags));
    EXPECT_TRUE(flags & DESCFLAGS_DESC::LOADED);
    std::set<Int32> out;
    // Just the listed ids are looked up, so each has an entry in the description and the pointer
    // can be used without a null check.
    for (Int32 id : kListed)
      if (d.GetParameterI(DescID(id))->GetBool(DESC_HIDE)) out.insert(id);
    return out;
  }
  static bool enabled(BaseObject* op, Int32 id) {
    return fc(op)->GetDEnabling(op, DescID(id), GeData(), DESCFLAGS_ENABLE::NONE, nullptr);
  }
  // The value itself is dropped. The read matters for its side effect: before answering, the
  // container may refresh what it has stored, and the tests then look at its data.
  static void read(BaseObject* op, Int32 id) {
    GeData value;
    DESCFLAGS_GET flags = DESCFLAGS_GET::NONE;
    EXPECT_TRUE(fc(op)->GetDParameter(op, DescID(id), value, flags));
  }
};

// The nine parameters that appear and vanish together with the black-body colour mode.
const std::set<Int32> kBlackBody = {kFcBlackBodyPanelElement, kFcBlackBodyHigh,      kFcBlackBodyLow,
                                    kFcBlackBodyTintRed,      kFcBlackBodyTintGreen, kFcBlackBodyTintBlue,
                                    kFcBlackBodyScale,        kFcBlackBodyFalloff,   kFcBlackBodyToGradientButton};

TEST_F(PanelTest, ModesHideTheParametersOfTheirOtherChoices) {
  struct Case {
    const char* what;
    std::vector<Param> arrange;
    std::set<Int32> hidden;
  };
  // Takes the first set by value, so the shared black-body set is not changed when the two are
  // joined.
  auto with = [](std::set<Int32> a, const std::set<Int32>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  // Three independent choices decide the sets. Display 1345 hides the slice controls, 1338 hides
  // the density controls, and 1336 hides both and the filter. Burn mode 1373 hides the exponential
  // pair, while 1374 or no stored mode hides the linear loss. One panel element is hidden in each
  // case.
  const Case cases[] = {
      {"gradient fire colours, view-aligned display, exponential burn",
       {whole(kFcFireColourMode, 1179), whole(kFcDisplayMode, 1345), whole(kFcBurnLossMode, 1374)},
       with(kBlackBody, {kFcHiddenPanelFirst, kFcSliceOrientation, kFcSlicePosition, kFcBurnLinearLoss})},
      {"black-body colours, slice display, linear burn",
       {whole(kFcFireColourMode, 1180), whole(kFcDisplayMode, 1338), whole(kFcBurnLossMode, 1373)},
       {kFcFireGradient, kFcFireColourIntensity, kFcHiddenPanelFirst, kFcSliceDensity, kFcDisplayDensityScale,
        kFcBurnLoss, kFcBurnHalfLife}},
      {"no fire colour mode stored: the black-body colours",
       {removed(kFcFireColourMode), whole(kFcDisplayMode, 1345), removed(kFcBurnLossMode)},
       {kFcFireGradient, kFcFireColourIntensity, kFcHiddenPanelFirst, kFcSliceOrientation, kFcSlicePosition,
        kFcBurnLinearLoss}},
      {"no volume display",
       {whole(kFcFireColourMode, 1180), whole(kFcDisplayMode, 1336), whole(kFcBurnLossMode, 1374)},
       {kFcFireGradient, kFcFireColourIntensity, kFcHiddenPanelFirst, kFcSliceOrientation, kFcSlicePosition,
        kFcSliceDensity, kFcDisplayDensityScale, kFcDisplayLinearFilter, kFcBurnLinearLoss}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    BaseObject* op = add_container();
    // The parameters are written before the description is adjusted, since the rules read the
    // modes from the container's data.
    write_params(data(op), c.arrange);
    Description d;
    ASSERT_TRUE(d.LoadDescription(kFluidContainerId));
    // What the resource hid before is shown again where the rules say never.
    d.GetParameterI(DescID(kFcDisplayChannel))->SetBool(DESC_HIDE, true);
    // The sets are compared whole, so a parameter hidden by mistake fails the case just as a
    // missing one does.
    EXPECT_EQ(hidden(op, d), c.hidden);
    for (Int32 id : {kFcFireGradient, kFcSmokeGradient, kFcSmokeSecondGradient, kFcSmokeThirdGradient})
      EXPECT_EQ(d.GetParameterI(DescID(id))->GetInt32(8), 1) << id;
    // Asks whether the hide flag exists at all. A parameter without a rule must have no flag,
    // which reading it as a boolean could not tell from a stored false.
    EXPECT_EQ(d.GetParameterI(DescID(kFcVoxelSize))->GetDataPointer(DESC_HIDE), nullptr);
  }
}

TEST_F(PanelTest, WithoutItsDescriptionResourceThePanelFails) {
  // Clears what the fixture registered, its description included. The plugin is then registered
  // again by hand, without a description, so that loading it is the step that fails.
  host_stub::reset();
  host_stub::set_resource_string(10000, "Fluid Container");
  ASSERT_TRUE(RegisterObjectPlugin(kFluidContainerId, String("Fluid Container"), 0, C4DFluidContainer::Alloc,
                                   String(""), nullptr, 0));
  BaseObject* op = BaseObject::Alloc(kFluidContainerId);
  // The active document is asked for again after the reset instead of using the pointer the
  // fixture took earlier.
  GetActiveDocument()->InsertObject(op, nullptr);
  Description d;
  DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
  // The return value is the same as on success, so the missing LOADED flag below is the real sign
  // of failure.
  EXPECT_FALSE(fc(op)->GetDDescription(op, &d, flags));
  EXPECT_FALSE(flags & DESCFLAGS_DESC::LOADED);
}

TEST_F(PanelTest, SwitchesEnableTheirParameters) {
  struct Case {
    const char* what;
    std::vector<Param> arrange;
    std::vector<Int32> on, off;
  };
  // Values are judged as the container reads them. An intensity of 1e-50 becomes 0 as a float,
  // whose smallest positive value is about 1.4e-45, so it counts as no turbulence. Removed
  // parameters fall back to a default: black-body colours for the fire mode, density for the smoke
  // channel, and on for the automatic range.
  const Case cases[] = {
      {"no turbulence",
       {real(kFcTurbulenceIntensity, 0.0)},
       {},
       {kFcLegacyTurbulenceScale, kFcTurbulenceScaleFirst, kFcTurbulencePeriod, kFcTurbulenceMaskChannel,
        kFcTurbulenceMaskCurve}},
      {"a turbulence too small for a float",
       {real(kFcTurbulenceIntensity, 1e-50)},
       {},
       {kFcLegacyTurbulenceScale, kFcTurbulencePersistence, kFcTurbulenceGroupVector}},
      {"turbulence without a mask channel",
       {real(kFcTurbulenceIntensity, 2.0), whole(kFcTurbulenceMaskChannel, 1185)},
       {kFcLegacyTurbulenceScale, kFcTurbulenceScaleFirst, kFcTurbulenceMaskChannel},
       {kFcTurbulenceMaskCurve}},
      {"no fire channel",
       {whole(kFcFireChannel, 1185)},
       {},
       {kFcFireGradient, kFcFireColourIntensity, kFcFireColourMode, kFcBlackBodyPanelElement,
        kFcBlackBodyToGradientButton}},
      {"fire in gradient colours",
       {whole(kFcFireChannel, 1098), whole(kFcFireColourMode, 1179)},
       {kFcFireGradient, kFcFireColourIntensity, kFcFireColourMode},
       {kFcBlackBodyPanelElement, kFcBlackBodyHigh, kFcBlackBodyToGradientButton}},
      {"fire without a colour mode stored: the black-body colours",
       {whole(kFcFireChannel, 1098), removed(kFcFireColourMode)},
       {kFcBlackBodyPanelElement, kFcBlackBodyToGradientButton},
       {kFcFireGradient}},
      {"channels switched off",
       {off(kFcSimulateDensity), off(kFcSimulateTemperature), off(kFcSimulateFuel), off(kFcSimulateBurn)},
       {},
       {kFcCacheTemperature, kFcTemperatureLoss, kFcCacheDensity, kFcDensityLoss, kFcCacheFuel, kFcFuelLoss,
        kFcFuelCurveChannel, kFcCacheBurn, kFcBurnLoss, kFcBurnLinearLoss}},
      {"an adaptive container's thresholds follow their channels",
       {on(kFcAdaptiveContainer), on(kFcSimulateTemperature), off(kFcSimulateDensity)},
       {kFcVelocityContentThreshold, kFcTemperatureThreshold},
       {kFcDensityThreshold}},
      {"information is read only",
       {},
       {},
       {kFcShownHasVelocity, kFcShownHasDensity, kFcShownHasTemperature, kFcShownHasFuel, kFcShownHasBurn,
        kFcReadOnlyPanelSecond, kFcReadOnlyPanelFirst}},
      {"an initial state only without skipping it", {off(kFcStartEmpty)}, {kFcInitialStateFile, kFcTakeStateTime}, {}},
      {"the value range only by hand, in the channel display",
       {whole(kFcDisplayMode, 1345), whole(kFcDisplayColourMode, 1417), off(kFcDisplayRangeFromFrame)},
       {kFcValueRangeLow, kFcValueRangeHigh, kFcRangeFromFrameButton, kFcDisplayRangeFromFrame, kFcDisplayChannel},
       {kFcDisplayRenderColours}},
      // The switch removed is read as set.
      {"the value range taken automatically",
       {whole(kFcDisplayMode, 1345), whole(kFcDisplayColourMode, 1417), removed(kFcDisplayRangeFromFrame)},
       {kFcDisplayRangeFromFrame},
       {kFcValueRangeLow, kFcValueRangeHigh, kFcRangeFromFrameButton}},
      {"no volume display",
       {whole(kFcDisplayMode, 1336)},
       {},
       {kFcDisplayChannel, kFcDisplayRangeFromFrame, kFcValueRangeLow}},
      {"a smoke curve needs both channels",
       {whole(kFcSmokeChannel, 1097), removed(kFcSmokeSecondChannel)},
       {kFcSmokeCurve, kFcSmokeGradient},
       {kFcSmokeSecondCurve, kFcSmokeSecondBlur}},
      {"smoke without shadows",
       {whole(kFcSmokeChannel, 1097), whole(kFcSmokeIllumination, 1355), on(kFcMultipleScattering)},
       {kFcSmokeGradient},
       {kFcScatteringAnisotropy, kFcIlluminationResolution, kFcMultipleScattering, kFcScatteringSweeps}},
      {"no smoke channel stored: density",
       {removed(kFcSmokeChannel), whole(kFcSmokeIllumination, 1281), on(kFcMultipleScattering)},
       {kFcSmokeGradient, kFcScatteringAnisotropy, kFcIlluminationResolution, kFcScatteringSweeps},
       {}},
      {"a parameter without a rule", {}, {kFcVoxelSize, kFcSize, 4242}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new scene for each case, so that parameters written by an earlier one cannot enable or
    // disable anything here.
    SetUp();
    BaseObject* op = add_container();
    write_params(data(op), c.arrange);
    // The two lists are samples and not complete sets, so a parameter in neither is not checked.
    // The id is printed because the scoped trace names just the case.
    for (Int32 id : c.on) EXPECT_TRUE(enabled(op, id)) << id;
    for (Int32 id : c.off) EXPECT_FALSE(enabled(op, id)) << id;
  }
}

TEST_F(PanelTest, AProxyShowsAnEmptyPanelWithEveryParameterDisabledAndNoHandles) {
  // The container writes its channel choice on the host's main thread: this
  // one.
  vlx::init_main_thread();
  BaseObject* op = add_container();
  data(op).SetInt32(kFcSmokeChannel, 1099);  // the user's channel choice: fuel
  // The second text alone makes no proxy.
  fc(op)->set_proxy_secondary("volume 7");
  // These three checks give the normal state, an enabled parameter and three handles, against
  // which the proxy state below is compared.
  EXPECT_FALSE(fc(op)->serves_as_proxy());
  EXPECT_TRUE(enabled(op, kFcVoxelSize));
  EXPECT_EQ(fc(op)->GetHandleCount(op), 3);

  fc(op)->set_proxy_primary("other product");
  EXPECT_TRUE(fc(op)->serves_as_proxy());
  EXPECT_STREQ(fc(op)->get_proxy_primary(), "other product");
  EXPECT_STREQ(fc(op)->get_proxy_secondary(), "volume 7");
  // The text is kept in the parameter itself and not just in the object, which is why a direct
  // write to that parameter at the end also makes a proxy.
  EXPECT_EQ(data(op).GetString(kFcProxyPrimary).GetUtf8(), "other product");
  Description d;
  DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
  // The empty panel counts as loaded, unlike a missing description. The host gets a valid
  // description without entries and not an error.
  EXPECT_FALSE(fc(op)->GetDDescription(op, &d, flags));
  EXPECT_TRUE(flags & DESCFLAGS_DESC::LOADED);
  EXPECT_EQ(d.resource(), "");
  EXPECT_EQ(d.GetParameterI(DescID(kFcDisplayChannel)), nullptr);
  // The unknown id is included because a normal container enables ids it has no rule for, while a
  // proxy must refuse those as well.
  for (Int32 id : std::initializer_list<Int32>{kFcVoxelSize, kFcCacheTemperature, 4242})
    EXPECT_FALSE(enabled(op, id)) << id;
  EXPECT_EQ(fc(op)->GetHandleCount(op), 0);
  maxon::String help;
  fc(op)->GetBubbleHelp(op, help);
  EXPECT_EQ(help.GetUtf8(), "Allows old 3rd party renderers to render Pyrexa volumes");
  // No sibling library makes an adapter here, so nothing reports the
  // temperature channel and the user's choice stays.
  EXPECT_EQ(data(op).GetInt32(kFcSmokeChannel), 1099);

  // Emptied, the container is itself again; a text written into the
  // parameters directly counts too.
  fc(op)->set_proxy_primary(nullptr);
  EXPECT_FALSE(fc(op)->serves_as_proxy());
  EXPECT_EQ(fc(op)->get_proxy_primary(), nullptr);
  data(op).SetString(kFcProxyPrimary, String("again"));
  EXPECT_TRUE(fc(op)->serves_as_proxy());
}

TEST_F(PanelTest, InformationDescribesTheCachedFrameAtTheCurrentTime) {
  BaseObject* op = add_container();
  bind_cache(op);
  // 20 x 40 x 20 is 16000 voxels, shown as 16.00KV in the grid text.
  const vlx::VectorT<int, 3> n{{20, 40, 20}};
  // The velocity is zero everywhere, yet it must be reported as present: the switches tell whether
  // a channel is in the frame, not whether it holds anything but zero.
  std::vector<ChannelSpec> channels = test_support::uniform_velocity(n, 0.0f, 0.0f, 0.0f);
  channels.push_back({"density", n, constant(1.0f)});
  channels.push_back({"burn", n, constant(1.0f)});
  write_frame(op, 3, {{-10, 0, -10}}, 0.05, channels);
  // 3/25 of a second at 25 fps is frame 3, and 0.12 s is the time expected in the text.
  doc->SetTime(BaseTime(3.0, 25.0));
  // Reading the grid text is what refreshes the whole block. The time, the number and the switches
  // checked below are then taken straight from the data.
  read(op, kFcShownFrameGrid);
  const BaseContainer& bc = data(op);
  EXPECT_EQ(bc.GetString(kFcShownFrameGrid).GetUtf8(), "20x40x20 (16.00KV) at (-10,0,-10)");
  EXPECT_EQ(bc.GetString(kFcShownFrameTime).GetUtf8(), vlx::format_duration(0x3e, 0.12));
  EXPECT_EQ(bc.GetString(kFcShownFrameNumber).GetUtf8(), "3");
  EXPECT_TRUE(bc.GetBool(kFcShownHasVelocity));
  EXPECT_TRUE(bc.GetBool(kFcShownHasDensity));
  EXPECT_FALSE(bc.GetBool(kFcShownHasTemperature));
  EXPECT_FALSE(bc.GetBool(kFcShownHasFuel));
  EXPECT_TRUE(bc.GetBool(kFcShownHasBurn));

  // No frame cached at the time: the texts go, the switches stay.
  doc->SetTime(BaseTime(4.0, 25.0));
  read(op, kFcShownFrameGrid);
  for (Int32 id : {kFcShownFrameGrid, kFcShownFrameTime, kFcShownFrameNumber})
    EXPECT_EQ(bc.GetString(id, String("x")).GetUtf8(), "") << id;
  EXPECT_TRUE(bc.GetBool(kFcShownHasVelocity));
  EXPECT_TRUE(bc.GetBool(kFcShownHasBurn));

  // Another parameter's read leaves them.
  doc->SetTime(BaseTime(3.0, 25.0));
  read(op, kFcShownFrameNumber);
  EXPECT_EQ(bc.GetString(kFcShownFrameGrid).GetUtf8(), "");
}

TEST_F(PanelTest, TheTimeRangeFollowsTheDocumentWhileItsModeSaysSo) {
  // The document's range of 0 to 6 s and the preview range of 1 to 2 s share no end, so each mode
  // has its own expected result.
  doc->SetMinTime(BaseTime(0.0, 1.0));
  doc->SetMaxTime(BaseTime(6.0, 1.0));
  doc->SetLoopMinTime(BaseTime(1.0, 1.0));
  doc->SetLoopMaxTime(BaseTime(2.0, 1.0));
  BaseObject* op = add_container();
  struct Case {
    Int32 mode;
    double start, end;
  };
  for (const Case& c : {Case{1251, 1.0, 2.0}, Case{1252, 0.0, 6.0}, Case{1253, 4.0, 5.0}}) {
    SCOPED_TRACE(c.mode);
    data(op).SetInt32(kFcTimeRange, c.mode);
    // The stored 4 to 5 s match neither of the document's ranges. In custom mode they must survive
    // the read, and in the other two modes both must be replaced.
    data(op).SetTime(kFcCustomRangeStart, BaseTime(4.0, 1.0));
    data(op).SetTime(kFcCustomRangeEnd, BaseTime(5.0, 1.0));
    // One case reads the end and the others the start. Both ends are checked each time, so reading
    // either one has to bring the pair up to date.
    read(op, c.mode == 1252 ? kFcCustomRangeEnd : kFcCustomRangeStart);
    EXPECT_EQ(data(op).GetTime(kFcCustomRangeStart).Get(), c.start);
    EXPECT_EQ(data(op).GetTime(kFcCustomRangeEnd).Get(), c.end);
  }
}

}  // namespace
