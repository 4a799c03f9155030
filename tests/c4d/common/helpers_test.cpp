// The plug-in's shared helpers on documents of the host stand-in: finding
// and cloning the fluid container, emitter tags, channel ids, curve values
// and colour tables from gradients.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "C4D/common/channel_choice.h"
#include "C4D/common/color_tables.h"
#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/fluid_container_view.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/common/scene_walk.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/object/fluid_container.h"
#include "C4D/tag/volume_tag.h"
#include "Core/io/cache_hive.h"
#include "c4d.h"
#include "host_stub.h"
#include "support/log_lines.h"
#include "support/plugin_start.h"

namespace {

using test_support::LogMark;
constexpr Int32 kNull = 5140;  // a plain host object

// Each test starts from freshly registered plug-in classes and takes that host's active document,
// so objects added by one test are not meant to be seen by the next.
struct HostDocTest : ::testing::Test {
  void SetUp() override {
    // A fatal failure inside a helper only returns from that helper. The wrapper makes it end
    // SetUp as well, before doc is read.
    ASSERT_NO_FATAL_FAILURE(test_support::register_plugin_classes_in_fresh_host());
    doc = GetActiveDocument();
  }
  // Appends in call order, both under a parent and at the top level, because the expected results
  // below depend on sibling order.
  BaseObject* add(Int32 type, BaseObject* parent = nullptr, const char* name = "") {
    BaseObject* op = BaseObject::Alloc(type);
    op->SetName(String(name));
    if (parent)
      op->InsertUnderLast(parent);
    else
      doc->InsertObject(op, nullptr, last_top());
    return op;
  }
  // Returns null for an empty document; as the predecessor in InsertObject that makes the new
  // object the first one.
  BaseObject* last_top() {
    BaseObject* op = doc->GetFirstObject();
    while (op && op->GetNext()) op = op->GetNext();
    return op;
  }
  // The type is taken from the template argument, so call this only for objects allocated with
  // kFluidContainerId.
  static C4DFluidContainer* data(BaseObject* op) { return op->GetNodeData<C4DFluidContainer>(); }
  BaseDocument* doc = nullptr;
};

TEST(ChannelNames, ForEveryChoiceId) {
  // The last three rows have no channel: 1185, 0 and 1101, which directly follows the valid 1100,
  // must give an empty name and not a neighbour's.
  const std::pair<Int32, const char*> table[] = {
      {1097, "density"},    {1098, "temperature"}, {1099, "fuel"},       {1100, "burn"},       {1144, "solid"},
      {1314, "divergence"}, {1327, "texture.u"},   {1328, "texture.v"},  {1329, "texture.w"},  {1404, "velocity.u"},
      {1405, "velocity.v"}, {1406, "velocity.w"},  {1185, ""},           {0, ""},              {1101, ""}};
  for (const auto& [id, name] : table) EXPECT_EQ(channel_name_for_id(id), name) << id;
}

TEST_F(HostDocTest, TheActiveContainerWinsElseTheLastOneOfTheWalk) {
  EXPECT_EQ(get_fluid_container(nullptr), nullptr);
  EXPECT_EQ(get_fluid_container(doc), nullptr);
  // a (with container a1 below), b, c: the stack pops c, then b, then a's
  // subtree, so a's container is met last.
  BaseObject* a = add(kNull, nullptr, "a");
  BaseObject* a1 = add(kFluidContainerId, a, "a1");
  BaseObject* b = add(kFluidContainerId, nullptr, "b");
  BaseObject* c = add(kNull, nullptr, "c");
  add(kFluidContainerId, c, "c1");
  EXPECT_EQ(get_fluid_container(doc), data(a1));
  doc->SetActiveObject(b);
  EXPECT_EQ(get_fluid_container(doc), data(b));
  doc->SetActiveObject(c);  // not a container: the walk decides
  EXPECT_EQ(get_fluid_container(doc), data(a1));
}

TEST_F(HostDocTest, CloneFindsTheCopyByAStampThatIsNeverZero) {
  // The container to clone is the second one, so code that simply took the first container of the
  // cloned document would fail the name check below.
  BaseObject* first = add(kFluidContainerId, nullptr, "first");
  BaseObject* second = add(kFluidContainerId, nullptr, "second");
  add(kNull, second, "child");
  // Repeated because each call must leave the stamps as it found them. A stamp left over from one
  // round could match the wrong object in the next.
  for (int round = 0; round < 3; ++round) {
    C4DFluidContainer* copy = clone_container_document(data(second));
    ASSERT_NE(copy, nullptr);
    BaseDocument* clone = copy->Get()->GetDocument();
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, doc);
    EXPECT_EQ(copy->Get()->GetName().GetUtf8(), "second");
    EXPECT_NE(copy->Get()->GetDown(), nullptr);
    // The stamp only serves to recognise the copy during the call; afterwards the source, its
    // sibling and the copy are all back at 0.
    EXPECT_EQ(data(second)->clone_stamp(), 0u);
    EXPECT_EQ(data(first)->clone_stamp(), 0u);
    EXPECT_EQ(copy->clone_stamp(), 0u);
    // The caller owns the cloned document. Freeing it also ends the life of copy, so this comes
    // after the last check on it.
    BaseDocument::Free(clone);
  }
  LogMark mark;
  // The failing path has to clear the source's stamp too, which the last check of this test
  // covers.
  host_stub::fail_next("clone");
  EXPECT_EQ(clone_container_document(data(first)), nullptr);
  EXPECT_TRUE(mark.contains("Failed to clone document!"));
  EXPECT_EQ(data(first)->clone_stamp(), 0u);
}

TEST_F(HostDocTest, EnabledTagsOfEnabledObjectsInWalkOrder) {
  // Appends after the object's last tag, so an object's tags stand in the order of creation. With
  // no tag yet, last is null and the new one becomes the first.
  auto tag = [](BaseObject* op, bool enabled, bool solid) {
    BaseTag* last = op->GetFirstTag();
    while (last && last->GetNext()) last = last->GetNext();
    BaseTag* t = op->MakeTag(kVolumeTagId, last);
    t->GetDataInstance()->SetBool(kVolumeTagEnabled, enabled);
    t->GetDataInstance()->SetBool(kVolumeTagSolid, solid);
    return t;
  };
  std::vector<BaseTag*> found;
  collect_volume_tags(doc, found);
  EXPECT_TRUE(found.empty());

  BaseObject* a = add(kNull, nullptr, "a");
  BaseObject* a1 = add(kNull, a, "a1");
  BaseObject* a2 = add(kNull, a, "a2");
  BaseObject* b = add(kNull, nullptr, "b");
  BaseObject* off = add(kNull, nullptr, "off");
  BaseTag* ta = tag(a, true, false);
  BaseTag* ta1 = tag(a1, true, false);
  BaseTag* ta2 = tag(a2, true, true);
  BaseTag* ta2_disabled = tag(a2, false, true);
  BaseTag* tb1 = tag(b, true, false);
  BaseTag* tb2 = tag(b, true, false);
  // This tag is enabled and solid, yet it must not be collected, since its object is switched off
  // on the next line.
  tag(off, true, true);
  off->SetDeformMode(false);
  b->InsertTag(BaseTag::Alloc(kNull));  // other tags are passed over
  // Index 1 is the second volume tag of a2. This confirms the order the tag lambda promises before
  // the collected list is compared.
  ASSERT_EQ(a2->GetTag(kVolumeTagId, 1), ta2_disabled);

  collect_volume_tags(doc, found);
  // Popped: off (switched off), b, a, then a's children pushed in order, so
  // a2 before a1.
  EXPECT_EQ(found, (std::vector<BaseTag*>{tb1, tb2, ta, ta2, ta1}));
  EXPECT_TRUE(any_solid_tag(found));
  // Index 3 is ta2, the only solid tag in the list; tb1, tb2, ta and ta1 remain.
  found.erase(found.begin() + 3);
  EXPECT_FALSE(any_solid_tag(found));
  EXPECT_FALSE(any_solid_tag({}));
}

TEST_F(HostDocTest, LastSimStateIsAnyEntryInTheCacheFolder) {
  EXPECT_FALSE(has_last_sim_state());  // no container
  BaseObject* op = add(kFluidContainerId);
  EXPECT_FALSE(has_last_sim_state());  // no cache
  namespace fs = boost::filesystem;
  const fs::path dir = fs::temp_directory_path() / fs::unique_path("solvane-state-%%%%%%");
  fs::create_directories(dir);
  data(op)->bind_cache(vlx::CacheHive::instance()->get(dir.string()));
  EXPECT_FALSE(has_last_sim_state());
  // A directory of this name counts as much as the regular file made further down; only the
  // entry's existence matters.
  fs::create_directory(dir / "LastSimState.bcf");
  EXPECT_TRUE(has_last_sim_state());
  fs::remove(dir / "LastSimState.bcf");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next check.
  std::ofstream((dir / "LastSimState.bcf").string()).put('x');
  EXPECT_TRUE(has_last_sim_state());
  // The container lets go of the cache before the hive drops it and the folder is deleted.
  data(op)->bind_cache(nullptr);
  vlx::CacheHive::instance()->remove(dir.string());
  fs::remove_all(dir);
}

TEST_F(HostDocTest, SplineChannelFollowsTheChoiceAndKeepsTheRest) {
  host_stub::set_resource_string(10078, "Emission curve");
  BaseObject* owner = add(kNull);
  BaseContainer bc;
  set_biased_spline_channel(bc, 10078, 1051, 1050, owner);  // no curve value: nothing
  EXPECT_EQ(bc.GetCount(), 0);

  vlx::RationalSpline curve;
  curve.add_knot(0.f, 0.f, 1, 1);
  curve.add_knot(1.f, 0.5f, 1, 1);
  // Every field differs from what the call should set or is distinctive enough to show it was
  // kept: label, channel and owner are to change, while curve, view and flags are to stay.
  const BiasedSplineData old(String("old"), curve, "density", nullptr, {{0.1, 0.2}}, {{2.0, 3.0}}, true, false);
  bc.SetData(1051, GeData(kBiasedSplineTypeId, old));
  // 1098 is the choice id of "temperature", which must replace the "density" stored in the old
  // value.
  bc.SetInt32(1050, 1098);
  set_biased_spline_channel(bc, 10078, 1051, 1050, owner);
  const auto* v = static_cast<const BiasedSplineData*>(bc.GetCustomDataType(1051, kBiasedSplineTypeId));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->channel, "temperature");
  EXPECT_EQ(v->label, "Emission curve");
  EXPECT_EQ(v->owner(), owner);
  EXPECT_EQ(v->curve.to_string(), curve.to_string());
  EXPECT_EQ(v->view_offset[1], 0.2);
  EXPECT_EQ(v->view_scale[0], 2.0);
  EXPECT_TRUE(v->flag1);
  EXPECT_FALSE(v->flag2);

  bc.SetInt32(1050, 1185);  // no channel
  set_biased_spline_channel(bc, 10078, 1051, 1050, owner);
  // Fetched again after the call, so the check does not rest on the earlier pointer still being
  // valid.
  v = static_cast<const BiasedSplineData*>(bc.GetCustomDataType(1051, kBiasedSplineTypeId));
  EXPECT_EQ(v->channel, "");
  BaseObject* gone = owner;
  // The object leaves the document before it is freed, so the document does not keep a pointer to
  // it.
  gone->Remove();
  BaseObject::Free(gone);
  EXPECT_EQ(v->owner(), nullptr);  // the link does not dangle
}

Gradient two_knots(Vector c0, Vector c1) {
  Gradient g;
  GradientKnot k;
  k.col = c0;
  k.pos = 0.0;
  g.InsertKnot(k);
  k.col = c1;
  k.pos = 1.0;
  g.InsertKnot(k);
  return g;
}

TEST_F(HostDocTest, ColorFunctionScalesAPrivateCopy) {
  Gradient g = two_knots(Vector(0.2, 0.4, 0.0), Vector(1.0, 0.0, 0.5));
  g.SetData(1002, GeData(Int32(3)));
  C4DColorFunction f(doc, &g, 2.f);
  // Halfway the knots average to (0.6, 0.2, 0.25), and the factor 2 gives (1.2, 0.4, 0.5).
  const auto mid = f.evaluate(0.5);
  EXPECT_FLOAT_EQ(mid[0], 1.2f);
  EXPECT_FLOAT_EQ(mid[1], 0.4f);
  EXPECT_FLOAT_EQ(mid[2], 0.5f);
  EXPECT_EQ(g.GetKnot(0).col, Vector(0.2, 0.4, 0.0));  // the source is untouched

  LogMark mark;
  // Without a gradient the function can still be built and evaluated; it logs the failure and
  // yields 0.
  C4DColorFunction none(doc, nullptr, 1.f);
  EXPECT_TRUE(mark.contains("Gradient::InitRender failed"));
  EXPECT_FLOAT_EQ(none.evaluate(0.5)[0], 0.f);
}

TEST(ColorTransferTable, EntriesOfSmallGradients) {
  // The reference sRGB decoding, with the threshold as a float widened to double. The comparison
  // is strict, so the threshold itself is divided by 12.92.
  auto linear = [](double x) { return x > 0.04045f ? std::pow((x + 0.055) / 1.055, 2.4) : x / 12.92; };
  // n is the number of entries, k scales the colour only, and a scales alpha, which reaches the
  // colour only when premultiply is set.
  struct Case {
    const char* name;
    bool premultiply, srgb, alpha_gradient;
    int n;
    float k, a;
  };
  const Case cases[] = {
      {"plain", false, false, false, 3, 1.f, 1.f},     {"scaled", false, false, false, 5, 2.f, 0.5f},
      {"premultiplied", true, false, false, 3, 1.f, 0.25f}, {"alpha gradient", true, false, true, 4, 1.f, 0.5f},
      {"srgb", false, true, false, 6, 1.f, 1.f},       {"one entry", false, false, true, 1, 1.f, 1.f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gradient g = two_knots(Vector(0.0, 0.5, 1.0), Vector(1.0, 0.25, 0.0));
    if (c.alpha_gradient) {
      Gradient* al = g.AllocAlphaGradient();
      GradientKnot k;
      // The position is left at its default here, and the expected alpha of 0.2 at t = 0 relies on
      // that being 0.
      k.col = Vector(0.2);
      al->InsertKnot(k);
      k.col = Vector(1.0);
      k.pos = 1.0;
      al->InsertKnot(k);
    }
    vlx::DiscreteFunction1D<vlx::VectorT<float, 4>> table;
    // A recognisable value set beforehand, to show that the build leaves the slopes alone.
    table.low_slope = vlx::VectorT<float, 4>::filled(7.f);
    build_color_transfer_table(table, &g, c.premultiply, c.srgb, c.n, c.k, c.a);
    EXPECT_EQ(table.x_min, 0.0);
    EXPECT_EQ(table.x_max, 1.0);
    EXPECT_EQ(table.width, 1.0);
    EXPECT_EQ(table.low_slope[0], 7.f);  // the slopes are the caller's
    ASSERT_EQ(table.samples.size(), size_t(c.n));
    for (int i = 0; i < c.n; ++i) {
      // Entries run from 0 to 1 inclusive. A single entry would divide by zero, so it is taken at
      // t = 0.
      const double t = c.n > 1 ? double(i) / (c.n - 1) : 0.0;
      double rgb[3] = {t, 0.5 - 0.25 * t, 1.0 - t};
      // In the "alpha gradient" case entry 1 of 4 has t = 1/3, so alpha is (0.2 + 0.2667) * 0.5,
      // about 0.2333.
      const double alpha = (c.alpha_gradient ? 0.2 + 0.8 * t : 1.0) * c.a;
      const double m = c.premultiply ? alpha : 1.0;
      for (int j = 0; j < 3; ++j) {
        // Decoding comes before the factors, as the curve is not linear. For "premultiplied",
        // entry 1 of 3 is (0.5, 0.375, 0.5) times 0.25, or (0.125, 0.09375, 0.125).
        const double x = c.srgb ? linear(rgb[j]) : rgb[j];
        EXPECT_NEAR(table.samples[size_t(i)][j], x * m * c.k, 1e-6) << i << " " << j;
      }
      EXPECT_NEAR(table.samples[size_t(i)][3], alpha, 1e-6) << i;
    }
  }
}

TEST(ColorTransferTable, SrgbThresholdTakesTheLinearBranchAndAFailedPreparationKeepsTheSamples) {
  // Both knots are equal, so every sample lies exactly on the threshold.
  Gradient g = two_knots(Vector(0.04045), Vector(0.04045));
  vlx::DiscreteFunction1D<vlx::VectorT<float, 4>> table;
  build_color_transfer_table(table, &g, false, true, 2, 1.f, 1.f);
  // The factor is 1 / 12.92, giving about 0.00313.
  EXPECT_FLOAT_EQ(table.samples[0][0], float(double(0.04045f) * 0.07739938080495357));

  LogMark mark;
  Gradient empty;
  // Two old samples against a requested three tell apart what is kept and what is added: the table
  // still grows to 3, entry 1 keeps 0.5 and the new entry 2 is 0.
  table.samples.assign(2, vlx::VectorT<float, 4>::filled(0.5f));
  build_color_transfer_table(table, &empty, false, false, 3, 1.f, 1.f);
  EXPECT_TRUE(mark.contains("Gradient::InitRender failed"));
  ASSERT_EQ(table.samples.size(), 3u);
  EXPECT_EQ(table.samples[1][0], 0.5f);
  EXPECT_EQ(table.samples[2][0], 0.f);
}

}  // namespace
