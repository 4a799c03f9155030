// The emitter tag through the host stand-in: its defaults, the upgrade of
// tags saved by older versions, the walk over a document's tags, the
// enabling of its parameters, its messages and its registration.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/scene_walk.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/tag/volume_tag.h"
#include "support/container_values.h"
#include "support/scene_support.h"

namespace {

using namespace test_support;
using namespace test_support::values;

class TagTest : public SceneTest {
 protected:
  static Bool send(BaseTag* t, Int32 id, void* data) { return t->Message(id, data); }
  static void load(BaseTag* t) {
    DocumentInfoData info;
    info.type = MSG_DOCUMENTINFO_TYPE_LOAD;
    EXPECT_TRUE(send(t, MSG_DOCUMENTINFO, &info));
  }
};

// Reads pass a fallback that differs from the expected value, such as -1 or (1, 1, 1), so an entry
// that was never written fails instead of passing as a default. The type is checked as well, since
// a number stored under another type could still convert to the right value.
TEST_F(TagTest, ANewTagHoldsEveryDefault) {
  const BaseContainer& bc = *tag(add(Onull, "N"))->GetDataInstance();
  const std::pair<Int32, double> reals[] = {
      {kVolumeTagDensity, 0.0},   {kVolumeTagTemperature, 0.0},      {kVolumeTagFuel, 0.0},
      {kVolumeTagBurn, 0.0},      {kVolumeTagDivergence, 0.0},       {kVolumeTagSurfaceSpeed, 0.0},
      {kVolumeTagThickness, 2.0}, {kVolumeTagVelocityTransfer, 0.0}, {kVolumeTagAttributeVariation, 0.0}};
  for (auto [id, v] : reals) {
    EXPECT_EQ(bc.GetType(id), DA_REAL) << id;
    EXPECT_EQ(bc.GetFloat(id, -1.0), v) << id;
  }
  // Switches belong in this table too: the container stores a Bool as a `DA_LONG` of 0 or 1.
  const std::pair<Int32, Int32> ints[] = {
      {kVolumeTagVersion, 7},           {kVolumeTagDensityMode, 1043}, {kVolumeTagTemperatureMode, 1043},
      {kVolumeTagFuelMode, 1043},       {kVolumeTagBurnMode, 1043},    {kVolumeTagAttribute, 1052},
      {kVolumeTagTextureChannel, 1060}, {kVolumeTagEnabled, 1},        {kVolumeTagSolid, 0},
      {kVolumeTagFillInside, 0},        {kVolumeTagUseVertexMap, 0}};
  for (auto [id, v] : ints) {
    EXPECT_EQ(bc.GetType(id), DA_LONG) << id;
    EXPECT_EQ(bc.GetInt32(id, -1), v) << id;
  }
  EXPECT_EQ(bc.GetType(kVolumeTagVelocity), DA_VECTOR);
  EXPECT_EQ(bc.GetVector(kVolumeTagVelocity, Vector(1, 1, 1)), Vector());
  // An empty link and a missing entry both read as null, so the type is what proves that the entry
  // exists.
  EXPECT_EQ(bc.GetType(kVolumeTagTexture), DA_ALIASLINK);
  EXPECT_EQ(bc.GetLink(kVolumeTagTexture, nullptr), nullptr);
  const auto* list =
      static_cast<const InExcludeData*>(bc.GetCustomDataType(kVolumeTagSelections, CUSTOMDATATYPE_INEXCLUDE_LIST));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetObjectCount(), 0);
  const auto* curve =
      static_cast<const BiasedSplineData*>(bc.GetCustomDataType(kVolumeTagAttributeCurve, kBiasedSplineTypeId));
  ASSERT_NE(curve, nullptr);
  // Asserted, not expected, because the checks below index knots 0 and 1.
  ASSERT_EQ(curve->curve.knot_count(), 2);
  EXPECT_EQ(curve->curve.knots()[1].x, 1.0f);
  EXPECT_EQ(curve->curve.knots()[1].y, 1.0f);
  EXPECT_EQ(curve->curve.knots()[0].in_mode, 0);
  EXPECT_EQ(curve->channel, "");
  // The scene has one object with one tag, so this says that the curve's owner is the tag holding
  // it.
  EXPECT_EQ(curve->owner(), doc->GetFirstObject()->GetFirstTag());
  EXPECT_EQ(curve->view_scale, (BiasedSplineData::Pair{{1.0, 1.0}}));
  EXPECT_FALSE(curve->flag1 || curve->flag2);
}

TEST_F(TagTest, LoadingUpgradesOlderTagsStepByStep) {
  struct Case {
    const char* name;
    // With 0 the loop writes no version, but a new tag already holds 7, so such a case must also
    // remove the entry in its `before` list.
    Int32 version;  // 0: none stored
    bool container;
    double unit;  // the container's kFcLegacySceneScale
    // `before` is written ahead of the load and `after` compared once it is done. Parameters that
    // appear in neither are not looked at.
    std::vector<Param> before, after;
  };
  const Case cases[] = {
      {"version 1 at 25 fps: the density per frame", 1, false, 0.01, {real(kVolumeTagDensity, 5.0)},
       {real(kVolumeTagDensity, 0.2, 1e-7)}},
      {"version 1: the divergence is divided by the rate twice", 1, false, 0.01, {real(kVolumeTagDivergence, 50.0)},
       {real(kVolumeTagDivergence, 0.08, 1e-7)}},
      {"a tag without a version counts as version 1", 0, false, 0.01,
       {removed(kVolumeTagVersion), real(kVolumeTagTemperature, 50.0)}, {real(kVolumeTagTemperature, 2.0, 1e-7)}},
      {"version 3 without a container skips step 3 only", 3, false, 0.01,
       {real(kVolumeTagSurfaceSpeed, 2.0), vec(kVolumeTagVelocity, Vector(1, 2, 3)), real(kVolumeTagThickness, 0.5)},
       {real(kVolumeTagSurfaceSpeed, 200.0, 1e-5), vec(kVolumeTagVelocity, Vector(100, 200, 300)),
        real(kVolumeTagThickness, 0.5)}},
      {"version 3 with a container: thickness at least a voxel diagonal, speeds to its unit", 3, true, 0.02,
       {real(kVolumeTagSurfaceSpeed, 2.0), vec(kVolumeTagVelocity, Vector(4, 0, 0)), real(kVolumeTagThickness, 0.5)},
       {real(kVolumeTagThickness, 2.0 * std::sqrt(3.0), 1e-6), real(kVolumeTagSurfaceSpeed, 2.0 * 0.5 * 100.0, 1e-5),
        vec(kVolumeTagVelocity, Vector(200, 0, 0), 1e-5)}},
      // Step 5 still takes the speeds to centimetres.
      {"version 3 with a container of scale 0: the speeds keep their values", 3, true, 0.0,
       {real(kVolumeTagSurfaceSpeed, 2.0), vec(kVolumeTagVelocity, Vector(4, 0, 0))},
       {real(kVolumeTagSurfaceSpeed, 200.0, 1e-5), vec(kVolumeTagVelocity, Vector(400, 0, 0), 1e-5)}},
      {"version 7 is left as it is", 7, false, 0.01, {real(kVolumeTagDensity, 5.0)}, {real(kVolumeTagDensity, 5.0)}},
      {"a version above 7 is left as it is", 9, false, 0.01, {real(kVolumeTagDensity, 5.0)},
       {real(kVolumeTagDensity, 5.0), whole(kVolumeTagVersion, 9)}},
      {"a version of 0 or less is left as it is", -2, false, 0.01, {real(kVolumeTagDensity, 5.0)},
       {real(kVolumeTagDensity, 5.0), whole(kVolumeTagVersion, -2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The set-up runs again for each case, in addition to the run gtest makes before the test
    // body. The frame rate follows it because it belongs to the document the case uses.
    SetUp();
    doc->SetFps(25);
    if (c.container) {
      BaseObject* fc = add(kFluidContainerId, "container");
      // With voxels of 2 the diagonal is 2 * sqrt(3), about 3.46, so the stored thickness of 0.5
      // is raised to that. Without a container it stays 0.5.
      fc->GetDataInstance()->SetFloat(kFcVoxelSize, 2.0);
      fc->GetDataInstance()->SetFloat(kFcLegacySceneScale, c.unit);
    }
    BaseTag* t = tag(add(Onull, "N"));
    BaseContainer& bc = *t->GetDataInstance();
    // Must come before the load: left at the current version, the tag would not be upgraded at
    // all.
    if (c.version != 0) bc.SetInt32(kVolumeTagVersion, c.version);
    write_params(bc, c.before);
    load(t);
    expect_params(bc, c.after);
    // The range takes in 0, the case without a stored version. For 9 and -2 the `after` lists
    // check instead that the version was not touched.
    if (c.version >= 0 && c.version <= 6) {
      EXPECT_EQ(bc.GetInt32(kVolumeTagVersion), 7);
    }
  }
}

// At 25 fps the keys 5 and 10 become 0.2 and 0.4, the same division that a plain value gets.
TEST_F(TagTest, AnAnimatedAmountHasItsKeysScaledInstead) {
  doc->SetFps(25);
  BaseTag* t = tag(add(Onull, "N"));
  t->GetDataInstance()->SetInt32(kVolumeTagVersion, 1);
  t->GetDataInstance()->SetFloat(kVolumeTagDensity, 5.0);
  CTrack* track = CTrack::Alloc(t, DescID(kVolumeTagDensity));
  track->GetCurve()->AddKey(BaseTime(0.0))->SetValue(track->GetCurve(), 5.0);
  track->GetCurve()->AddKey(BaseTime(1.0))->SetValue(track->GetCurve(), 10.0);
  // The tag takes ownership of the track here, and the track has to be in place before the load
  // for the upgrade to find it.
  t->InsertTrackSorted(track);
  load(t);
  const CCurve* curve = t->FindCTrack(DescID(kVolumeTagDensity))->GetCurve();
  EXPECT_NEAR(curve->GetKey(0)->GetValue(), 0.2, 1e-12);
  EXPECT_NEAR(curve->GetKey(1)->GetValue(), 0.4, 1e-12);
  // The plain value stays unscaled: the track supplies the amount, so the upgrade changes the keys
  // or the value, not both.
  EXPECT_EQ(t->GetDataInstance()->GetFloat(kVolumeTagDensity), 5.0);
}

TEST_F(TagTest, SavingStampsTheCurrentVersion) {
  BaseTag* t = tag(add(Onull, "N"));
  t->GetDataInstance()->SetInt32(kVolumeTagVersion, 3);
  DocumentInfoData info;
  info.type = MSG_DOCUMENTINFO_TYPE_SAVE_AFTER;
  EXPECT_TRUE(send(t, MSG_DOCUMENTINFO, &info));
  EXPECT_EQ(t->GetDataInstance()->GetInt32(kVolumeTagVersion), 7);
  // A document message without data is still answered with true, so the handler has to check the
  // pointer before it reads the type.
  EXPECT_TRUE(send(t, MSG_DOCUMENTINFO, nullptr));
}

// A parent comes before its children, so Beta precedes Delta and Gamma, and Alpha's untagged child
// adds no entry. Gamma's tag is disabled yet still visited: the walk does not filter by that
// switch, which is left to the callback.
TEST_F(TagTest, TheWalkVisitsEachTaggedObjectOnceLastTopLevelObjectFirst) {
  BaseObject* alpha = add(Onull, "Alpha");
  BaseObject* beta = add(Onull, "Beta");
  BaseObject* gamma = add(Onull, "Gamma", beta);
  BaseObject* delta = add(Onull, "Delta", beta);
  add(Onull, "untagged", alpha);
  for (BaseObject* op : {alpha, beta, gamma, delta}) tag(op);
  // Taken while Delta has a single tag. After the second is added, the walk must still hand out
  // this one, and once.
  BaseTag* first = delta->GetFirstTag();
  tag(delta);
  gamma->GetFirstTag()->GetDataInstance()->SetBool(kVolumeTagEnabled, false);
  std::vector<std::string> order;
  for_each_volume_tag(doc, [&](BaseTag* t) {
    order.push_back(t->GetObject()->GetName().GetUtf8());
    if (t->GetObject() == delta) {
      EXPECT_EQ(t, first);
    }
  });
  EXPECT_EQ(order, (std::vector<std::string>{"Beta", "Delta", "Gamma", "Alpha"}));
  // The scene has tags, so the walk really calls the empty function and lets its exception through
  // to the caller.
  EXPECT_THROW(for_each_volume_tag(doc, std::function<void(BaseTag*)>()), std::bad_function_call);
}

TEST_F(TagTest, ParametersAreEnabledByTheSwitchesTheyDependOn) {
  struct Case {
    Int32 parameter;
    std::function<void(BaseContainer&)> arrange;
    bool enabled;
  };
  // These helpers return the function that arranges a case. The inner lambda copies `id`, because
  // it runs long after the helper's argument is gone.
  auto off = [](Int32 id) { return [id](BaseContainer& bc) { bc.SetBool(id, false); }; };
  auto on = [](Int32 id) { return [id](BaseContainer& bc) { bc.SetBool(id, true); }; };
  auto mode = [](Int32 v) { return [v](BaseContainer& bc) { bc.SetInt32(kVolumeTagAttribute, v); }; };
  // The enabling switch greys out other parameters but not itself, or it could not be turned on
  // again. The solid switch likewise stays available while it disables the fill and the velocity
  // transfer. The curve follows the attribute mode: disabled at 1052, the default, and enabled at
  // 1053.
  const Case cases[] = {
      {kVolumeTagDensity, off(kVolumeTagEnabled), false},
      {kVolumeTagSolid, off(kVolumeTagEnabled), false},
      {kVolumeTagEnabled, off(kVolumeTagEnabled), true},
      {kVolumeTagFillInside, on(kVolumeTagSolid), false},
      {kVolumeTagVelocityTransfer, on(kVolumeTagSolid), false},
      {kVolumeTagFillInside, off(kVolumeTagSolid), true},
      {kVolumeTagSolid, on(kVolumeTagSolid), true},
      {kVolumeTagSelections, on(kVolumeTagSolid), true},
      {kVolumeTagTextureChannel, off(kVolumeTagSolid), true},
      {kVolumeTagUseVertexMap, off(kVolumeTagSolid), true},
      {kVolumeTagAttribute, off(kVolumeTagSolid), true},
      {kVolumeTagAttributeCurve, mode(1052), false},
      {kVolumeTagAttributeCurve, mode(1053), true},
      {kVolumeTagDensity, off(kVolumeTagSolid), true},
  };
  BaseTag* t = tag(add(Onull, "N"));
  auto* data = t->GetNodeData<VolumeTag>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    // One tag serves all cases, so its data is emptied and initialised again; a switch left from
    // the case before would otherwise decide the next result.
    t->SetData(BaseContainer());
    ASSERT_TRUE(data->Init(t));
    c.arrange(*t->GetDataInstance());
    EXPECT_EQ(data->GetDEnabling(t, DescID(c.parameter), GeData(), DESCFLAGS_ENABLE::NONE, nullptr), c.enabled);
  }
}

TEST_F(TagTest, SettingTheSolidSwitchRefreshesEveryContainersStatus) {
  BaseObject* a = add(kFluidContainerId, "A");
  // B sits below A, so the refresh has to reach nested containers as well as top-level ones.
  BaseObject* b = add(kFluidContainerId, "B", a);
  BaseTag* t = tag(add(Onull, "N"));
  for (Int32 id : {kVolumeTagDensity, kVolumeTagSolid}) {
    SCOPED_TRACE(id);
    // Cleared in both rounds, so that a text found afterwards can only come from the message. The
    // density round must leave it empty and the solid round must fill it.
    for (BaseObject* c : {a, b}) c->GetDataInstance()->SetString(kFcStatusText, String());
    // The message data keeps the address of this ID, so it has to live until `send` returns.
    const DescID changed(id);
    DescriptionPostSetValue set;
    set.descid = &changed;
    EXPECT_TRUE(send(t, MSG_DESCRIPTION_POSTSETPARAMETER, &set));
    for (BaseObject* c : {a, b})
      EXPECT_EQ(c->GetDataInstance()->GetString(kFcStatusText).IsEmpty(), id != kVolumeTagSolid);
  }
}

TEST_F(TagTest, TheIconShowsWhetherTheTagIsEnabled) {
  host_stub::set_plugin_path(VLX_PLUGIN_DIR);
  BaseTag* t = tag(add(Onull, "N"));
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    t->GetDataInstance()->SetBool(kVolumeTagEnabled, enabled);
    BaseBitmap bmp;
    IconData icon;
    icon.bmp = &bmp;
    // Starts away from 0 so that the check of `icon.x` below proves the handler wrote it.
    icon.x = icon.y = 5;
    GetCustomIconData request;
    request.dat = &icon;
    EXPECT_TRUE(send(t, MSG_GETCUSTOMICON, &request));
    EXPECT_TRUE(request.filled);
    EXPECT_EQ(bmp.GetSource(), plugin_resource_file(enabled ? "icon_emitter.png" : "icon_emitter_inactive.png"));
    EXPECT_EQ(icon.x, 0);
    EXPECT_EQ(icon.w, 32);
    EXPECT_EQ(icon.h, 32);
  }
  // With no icon file to load, the request must stay unfilled. A fresh bitmap and request keep the
  // loop's results out of the answer.
  host_stub::set_plugin_path("/nonexistent");
  BaseBitmap bmp;
  IconData icon;
  icon.bmp = &bmp;
  GetCustomIconData request;
  request.dat = &icon;
  send(t, MSG_GETCUSTOMICON, &request);
  EXPECT_FALSE(request.filled);
}

TEST_F(TagTest, AMissingNameRegistersNothingAndSucceeds) {
  // The casts give both list elements one type, without which the loop could not deduce it. An
  // empty name and an absent one must behave alike.
  for (const char* name : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    host_stub::reset();
    if (name)
      host_stub::set_resource_string(10004, name);
    else
      host_stub::remove_resource_string(10004);
    EXPECT_TRUE(register_volume_tag());
    EXPECT_TRUE(host_stub::registrations().empty());
  }
  // Clears what the loop left, including the removed string, before a complete registration is
  // tried.
  host_stub::reset();
  host_stub::set_resource_string(10004, "Fluid Emitter");
  host_stub::set_resource_string(10005, "Emits");
  ASSERT_TRUE(register_volume_tag());
  ASSERT_EQ(host_stub::registrations().size(), 1u);
  const host_stub::Registration& r = host_stub::registrations()[0];
  EXPECT_EQ(r.kind, "tag");
  EXPECT_EQ(r.id, kVolumeTagId);
  EXPECT_EQ(r.info, 11);
  EXPECT_EQ(r.description, "Tvolume");
  maxon::String help;
  // This tag is never attached to an object, so the test owns it and has to free it.
  BaseTag* t = BaseTag::Alloc(kVolumeTagId);
  t->GetNodeData<VolumeTag>()->GetBubbleHelp(t, help);
  EXPECT_EQ(help.GetUtf8(), "Emits");
  BaseTag::Free(t);
}

}  // namespace
