// The fluid container's messages through the host stand-in: the dispatch
// and its default handling, the panel's buttons on a cached frame, the
// parameters that follow an edited one, and the document's load and save.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "C4D/common/color_tables.h"
#include "C4D/common/fluid_container_ids.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/data_types/cache_list.h"
#include "support/container_fixture.h"
#include "support/log_lines.h"

namespace {

using test_support::ChannelSpec;
using test_support::constant;
namespace fs = boost::filesystem;
using test_support::LogMark;

// The helpers hand the container the messages the host would send, so the tests go through its
// message entry and judge it by its parameters, the log and the host stub's records. An edit takes
// two steps: write the parameter through data(op), then announce it with changed(), because a
// write alone triggers none of the follow-up work.
struct MessagesTest : test_support::ContainerFixture {
  // The entry type defaults to a button. Passing another type with the same id lets a test show
  // that the id alone is not enough to trigger a button.
  static Bool press(BaseObject* op, Int32 id, Int32 dtype = DTYPE_BUTTON) {
    DescriptionCommand command;
    command.id = DescID(DescLevel(id, dtype));
    return send(op, MSG_DESCRIPTION_COMMAND, &command);
  }
  // Null when the parameter holds no gradient, which is how the button tests tell whether a press
  // made one.
  static const Gradient* gradient(BaseObject* op, Int32 id) {
    return static_cast<const Gradient*>(data(op).GetCustomDataType(id, CUSTOMDATATYPE_GRADIENT));
  }
  // A plain division, so the time must have a nonzero denominator. The test that stores a zero
  // denominator checks the resulting rate instead of calling this.
  static double seconds(const BaseTime& t) { return t.GetNumerator() / t.GetDenominator(); }
};

// --- Dispatch -----------------------------------------------------------------

TEST_F(MessagesTest, EveryMessageButTheInterfaceQueryEndsInTheDefaultHandlingAndReturnsItsAnswer) {
  BaseObject* op = add_container();
  // With the default handling answering false, a false from send() shows that the container passed
  // that answer on instead of returning a true of its own.
  host_stub::set_default_message_answer(false);
  DescriptionCommand not_a_button;
  // A real button's id under a type that is not a button, so the message carries valid data but no
  // button runs.
  not_a_button.id = DescID(DescLevel(kFcRangeFromFrameButton, DTYPE_NONE));
  const DescID edited(kFcVoxelSize);
  DescriptionPostSetValue set;
  // The record keeps a pointer to the edited id, so that id has to outlive every send in the loop
  // below.
  set.descid = &edited;
  DocumentInfoData other_event;
  other_event.type = 1002;
  IconData icon_record;
  GetCustomIconData icon{&icon_record, false};
  unsigned char flags = 0;
  // The message passes its data as an untyped pointer, so the member order and types here must
  // match what the container writes through: a 32-bit integer first, then the name pointer.
  struct {
    Int32 reserved;
    const char* name;
  } name_query{0, nullptr};
  kvl::c4d::SlvProxyObjectI* slot = nullptr;
  struct Case {
    const char* what;
    Int32 type;
    void* data;
  };
  // Several kinds appear a second time with null data. The handler has to test the pointer before
  // reading through it and still go on to the default handling.
  const Case cases[] = {
      {"panel command", MSG_DESCRIPTION_COMMAND, &not_a_button},
      {"panel command without data", MSG_DESCRIPTION_COMMAND, nullptr},
      {"parameter changed", MSG_DESCRIPTION_POSTSETPARAMETER, &set},
      {"parameter changed without data", MSG_DESCRIPTION_POSTSETPARAMETER, nullptr},
      {"status refresh", 32, nullptr},
      {"document event of another kind", MSG_DOCUMENTINFO, &other_event},
      {"document event without data", MSG_DOCUMENTINFO, nullptr},
      {"icon query", MSG_GETCUSTOMICON, &icon},
      {"modifier flags", 1029569, &flags},
      {"render object name", 1054802, &name_query},
      {"interface query without data", 1054713, nullptr},
      {"a message the container does not know", 4242, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is taken anew for each case. Exactly one more entry afterwards means the default
    // handling was neither skipped nor run twice, and asserting it first keeps the call to back()
    // valid.
    const size_t before = host_stub::default_messages().size();
    EXPECT_FALSE(send(op, c.type, c.data));
    ASSERT_EQ(host_stub::default_messages().size(), before + 1);
    EXPECT_EQ(host_stub::default_messages().back(), c.type);
  }
  EXPECT_EQ(slot, nullptr);

  // The interface query alone answers at once.
  const size_t before = host_stub::default_messages().size();
  // The default answer is still false here, so this true can only be the container's own. The
  // unchanged count below shows that it returned before the default handling.
  EXPECT_TRUE(send(op, 1054713, &slot));
  EXPECT_EQ(host_stub::default_messages().size(), before);
  // A base class can lie at another address than the whole object, so the comparison is made with
  // the pointer converted to the interface. The assertion also keeps the casts below from going
  // through a null slot.
  ASSERT_EQ(slot, static_cast<kvl::c4d::SlvProxyObjectI*>(fc(op)));
  // Its casts: the interface, the container itself, nothing else.
  EXPECT_EQ(slot->cast(kvl::TypeId::of("S9interface9Interface")), static_cast<kvl::Interface*>(slot));
  EXPECT_EQ(slot->cast(kvl::TypeId::of("S3c4d15SlvProxyObjectI")), slot);
  EXPECT_EQ(static_cast<C4DFluidContainer*>(slot->cast(kvl::TypeId::of("S3slv17C4DFluidContainer"))), fc(op));
  EXPECT_EQ(slot->cast(kvl::TypeId::of("S3c4d14LibSlvAdapterI7Factory")), nullptr);
}

TEST_F(MessagesTest, QueriesFillTheirData) {
  BaseObject* op = add_container();
  // The start value has bits of its own so that an overwrite would show: 0x21 with bit 0x08 added
  // is 0x29. The handler must add its bit and keep the rest.
  unsigned char flags = 0x21;
  send(op, 1029569, &flags);
  EXPECT_EQ(flags, 0x29);

  struct {
    Int32 reserved;
    const char* name;
  } name_query{7, nullptr};
  send(op, 1054802, &name_query);
  ASSERT_NE(name_query.name, nullptr);
  EXPECT_STREQ(name_query.name, "container");

  // Without a picture the host keeps its own icon.
  IconData record;
  GetCustomIconData icon{&record, false};
  send(op, MSG_GETCUSTOMICON, &icon);
  EXPECT_FALSE(icon.filled);
  // Loads the picture into the container's own bitmap. The same query, refused a moment ago, can
  // now be filled, which shows that the handler looks at the bitmap on each request.
  ASSERT_EQ(fc(op)->icon()->Init(Filename(VLX_PLUGIN_DIR "/res/icon_container.png")), IMAGERESULT::OK);
  send(op, MSG_GETCUSTOMICON, &icon);
  ASSERT_TRUE(icon.filled);
  // The record points at the container's bitmap itself and not at a copy, so the picture must live
  // as long as the host may draw it.
  EXPECT_EQ(record.bmp, fc(op)->icon());
  EXPECT_EQ(record.x, 0);
  EXPECT_EQ(record.y, 0);
  EXPECT_EQ(record.w, fc(op)->icon()->GetBw());
  EXPECT_EQ(record.h, fc(op)->icon()->GetBh());
  // Two empty bitmaps would also agree in size, so the width is checked to be a real one.
  EXPECT_GT(record.w, 0);
}

TEST_F(MessagesTest, AnExceptionWhileHandlingIsLoggedAndTheDefaultHandlingStillAnswers) {
  BaseObject* op = add_container();
  // The cache is bound before the frame is written because the frame's path is taken from it.
  bind_cache(op);
  write_frame(op, 0, {{0, 0, 0}}, 0.1, {{"density", {{4, 4, 4}}, constant(1.0f)}});
  // The grid's data damaged: the frame's index reads, its grid does not.
  const std::string path = fc(op)->get_cache(false)->frame_path(0);
  {
    // Opening for both reading and writing keeps the existing contents, where writing alone would
    // empty the file. The enclosing block closes the stream, so the junk is on disk before the
    // button reads the frame.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Twelve bytes back from the end and twelve bytes written: the tail is replaced and the file
    // keeps its length.
    f.seekp(-12, std::ios::end);
    const char junk[12] = {'\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f', '\x7f'};
    f.write(junk, sizeof junk);
  }
  // Selects density, the one channel in the frame, so the button has to read the damaged grid. A
  // channel missing from the frame would give a range of 0 to 0 without reaching it.
  data(op).SetInt32(kFcDisplayChannel, 1097);
  host_stub::set_default_message_answer(false);
  // Marks the log after the setup, so lines written while the frame was prepared cannot satisfy
  // the check.
  LogMark mark;
  EXPECT_FALSE(press(op, kFcRangeFromFrameButton));
  bool logged = false;
  // Matching at position 0 pins the fixed prefix and leaves the exception's own text open, since
  // that depends on where the reading failed.
  for (const std::string& l : mark.since())
    logged = logged || l.rfind("Exception during C4DFluidContainer::Message(): ", 0) == 0;
  EXPECT_TRUE(logged);
  EXPECT_EQ(host_stub::default_messages().back(), MSG_DESCRIPTION_COMMAND);
}

// --- Buttons ------------------------------------------------------------------

TEST_F(MessagesTest, OnlyButtonEntriesReachTheButtonsAndAnUnknownButtonIsLogged) {
  BaseObject* op = add_container();
  // Puts the fire colours in black-body mode, the state from which this button makes its gradient.
  data(op).SetInt32(kFcFireColourMode, 1180);
  // kFcBlackBodyToGradientButton as another kind of entry: no gradient is made.
  data(op).RemoveData(kFcFireGradient);
  press(op, kFcBlackBodyToGradientButton, DTYPE_NONE);
  EXPECT_EQ(gradient(op, kFcFireGradient), nullptr);
  press(op, kFcBlackBodyToGradientButton);
  EXPECT_NE(gradient(op, kFcFireGradient), nullptr);

  LogMark mark;
  press(op, 4711);
  EXPECT_TRUE(mark.contains("handleButton: unknown button id 4711"));
  // Without a cache the value range button changes nothing.
  data(op).SetFloat(kFcValueRangeLow, -3.0);
  press(op, kFcRangeFromFrameButton);
  EXPECT_EQ(data(op).GetFloat(kFcValueRangeLow), -3.0);
}

TEST_F(MessagesTest, TheTemperatureButtonMakesAGradientWhoseBrightnessCarriesTheExcess) {
  struct Case {
    const char* what;
    double intensity_divisor;  // kFcBlackBodyScale: colours scale by its inverse
    bool exceeds_one;
  };
  // The divisors act inversely: 0.05 multiplies the colours by 20 and pushes some above 1, while
  // 400 multiplies them by 0.0025 and keeps all of them below it.
  for (const Case& c : {Case{"bright colours", 0.05, true}, Case{"dim colours", 400.0, false}}) {
    SCOPED_TRACE(c.what);
    // Runs the fixture's setup again so that the second case starts from a new scene, without the
    // gradient and mode the first press left behind.
    SetUp();
    BaseObject* op = add_container();
    data(op).SetFloat(kFcBlackBodyScale, c.intensity_divisor);
    data(op).SetInt32(kFcFireColourMode, 1180);
    // Starts away from 1 so that the reset shows. After the press the gradient itself carries the
    // brightness, and the mode moves from 1180 to 1179 so that the gradient is used.
    data(op).SetFloat(kFcFireColourIntensity, 3.0);
    press(op, kFcBlackBodyToGradientButton);
    const Gradient* g = gradient(op, kFcFireGradient);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetData(1002).GetInt32(), 0);
    EXPECT_EQ(g->GetData(1005).GetInt32(), 2);
    EXPECT_EQ(g->GetData(1003).GetInt32(), 1);
    EXPECT_EQ(data(op).GetFloat(kFcFireColourIntensity), 1.0);
    EXPECT_EQ(data(op).GetInt32(kFcFireColourMode), 1179);

    vlx::DiscreteFunction1D<vlx::Vec3f> table;
    // The reference colours are computed from the parameters as the press left them, and the knots
    // are then compared with this table sample by sample.
    build_temperature_color_table(table, data(op));
    // At least two knots are needed to hold the two ends. The upper bound of 40 is far below the
    // table's 256 positions, so the button must pick knots and not copy every sample.
    ASSERT_GE(g->GetKnotCount(), 2);
    EXPECT_LE(g->GetKnotCount(), 40);
    bool brighter = false;
    for (Int32 i = 0; i < g->GetKnotCount(); ++i) {
      SCOPED_TRACE(i);
      const GradientKnot k = g->GetKnot(i);
      // A gradient colour stays within 1 and the excess goes into the brightness. A table colour
      // of (4, 2, 1), for example, can be held as (1, 0.5, 0.25) with brightness 4. The small
      // margin allows for rounding.
      EXPECT_LE(std::max({std::fabs(k.col.x), std::fabs(k.col.y), std::fabs(k.col.z)}), 1.0 + 1e-6);
      brighter = brighter || k.brightness > 1.0;
      if (!c.exceeds_one) {
        // Dim colours need no scaling, so the brightness must be exactly 1 and not merely close to
        // it.
        EXPECT_EQ(k.brightness, 1.0);
      }
      EXPECT_EQ(k.bias, 0.5);
      EXPECT_EQ(k.interpolation, 2);
      // Colour times brightness is the table's colour at the knot.
      const vlx::Vec3f& want = table.samples[size_t(std::lround(k.pos * 255.0))];
      // The tolerance is absolute up to 1 and grows with brighter values: 1e-5 for a sample of
      // 0.3, but 2e-4 for one of 20, where float rounding is coarser.
      EXPECT_NEAR(k.col.x * k.brightness, want[0], 1e-5 * std::max(1.0f, want[0]));
      EXPECT_NEAR(k.col.y * k.brightness, want[1], 1e-5 * std::max(1.0f, want[1]));
      EXPECT_NEAR(k.col.z * k.brightness, want[2], 1e-5 * std::max(1.0f, want[2]));
    }
    EXPECT_EQ(brighter, c.exceeds_one);
    // The end knots must sit exactly at 0 and 1, so that the gradient covers the table's whole
    // range.
    EXPECT_EQ(g->GetKnot(0).pos, 0.0);
    EXPECT_EQ(g->GetKnot(g->GetKnotCount() - 1).pos, 1.0);
  }
}

TEST_F(MessagesTest, TheValueRangeButtonTakesTheDisplayedChannelsRangeFromTheFrameAtTheCurrentTime) {
  BaseObject* op = add_container();
  bind_cache(op);
  const vlx::VectorT<int, 3> n{{4, 3, 2}};
  // Frame 2 holds density in [-2, 3.5] and temperature in [10, 16]; its
  // velocity components are all positive. Frame 0 holds other values.
  std::vector<ChannelSpec> channels = test_support::uniform_velocity(n, 0.5f, 2.0f, 1.0f);
  // The indices run to 3, 2 and 1. The lowest density is at i=0, j=2, k=1: -1 - 1 = -2. The
  // highest is at i=3 with j*k=0: -1 + 4.5 = 3.5.
  channels.push_back({"density", n, [](int i, int j, int k) { return -1.0f + 1.5f * float(i) - 0.5f * float(j * k); }});
  // The highest temperature is at i=3, j=2: 10 + 3 + 2 = 15, which is the upper bound expected
  // below.
  channels.push_back({"temperature", n, [](int i, int j, int) { return 10.0f + float(i + j); }});
  write_frame(op, 2, {{-2, 0, 1}}, 0.1, channels);
  // A decoy at another time, written last. Reading frame 0, or whichever frame was written most
  // recently, would give a density range of 100 to 100.
  write_frame(op, 0, {{0, 0, 0}}, 0.1, {{"density", n, constant(100.0f)}});
  // At 25 frames per second, 2/25 of a second is frame 2.
  doc->SetTime(BaseTime(2.0, 25.0));
  struct Case {
    Int32 display;
    float low, high;
  };
  // 1404 is a single velocity component, 0.5 throughout, so both ends are equal. Choices that find
  // no channel in the frame, such as fuel (1099), give 0 to 0.
  for (const Case& c : {Case{1097, -2.0f, 3.5f}, Case{1098, 10.0f, 15.0f}, Case{1096, 0.0f, 2.0f},
                        Case{1404, 0.5f, 0.5f}, Case{1099, 0.0f, 0.0f}, Case{1314, 0.0f, 0.0f},
                        Case{1185, 0.0f, 0.0f}}) {
    SCOPED_TRACE(c.display);
    data(op).SetInt32(kFcDisplayChannel, c.display);
    // Both ends are reset for each choice to values no channel can produce, so a press that wrote
    // nothing would show even where 0 to 0 is expected.
    data(op).SetFloat(kFcValueRangeLow, -99.0);
    data(op).SetFloat(kFcValueRangeHigh, 99.0);
    press(op, kFcRangeFromFrameButton);
    EXPECT_EQ(data(op).GetFloat(kFcValueRangeLow), c.low);
    EXPECT_EQ(data(op).GetFloat(kFcValueRangeHigh), c.high);
  }
}

// --- Parameters that follow an edit ---------------------------------------------

TEST_F(MessagesTest, RatesAndHalfLivesFollowEachOther) {
  struct Case {
    const char* what;
    Int32 fps;
    double rate;      // set (rate edited) or expected (half-life edited)
    double half_life; // expected (rate edited) or set (half-life edited)
    bool edit_rate;
  };
  // A half-life in seconds is ln 2 / -ln(1 - rate) / fps. Rate 0.5 loses half in one frame, which
  // is 0.04 s at 25 fps, and rate 0.25 takes about 2.41 frames, or 0.1 s at 24 fps. Backwards,
  // 2/30 s at 30 fps is two frames, so the rate is 1 - 2^-0.5, about 0.293.
  const Case cases[] = {
      {"rate 0.5 at 25 fps", 25, 0.5, 0.04, true},
      {"rate 0: no half-life", 25, 0.0, 0.0, true},
      {"a negative rate: no half-life", 25, -0.2, 0.0, true},
      {"half-life 0: all is lost at once", 25, 1.0, 0.0, false},
      {"half-life of two frames at 30 fps", 30, 1.0 - std::pow(2.0, -0.5), 2.0 / 30.0, false},
      {"rate 0.25 at 24 fps", 24, 0.25, std::log(2.0) / -std::log(0.75) / 24.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the edit, because a rate counts per frame and a half-life in seconds, so the
    // conversion reads the document's frame rate.
    doc->SetFps(c.fps);
    BaseObject* op = add_container();
    for (auto [rate, life] : {std::pair<Int32, Int32>{kFcDensityLoss, kFcDensityHalfLife},
                              {kFcTemperatureLoss, kFcTemperatureHalfLife},
                              {kFcBurnLoss, kFcBurnHalfLife}}) {
      SCOPED_TRACE(rate);
      if (c.edit_rate) {
        data(op).SetFloat(rate, c.rate);
        changed(op, rate);
        EXPECT_NEAR(seconds(data(op).GetTime(life)), c.half_life, 1e-6);
        // A half-life is stored in millionths of a second, so 0.04 s becomes 40000 over 1000000.
        // No half-life is stored as zero over 1, which keeps the time valid to divide.
        EXPECT_EQ(data(op).GetTime(life).GetDenominator(), c.half_life > 0.0 ? 1000000.0 : 1.0);
      } else {
        data(op).SetTime(life, BaseTime(c.half_life * 1000000.0, 1000000.0));
        changed(op, life);
        EXPECT_NEAR(data(op).GetFloat(rate), c.rate, 1e-7);
        // The rate comes back unchanged from a float, so it was rounded to single precision before
        // it was stored in the double parameter.
        EXPECT_EQ(data(op).GetFloat(rate), double(float(data(op).GetFloat(rate))));
      }
    }
  }
}

TEST_F(MessagesTest, AWholeLossOrMoreStoresAFiniteHalfLife) {
  BaseObject* op = add_container();
  // The logarithm of 1 - rate has no finite value at 1 and none at all above it, so both rates are
  // first brought down to the nearest float below 1. With 2^-24 left per frame, halving takes 1/24
  // of a frame.
  for (double rate : {1.0, 1.5}) {
    SCOPED_TRACE(rate);
    data(op).SetFloat(kFcDensityLoss, rate);
    changed(op, kFcDensityLoss);
    const double h = seconds(data(op).GetTime(kFcDensityHalfLife));
    EXPECT_TRUE(std::isfinite(h));
    EXPECT_GT(h, 0.0);
    // The nearest float below 1 loses all but 2^-24 per frame.
    EXPECT_NEAR(h, 0.04 / 24.0, 1e-6);
  }
  // A half-life with no denominator means no half-life.
  data(op).SetTime(kFcDensityHalfLife, BaseTime(5.0, 0.0));
  changed(op, kFcDensityHalfLife);
  EXPECT_EQ(data(op).GetFloat(kFcDensityLoss), 1.0);
}

TEST_F(MessagesTest, TheTimeRangeModeTurnsCustomWhenItsRangeLeavesTheDocuments) {
  // The document's range is 0 to 4 s and the preview range 1 to 3 s. They differ at both ends, so
  // comparing with the wrong one would change a result.
  doc->SetMinTime(BaseTime(0.0, 1.0));
  doc->SetMaxTime(BaseTime(4.0, 1.0));
  doc->SetLoopMinTime(BaseTime(1.0, 1.0));
  doc->SetLoopMaxTime(BaseTime(3.0, 1.0));
  struct Case {
    const char* what;
    Int32 mode;
    double start, end;
    Int32 edited;
    Int32 after;
  };
  // Mode 1251 is compared with the preview range and 1252 with the document's. Moving one end is
  // enough to turn either into 1253, while 1253 and an unknown mode are not touched.
  const Case cases[] = {
      {"preview range kept", 1251, 1.0, 3.0, kFcCustomRangeStart, 1251},
      {"preview range, start moved", 1251, 0.5, 3.0, kFcCustomRangeStart, 1253},
      {"preview range, end moved", 1251, 1.0, 2.0, kFcCustomRangeEnd, 1253},
      {"document range kept", 1252, 0.0, 4.0, kFcCustomRangeEnd, 1252},
      {"document range, end moved", 1252, 0.0, 3.0, kFcCustomRangeEnd, 1253},
      {"custom range stays custom", 1253, 1.0, 3.0, kFcCustomRangeStart, 1253},
      {"another mode is left alone", 1999, 0.5, 0.5, kFcCustomRangeStart, 1999},
  };
  // One container serves all cases, since each writes the mode and both ends before it announces
  // its edit.
  BaseObject* op = add_container();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    data(op).SetInt32(kFcTimeRange, c.mode);
    // An equal time of another denominator is the same time.
    data(op).SetTime(kFcCustomRangeStart, BaseTime(c.start * 30.0, 30.0));
    data(op).SetTime(kFcCustomRangeEnd, BaseTime(c.end, 1.0));
    changed(op, c.edited);
    EXPECT_EQ(data(op).GetInt32(kFcTimeRange), c.after);
  }
}

TEST_F(MessagesTest, AChoiceParameterGivesItsCurveTheChosenChannel) {
  BaseObject* op = add_container();
  struct Row {
    Int32 choice, curve;
  };
  const Row rows[] = {{kFcTurbulenceMaskChannel, kFcTurbulenceMaskCurve},
                      {kFcVorticityMaskChannel, kFcVorticityMaskCurve},
                      {kFcFuelCurveChannel, kFcFuelCurve},
                      {kFcSmokeChannel, kFcSmokeCurve},
                      {kFcSmokeSecondChannel, kFcSmokeSecondCurve},
                      {kFcFireChannel, kFcFireCurve},
                      {kFcFireSecondChannel, kFcFireSecondCurve}};
  // The label's text has to be in place before the loop, because the smoke curve takes it when its
  // choice is edited.
  host_stub::set_resource_string(10073, "Smoke density");
  // Reads through the curve without a null check, so it relies on a new container having a value
  // for each curve in the table.
  auto channel_of = [&](Int32 curve) {
    return static_cast<const BiasedSplineData*>(data(op).GetCustomDataType(curve, kBiasedSplineTypeId))->channel;
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.choice);
    // The next row's curve must not change, which would expose a choice wired to the wrong curve.
    // After the last row this wraps to the first, already edited one, so its channel is read just
    // before the edit.
    const Row& untouched = rows[(i + 1) % std::size(rows)];
    const std::string untouched_channel = channel_of(untouched.curve);
    const int knots =
        static_cast<const BiasedSplineData*>(data(op).GetCustomDataType(r.curve, kBiasedSplineTypeId))->curve.knot_count();
    data(op).SetInt32(r.choice, 1100);
    changed(op, r.choice);
    // Fetched again after the edit, because the handler may have put a new value in the parameter.
    // The channel changes, but the knots and the owning object must stay the same.
    const auto* after = static_cast<const BiasedSplineData*>(data(op).GetCustomDataType(r.curve, kBiasedSplineTypeId));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->channel, "burn");
    EXPECT_EQ(after->curve.knot_count(), knots);
    EXPECT_EQ(after->owner(), op);
    EXPECT_EQ(channel_of(untouched.curve), untouched_channel);
  }
  const auto* smoke =
      static_cast<const BiasedSplineData*>(data(op).GetCustomDataType(kFcSmokeCurve, kBiasedSplineTypeId));
  EXPECT_EQ(smoke->label, "Smoke density");
}

TEST_F(MessagesTest, TheCacheFolderTextTheLockAndTheCacheListStayInStep) {
  BaseObject* op = add_container();
  const fs::path folder = temp() / "runs" / "first";
  // The folder has to exist, since the lock file is later created inside it.
  fs::create_directories(folder);
  // The folder typed as text becomes the cache-list value.
  data(op).SetString(kFcCachePathText, String::FromUtf8(folder.string()));
  changed(op, kFcCachePathText);
  const auto* value = static_cast<const CacheList*>(data(op).GetCustomDataType(kFcCacheList, kCacheListTypeId));
  ASSERT_NE(value, nullptr);
  // The typed path is split at its last part: the parent folder becomes the base path and the
  // final name the cache's name.
  EXPECT_EQ(value->basePath, (temp() / "runs").string());
  EXPECT_EQ(value->cacheName, "first");

  // The lock switch makes and removes the lock file.
  data(op).SetBool(kFcCacheLocked, true);
  changed(op, kFcCacheLocked);
  EXPECT_TRUE(fs::exists(folder / "CacheLock.lck"));
  data(op).SetBool(kFcCacheLocked, false);
  changed(op, kFcCacheLocked);
  EXPECT_FALSE(fs::exists(folder / "CacheLock.lck"));

  // A new cache-list value refreshes the text and the lock state.
  const fs::path other = temp() / "runs" / "second";
  fs::create_directories(other);
  // The lock file is put in place before the switch to this folder. The lock parameter was turned
  // off above, so the true expected below has to come from the disk.
  std::ofstream(other / "CacheLock.lck").put('x');
  fc(op)->set_cache_dir((temp() / "runs").string(), "second");
  changed(op, kFcCacheList);
  EXPECT_EQ(data(op).GetString(kFcCachePathText).GetUtf8(), other.string());
  EXPECT_TRUE(data(op).GetBool(kFcCacheLocked));
}

TEST_F(MessagesTest, WithoutACacheListValueTheCacheStateOnlyClearsTheLock) {
  BaseObject* op = add_container();
  data(op).RemoveData(kFcCacheList);
  data(op).SetString(kFcCachePathText, String("kept"));
  data(op).SetBool(kFcCacheLocked, true);
  // With no cache-list value to update, the edited text is neither taken over nor cleared, and no
  // new value is made for it.
  changed(op, kFcCachePathText);
  fc(op)->update_cache_state();
  EXPECT_EQ(data(op).GetString(kFcCachePathText).GetUtf8(), "kept");
  // The fallback of true tells a stored false from a missing parameter: the lock must be written
  // as off, not removed.
  EXPECT_FALSE(data(op).GetBool(kFcCacheLocked, true));
  EXPECT_EQ(data(op).GetDataPointer(kFcCacheList), nullptr);
}

TEST_F(MessagesTest, SizeAndChannelEditsRefreshTheStatusText) {
  BaseObject* op = add_container();
  const std::string before = data(op).GetString(kFcStatusText).GetUtf8();
  data(op).SetVector(kFcSize, Vector(800, 400, 400));
  changed(op, kFcSize);
  // std::stoi stops at the first character that is not a digit, so it yields the voxel count along
  // x from a text that begins with it.
  const std::string wider = data(op).GetString(kFcStatusText).GetUtf8();
  // About twice as many voxels along x (200 more), the same along y and z.
  EXPECT_NEAR(std::stoi(wider) - std::stoi(before), 200, 2);
  // Takes the part from the first x up to the comma, which holds the other two counts.
  auto yz = [](const std::string& t) { return t.substr(t.find('x'), t.find(',') - t.find('x')); };
  EXPECT_EQ(yz(wider), yz(before));
  // An edit that the text does not depend on leaves it.
  data(op).SetVector(kFcSize, Vector(400, 400, 400));
  changed(op, kFcValueRangeLow);
  EXPECT_EQ(data(op).GetString(kFcStatusText).GetUtf8(), wider);
  changed(op, kFcUncachedAdvection);
  EXPECT_EQ(data(op).GetString(kFcStatusText).GetUtf8(), before);
}

TEST_F(MessagesTest, DisplayEditsReachThePreviewHandOver) {
  BaseObject* op = add_container();
  data(op).SetInt32(kFcDisplayChannel, 1404);
  data(op).SetInt32(kFcDisplayMode, 1336);
  // Set without the host's note: the hand-over still holds the old values.
  {
    const PreviewDisplay shown = fc(op)->preview().display();
    EXPECT_EQ(shown.channel, "temperature");
    EXPECT_EQ(shown.mode, 1345);
    EXPECT_EQ(shown.fps, 25);
  }
  // Just the channel is announced, yet the mode written beside it arrives as well: one display
  // edit hands over the whole set of display values.
  changed(op, kFcDisplayChannel);
  const PreviewDisplay shown = fc(op)->preview().display();
  EXPECT_EQ(shown.channel, "velocity.u");
  EXPECT_EQ(shown.mode, 1336);
}

// --- Load, save, copy -------------------------------------------------------------

TEST_F(MessagesTest, LoadingRefreshesTheDependentParameters) {
  BaseObject* op = add_container();
  doc->SetFps(50);
  BaseContainer& bc = data(op);
  // On loading, the rate wins over the stored half-life: 0.5 per frame at 50 fps is one frame,
  // 0.02 s, and replaces the stale 9 s.
  bc.SetFloat(kFcDensityLoss, 0.5);
  bc.SetTime(kFcDensityHalfLife, BaseTime(9.0, 1.0));  // stale
  bc.SetInt32(kFcSmokeChannel, 1099);
  // On loading, the text is rebuilt from the cache-list value, which names no folder here. The
  // stale text therefore becomes empty instead of being read as a path.
  bc.SetString(kFcCachePathText, String("stale"));
  bc.SetString(kFcStatusText, String("stale"));
  loaded(op);
  EXPECT_NEAR(seconds(bc.GetTime(kFcDensityHalfLife)), 0.02, 1e-9);
  EXPECT_EQ(static_cast<const BiasedSplineData*>(bc.GetCustomDataType(kFcSmokeCurve, kBiasedSplineTypeId))->channel,
            "fuel");
  EXPECT_EQ(bc.GetString(kFcCachePathText).GetUtf8(), "");
  EXPECT_NE(bc.GetString(kFcStatusText).GetUtf8(), "stale");
  EXPECT_EQ(bc.GetInt32(kFcSceneVersion), 39);
  EXPECT_EQ(fc(op)->preview().display().fps, 50);
}

TEST_F(MessagesTest, SavingStampsTheVersionAndWarnsUnlessItIsTheAutosave) {
  host_stub::set_resource_string(10146, "Scene saved");
  // The doubled backslash makes this a backslash followed by the letter n, two characters. The
  // message box must show a real line break in their place.
  host_stub::set_resource_string(10147, "First line\\nSecond line");
  BaseObject* op = add_container();
  struct Case {
    const char* file;
    bool box;
  };
  // A name that merely begins with the autosave's, such as Autosave.c4d.bak, still gets the box.
  for (const Case& c : {Case{"/caches/Cache 001/Autosave.c4d", false}, Case{"/scenes/fire.c4d", true},
                        Case{"/scenes/Autosave.c4d.bak", true}}) {
    SCOPED_TRACE(c.file);
    // An old version is written for each file, so the stamp is checked for the autosave too, where
    // no box appears.
    data(op).SetInt32(kFcSceneVersion, 12);
    const size_t boxes = host_stub::message_boxes().size();
    document_event(op, MSG_DOCUMENTINFO_TYPE_SAVE_AFTER, c.file);
    EXPECT_EQ(data(op).GetInt32(kFcSceneVersion), 39);
    ASSERT_EQ(host_stub::message_boxes().size(), boxes + (c.box ? 1 : 0));
    if (c.box) {
      const std::string& text = host_stub::message_boxes().back().text;
      EXPECT_NE(text.find("First line\nSecond line"), std::string::npos) << text;
      EXPECT_NE(text.find("Scene saved"), std::string::npos) << text;
    }
  }
}

TEST_F(MessagesTest, CopyingCarriesTheCloneStampToAContainerOnly) {
  BaseObject* op = add_container();
  BaseObject* other = add_container();
  fc(op)->set_clone_stamp(77);
  EXPECT_TRUE(fc(op)->CopyTo(fc(other), op, other, COPYFLAGS::NONE, nullptr));
  EXPECT_EQ(fc(other)->clone_stamp(), 77u);

  BaseObject* null_object = add(Onull);
  // A new stamp makes a refused copy visible: had anything been copied, the target would hold 78
  // instead of 77.
  fc(op)->set_clone_stamp(78);
  LogMark mark;
  // The target's data is still a fluid container and just the node is of another type, so it is
  // the node that decides whether the copy is refused.
  EXPECT_FALSE(fc(op)->CopyTo(fc(other), op, null_object, COPYFLAGS::NONE, nullptr));
  EXPECT_TRUE(mark.contains("CopyTo with unexpected node type"));
  EXPECT_EQ(fc(other)->clone_stamp(), 77u);
}

}  // namespace
