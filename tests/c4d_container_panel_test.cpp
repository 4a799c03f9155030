// The fluid container's parameter panel through the host stand-in: what it
// hides for the chosen modes, what it enables, the information about the
// frame at the current time, the time range that follows the document, and
// the empty panel of a proxy.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Core/util/thread_id.h"
#include "Core/util/string_util.h"
#include "support/container_fixture.h"
#include "support/container_values.h"

namespace {

using containertest::ChannelSpec;
using containertest::constant;
using namespace containertest::values;

// The parameters that the container's description resource lists here:
// every one the panel's rules touch, but 1352.
const std::vector<Int32> kListed = {1265, 1127, 1234, 1300, 1301, 1302, 1299, 1403, 1293, 1037, 1042, 1351,
                                    1089, 1237, 1139, 1140, 1141, 1090, 1335, 1353, 1087, 1088, 1346, 1347,
                                    1040, 1306, 1375, 1202, 1324, 1203, 1219};

// Each test writes parameters into a container and then calls the callbacks the host would use:
// the description decides what is hidden, the enabling what is greyed out, and a parameter read
// refreshes the stored information and time range. The helpers take the object and go through
// fc(op), so the answers come from its own parameters. A description is defined for the object on
// every setup; a test that resets the host loses it.
struct PanelTest : containertest::ContainerFixture {
  void SetUp() override {
    ContainerFixture::SetUp();
    host_stub::define_description("Ovolume", kListed);
  }
  // The ids the description hides after the container adjusted it.
  static std::set<Int32> hidden(BaseObject* op, Description& d) {
    DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
    // The call returns false whether or not it succeeds, so only the LOADED flag tells the two
    // apart.
    EXPECT_FALSE(fc(op)->GetDDescription(op, &d, flags));
    EXPECT_TRUE(flags & DESCFLAGS_DESC::LOADED);
    std::set<Int32> out;
    // Only listed ids are asked, because GetParameterI() gives null for a parameter the
    // description does not have.
    for (Int32 id : kListed)
      if (d.GetParameterI(DescID(id))->GetBool(DESC_HIDE)) out.insert(id);
    return out;
  }
  static bool enabled(BaseObject* op, Int32 id) {
    // The value passed in is empty, so a rule can go only by what is stored in the object.
    return fc(op)->GetDEnabling(op, DescID(id), GeData(), DESCFLAGS_ENABLE::NONE, nullptr);
  }
  // The value itself is dropped. What counts is the side effect: the read makes the container
  // write fresh values into its own parameters, where the tests look for them.
  static void read(BaseObject* op, Int32 id) {
    GeData value;
    DESCFLAGS_GET flags = DESCFLAGS_GET::NONE;
    EXPECT_TRUE(fc(op)->GetDParameter(op, DescID(id), value, flags));
  }
};

// The parameters of the black-body fire colours, hidden as one block when the gradient is chosen.
const std::set<Int32> kBlackBody = {1265, 1127, 1234, 1300, 1301, 1302, 1299, 1403, 1293};

TEST_F(PanelTest, ModesHideTheParametersOfTheirOtherChoices) {
  struct Case {
    const char* what;
    std::vector<Param> arrange;
    std::set<Int32> hidden;
  };
  auto with = [](std::set<Int32> a, const std::set<Int32>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  // Each hidden set adds up the effects of three choices. In the second case 1180 hides the
  // gradient's 1037 and 1042, the slice display 1338 hides 1346 and 1347, and the linear burn 1373
  // hides 1040 and 1306. 1351 is hidden in all four cases. Where 1178 or 1372 is removed, the
  // result is that of 1180 or 1374.
  const Case cases[] = {
      {"gradient fire colours, view-aligned display, exponential burn",
       {whole(1178, 1179), whole(1335, 1345), whole(1372, 1374)},
       with(kBlackBody, {1351, 1087, 1088, 1375})},
      {"black-body colours, slice display, linear burn",
       {whole(1178, 1180), whole(1335, 1338), whole(1372, 1373)},
       {1037, 1042, 1351, 1346, 1347, 1040, 1306}},
      {"no fire colour mode stored: the black-body colours",
       {removed(1178), whole(1335, 1345), removed(1372)},
       {1037, 1042, 1351, 1087, 1088, 1375}},
      {"no volume display",
       {whole(1178, 1180), whole(1335, 1336), whole(1372, 1374)},
       {1037, 1042, 1351, 1087, 1088, 1346, 1347, 1353, 1375}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sets the host and document up anew, so that the parameters of one case do not reach the
    // next.
    SetUp();
    BaseObject* op = add_container();
    write_params(data(op), c.arrange);
    Description d;
    ASSERT_TRUE(d.LoadDescription(kFluidContainerId));
    // What the resource hid before is shown again where the rules say never.
    d.GetParameterI(DescID(1089))->SetBool(DESC_HIDE, true);
    // The whole set is compared, so a parameter hidden without cause fails as well. 1089 is in
    // none of the sets and must have been shown again.
    EXPECT_EQ(hidden(op, d), c.hidden);
    for (Int32 id : {1037, 1202, 1324, 1203}) EXPECT_EQ(d.GetParameterI(DescID(id))->GetInt32(8), 1) << id;
    // No rule touches 1219, so its hide entry must not be written at all; a null pointer tells
    // that from an entry set to false.
    EXPECT_EQ(d.GetParameterI(DescID(1219))->GetDataPointer(DESC_HIDE), nullptr);
  }
}

TEST_F(PanelTest, WithoutItsDescriptionResourceThePanelFails) {
  // The reset drops the description along with the registration, so the name and the plugin are
  // registered again here, and the description deliberately is not.
  host_stub::reset();
  host_stub::set_resource_string(10000, "Fluid Container");
  ASSERT_TRUE(RegisterObjectPlugin(kFluidContainerId, String("Fluid Container"), 0, C4DFluidContainer::Alloc,
                                   String(""), nullptr, 0));
  BaseObject* op = BaseObject::Alloc(kFluidContainerId);
  GetActiveDocument()->InsertObject(op, nullptr);
  Description d;
  DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
  EXPECT_FALSE(fc(op)->GetDDescription(op, &d, flags));
  EXPECT_FALSE(flags & DESCFLAGS_DESC::LOADED);
}

TEST_F(PanelTest, SwitchesEnableTheirParameters) {
  struct Case {
    const char* what;
    std::vector<Param> arrange;
    // Only the ids listed are checked; a case says nothing about the others.
    std::vector<Int32> on, off;
  };
  // The switch values are tested as the container reads them. 1e-50 is above zero as a double but
  // becomes 0 as a float, so it counts as no turbulence. 1185 as a channel choice stands for no
  // channel. A removed entry falls back to a default: without 1178 the black-body colours apply,
  // and without 1237 the range is automatic.
  const Case cases[] = {
      {"no turbulence", {real(1146, 0.0)}, {}, {1147, 1356, 1261, 1321, 1322}},
      {"a turbulence too small for a float",
       {real(1146, 1e-50)},
       {},
       {1147, 1358, 1150}},
      {"turbulence without a mask channel",
       {real(1146, 2.0), whole(1321, 1185)},
       {1147, 1356, 1321},
       {1322}},
      {"no fire channel", {whole(1162, 1185)}, {}, {1037, 1042, 1178, 1265, 1293}},
      {"fire in gradient colours",
       {whole(1162, 1098), whole(1178, 1179)},
       {1037, 1042, 1178},
       {1265, 1127, 1293}},
      {"fire without a colour mode stored: the black-body colours",
       {whole(1162, 1098), removed(1178)},
       {1265, 1293},
       {1037}},
      {"channels switched off",
       {off(1107), off(1108), off(1109), off(1110)},
       {},
       {1294, 1013, 1295, 1015, 1296, 1063, 1369, 1297, 1040, 1375}},
      {"an adaptive container's thresholds follow their channels",
       {on(1123), on(1108), off(1107)},
       {1315, 1268},
       {1267}},
      {"information is read only", {}, {}, {1228, 1229, 1230, 1231, 1232, 1298, 1257}},
      {"an initial state only without skipping it",
       {off(1118)},
       {1119, 1120},
       {}},
      {"the value range only by hand, in the channel display",
       {whole(1335, 1345), whole(1416, 1417), off(1237)},
       {1140, 1141, 1139, 1237, 1089},
       {1420}},
      // The switch removed is read as set.
      {"the value range taken automatically",
       {whole(1335, 1345), whole(1416, 1417), removed(1237)},
       {1237},
       {1140, 1141, 1139}},
      {"no volume display", {whole(1335, 1336)}, {}, {1089, 1237, 1140}},
      {"a smoke curve needs both channels",
       {whole(1186, 1097), removed(1399)},
       {1201, 1202},
       {1401, 1400}},
      {"smoke without shadows",
       {whole(1186, 1097), whole(1280, 1355), on(1383)},
       {1202},
       {1020, 1367, 1383, 1384}},
      {"no smoke channel stored: density",
       {removed(1186), whole(1280, 1281), on(1383)},
       {1202, 1020, 1367, 1384},
       {}},
      {"a parameter without a rule", {}, {1219, 1033, 4242}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    BaseObject* op = add_container();
    write_params(data(op), c.arrange);
    for (Int32 id : c.on) EXPECT_TRUE(enabled(op, id)) << id;
    for (Int32 id : c.off) EXPECT_FALSE(enabled(op, id)) << id;
  }
}

TEST_F(PanelTest, AProxyShowsAnEmptyPanelWithEveryParameterDisabledAndNoHandles) {
  // The container writes its channel choice on the host's main thread: this
  // one.
  vlx::init_main_thread();
  BaseObject* op = add_container();
  // Set before the object becomes a proxy, so the check further down can tell whether turning into
  // one overwrote the user's choice.
  data(op).SetInt32(1186, 1099);  // the user's channel choice: fuel
  // The second text alone makes no proxy.
  fc(op)->set_proxy_secondary("volume 7");
  EXPECT_FALSE(fc(op)->serves_as_proxy());
  EXPECT_TRUE(enabled(op, 1219));
  // The count of an ordinary container, to compare with the 0 of a proxy below.
  EXPECT_EQ(fc(op)->GetHandleCount(op), 3);

  fc(op)->set_proxy_primary("other product");
  EXPECT_TRUE(fc(op)->serves_as_proxy());
  EXPECT_STREQ(fc(op)->get_proxy_primary(), "other product");
  EXPECT_STREQ(fc(op)->get_proxy_secondary(), "volume 7");
  // The first text is kept as an ordinary string parameter of the object, which is why writing
  // that parameter directly also makes a proxy.
  EXPECT_EQ(data(op).GetString(1054713).GetUtf8(), "other product");
  Description d;
  DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
  EXPECT_FALSE(fc(op)->GetDDescription(op, &d, flags));
  EXPECT_TRUE(flags & DESCFLAGS_DESC::LOADED);
  // The panel counts as loaded although no resource was read: an empty panel is the intended
  // result here, unlike the failure without a description.
  EXPECT_EQ(d.resource(), "");
  EXPECT_EQ(d.GetParameterI(DescID(1089)), nullptr);
  // 1219 was enabled a moment ago and 4242 has no rule, so being a proxy must override even the
  // default of enabled.
  for (Int32 id : {1219, 1294, 4242}) EXPECT_FALSE(enabled(op, id)) << id;
  EXPECT_EQ(fc(op)->GetHandleCount(op), 0);
  maxon::String help;
  fc(op)->GetBubbleHelp(op, help);
  EXPECT_EQ(help.GetUtf8(), "Allows old 3rd party renderers to render Pyrexa volumes");
  // No sibling library makes an adapter here, so nothing reports the
  // temperature channel and the user's choice stays.
  EXPECT_EQ(data(op).GetInt32(1186), 1099);

  // Emptied, the container is itself again; a text written into the
  // parameters directly counts too.
  fc(op)->set_proxy_primary(nullptr);
  EXPECT_FALSE(fc(op)->serves_as_proxy());
  // An emptied text reads back as null, not as an empty string.
  EXPECT_EQ(fc(op)->get_proxy_primary(), nullptr);
  data(op).SetString(1054713, String("again"));
  EXPECT_TRUE(fc(op)->serves_as_proxy());
}

TEST_F(PanelTest, InformationDescribesTheCachedFrameAtTheCurrentTime) {
  BaseObject* op = add_container();
  bind_cache(op);
  // 20 * 40 * 20 is 16,000 cells, shown as 16.00KV, and the offset given to write_frame() appears
  // as the position.
  const vlx::VectorT<int, 3> n{{20, 40, 20}};
  std::vector<ChannelSpec> channels = containertest::uniform_velocity(n, 0.0f, 0.0f, 0.0f);
  channels.push_back({"density", n, constant(1.0f)});
  channels.push_back({"burn", n, constant(1.0f)});
  write_frame(op, 3, {{-10, 0, -10}}, 0.05, channels);
  // Frame 3 at 25 frames a second is 0.12 s, the time expected in 1226.
  doc->SetTime(BaseTime(3.0, 25.0));
  // One read of 1225 fills the other texts and the switches too, so nothing else is read before
  // the checks.
  read(op, 1225);
  const BaseContainer& bc = data(op);
  EXPECT_EQ(bc.GetString(1225).GetUtf8(), "20x40x20 (16.00KV) at (-10,0,-10)");
  EXPECT_EQ(bc.GetString(1226).GetUtf8(), vlx::format_duration(0x3e, 0.12));
  EXPECT_EQ(bc.GetString(1227).GetUtf8(), "3");
  // With velocity, density and burn in the frame, 1228, 1229 and 1232 are on, while 1230 and 1231
  // stay off.
  EXPECT_TRUE(bc.GetBool(1228));
  EXPECT_TRUE(bc.GetBool(1229));
  EXPECT_FALSE(bc.GetBool(1230));
  EXPECT_FALSE(bc.GetBool(1231));
  EXPECT_TRUE(bc.GetBool(1232));

  // No frame cached at the time: the texts go, the switches stay.
  doc->SetTime(BaseTime(4.0, 25.0));
  read(op, 1225);
  // The default "x" would show if the entry had been removed, so this checks that an empty text is
  // stored.
  for (Int32 id : {1225, 1226, 1227}) EXPECT_EQ(bc.GetString(id, String("x")).GetUtf8(), "") << id;
  EXPECT_TRUE(bc.GetBool(1228));
  EXPECT_TRUE(bc.GetBool(1232));

  // Another parameter's read leaves them.
  doc->SetTime(BaseTime(3.0, 25.0));
  // The time is back at the cached frame, yet reading 1227 refreshes nothing: 1225 stays empty
  // until it is read itself.
  read(op, 1227);
  EXPECT_EQ(bc.GetString(1225).GetUtf8(), "");
}

TEST_F(PanelTest, TheTimeRangeFollowsTheDocumentWhileItsModeSaysSo) {
  // The document's full range (0 to 6) and its loop range (1 to 2) differ at both ends, so each
  // mode can be told by its result.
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
    // Mode 1251 takes the loop range and 1252 the full one, while 1253 keeps the object's own 4 to
    // 5. Those values are written again for each case because the modes before overwrite them.
    data(op).SetInt32(1250, c.mode);
    data(op).SetTime(1117, BaseTime(4.0, 1.0));
    data(op).SetTime(1217, BaseTime(5.0, 1.0));
    // Reading either end must refresh both: the case 1252 reads only the end 1217, and its start
    // still changes from 4 to 0.
    read(op, c.mode == 1252 ? 1217 : 1117);
    EXPECT_EQ(data(op).GetTime(1117).Get(), c.start);
    EXPECT_EQ(data(op).GetTime(1217).Get(), c.end);
  }
}

}  // namespace
