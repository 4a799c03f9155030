// The render's lights as the volumes see them: the include/exclude tables of
// fluid containers per light, one sample per light with the host's own
// evaluation and its shadows, the per-thread copies and their flags, and a
// light that a container does not shadow, through the video post.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "C4D/video_post/lighting.h"
#include "C4D/video_post/shaded_volume.h"
#include "support/render_host.h"

namespace {

using test_support::RenderHost;
using Set = C4DLighting::ContainerSet;

// Checks how the render's lights reach the volumes. The fixture registers the post, makes
// containers A and B with a volume for each, and starts a render. Most tests add lights first,
// then build a master `C4DLighting` from the post's data and the volumes, and sample through
// copies made for single threads, in the order `rewind`, `sample`, `next` until `done`. The last
// test goes through the post's shadow calculation instead. Exclusion sets hold the containers' own
// pointers, the same ones the volumes were built from.
struct LightingTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(host.registered);
    a = host.add_container("A");
    b = host.add_container("B");
    volumes = {std::make_shared<C4DShadedVolume>(RenderHost::fc(a)),
               std::make_shared<C4DShadedVolume>(RenderHost::fc(b))};
    // Two render threads, so indices 0 and 1 have volume data of their own and other indices do
    // not.
    host.start_render(2);
  }
  // A light object whose list holds (object, flags) entries, in the mode
  // given (none: no mode parameter).
  BaseObject* light_object(const std::vector<std::pair<BaseObject*, Int32>>& entries, std::optional<Int32> mode,
                           bool with_list = true) {
    // A null object is enough, since the exclusion settings are read from its container. The
    // document owns it once it is inserted.
    BaseObject* light = BaseObject::Alloc(Onull);
    host.doc->InsertObject(light, nullptr);
    BaseContainer& bc = *light->GetDataInstance();
    // List and mode are written independently, so a case can tell an absent list from an empty one
    // and an absent mode from mode 0.
    if (with_list) {
      InExcludeData list;
      // In the flags, 1 stands for the container's lighting and 4 for its shadow; 1 | 4 covers
      // both.
      for (const auto& [op, flags] : entries) list.InsertObject(op, flags);
      bc.SetData(kLightExclusionList, GeData(CUSTOMDATATYPE_INEXCLUDE_LIST, list));
    }
    if (mode) bc.SetInt32(kLightExclusionMode, *mode);
    return light;
  }
  Set set_of(std::initializer_list<BaseObject*> ops) {
    Set s;
    for (BaseObject* op : ops) s.insert(RenderHost::fc(op));
    return s;
  }

  // Declared before the volumes and so destroyed after them: they refer to containers that live in
  // this host's document.
  RenderHost host;
  BaseObject* a = nullptr;
  BaseObject* b = nullptr;
  std::vector<std::shared_ptr<vlx::ShadedVolume>> volumes;
};

// Mode 0 includes and mode 1 excludes, separately for light and shadow. Including A with flag 1
// leaves B unlit, and neither container shadows, because no entry carries flag 4. Excluding A with
// 1 | 4 and B with 1 leaves both unlit, but B still shadows.
TEST_F(LightingTest, EachLightsListDecidesWhichContainersItLightsAndWhichShadowIt) {
  BaseObject* other = BaseObject::Alloc(Onull);
  host.doc->InsertObject(other, nullptr);
  struct Case {
    const char* name;
    std::vector<std::pair<BaseObject*, Int32>> entries;
    std::optional<Int32> mode;
    bool with_list;
    bool with_object;
    Set unlit, unshadowing;
  };
  // A missing list counts as an empty one, so include mode without a list shuts out both
  // containers. A missing mode works as exclusion, and a light without an object excludes nothing.
  const Case cases[] = {
      {"no list and no mode", {}, std::nullopt, false, true, {}, {}},
      {"a list without a mode excludes what it names", {{a, 1 | 4}}, std::nullopt, true, true, set_of({a}), set_of({a})},
      {"empty include list", {}, 0, true, true, set_of({a, b}), set_of({a, b})},
      {"include mode without a list", {}, 0, false, true, set_of({a, b}), set_of({a, b})},
      {"include A for both", {{a, 1 | 4}}, 0, true, true, set_of({b}), set_of({b})},
      {"include A for its light only", {{a, 1}}, 0, true, true, set_of({b}), set_of({a, b})},
      {"exclude A's shadow only", {{a, 4}}, 1, true, true, {}, set_of({a})},
      {"exclude A for both, B's light", {{a, 1 | 4}, {b, 1}}, 1, true, true, set_of({a, b}), set_of({a})},
      {"another object in the list", {{other, 1 | 4}}, 1, true, true, {}, {}},
      {"exclude mode without a list", {}, 1, false, true, {}, {}},
      {"a light without its object", {{a, 1 | 4}}, 1, true, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new render for each case keeps earlier lights out, so the light under test is the first
    // and only one.
    host.start_render(1);
    BaseObject* object = light_object(c.entries, c.mode, c.with_list);
    host.add_directional_light(Vector(0, 1, 0), Vector(1.0), c.with_object ? object : nullptr);
    const C4DLighting master(&host.vps, volumes);
    ASSERT_EQ(master.light_count(), 1);
    // A known light gives a set even when it excludes nothing. Null is kept for an index past the
    // last light or for a null light, as checked at the end of the loop.
    ASSERT_NE(master.light_exclusions(0), nullptr);
    EXPECT_EQ(*master.light_exclusions(0), c.unlit);
    // Light exclusions are looked up by index, shadow exclusions by the light's address, since a
    // shadow request names its light by pointer.
    const C4DLighting::ContainerSet* shadow = master.shadow_exclusions(host.render->lights()[0].get());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(*shadow, c.unshadowing);
    EXPECT_EQ(master.light_exclusions(1), nullptr);
    EXPECT_EQ(master.shadow_exclusions(nullptr), nullptr);
  }
}

TEST_F(LightingTest, EveryLightGivesOneSampleOfTheHostsShadowedEvaluation) {
  Vector seen_point;
  bool inside_while_evaluated = false;
  // The callback captures this by reference and runs later, so it sees the copy that is assigned
  // once that has been built.
  const C4DLighting* watched = nullptr;
  host.render->add_light(nullptr, Vector(0, 1000, 0), [&](const Vector& p, Vector& c, Vector& lv) {
    seen_point = p;
    inside_while_evaluated = watched && watched->inside_sample(1);
    c = Vector(0.5, 0.25, 0.125);
    lv = Vector(0, 1, 0);
    return true;
  });
  // A light vector of zero: the direction is toward the light's position.
  host.render->add_light(nullptr, Vector(10, 20, 30), [](const Vector&, Vector& c, Vector& lv) {
    c = Vector(1.0);
    lv = Vector(0.0);
    return true;
  });
  // A light that does not reach the point.
  host.render->add_light(nullptr, Vector(0, 0, 100), [](const Vector&, Vector&, Vector&) { return false; });

  const C4DLighting master(&host.vps, volumes);
  VolumeData* vd = host.render->GetInitialVolumeData(1);
  // Works on thread 1's volume data and refers to the master, which therefore has to outlive it.
  C4DLighting light(1, vd, &master);
  watched = &light;
  const vlx::Vec3d point{{1, 2, 3}};
  vlx::Vec3f colour;
  vlx::Vec3d direction;

  light.rewind();
  ASSERT_FALSE(light.done());
  ASSERT_TRUE(light.sample(*volumes[0], point, colour, direction));
  EXPECT_EQ(colour, (vlx::Vec3f{{0.5f, 0.25f, 0.125f}}));
  EXPECT_EQ(direction, (vlx::Vec3d{{0, 1, 0}}));
  EXPECT_EQ(seen_point, Vector(1, 2, 3));
  // The thread is marked for the length of the host's evaluation and unmarked as soon as `sample`
  // returns.
  EXPECT_TRUE(inside_while_evaluated);
  EXPECT_FALSE(light.inside_sample(1));
  const VolumeData::IlluminateCall& call = vd->last_illuminate;
  // Shadows are requested from the host's own evaluation; the normals, origin and ray vector stay
  // zero.
  EXPECT_EQ(call.flags, ILLUMINATEFLAGS::SHADOW);
  EXPECT_EQ(call.raybits, RAYBIT::CUSTOM);
  EXPECT_EQ(call.bumpn, Vector(0.0));
  EXPECT_EQ(call.phongn, Vector(0.0));
  EXPECT_EQ(call.orign, Vector(0.0));
  EXPECT_EQ(call.ray_vector, Vector(0.0));
  EXPECT_EQ(call.hitid, 0);
  EXPECT_FALSE(call.cosine_cutoff);
  EXPECT_FALSE(call.xshadow);
  // One sample per light until the next.
  EXPECT_FALSE(light.sample(*volumes[0], point, colour, direction));

  light.next();
  ASSERT_TRUE(light.sample(*volumes[0], point, colour, direction));
  EXPECT_EQ(colour, (vlx::Vec3f{{1, 1, 1}}));
  // A zero light vector is replaced by position minus point, (10, 20, 30) - (1, 2, 3) = (9, 18,
  // 27), which is not normalised.
  EXPECT_EQ(direction, (vlx::Vec3d{{9, 18, 27}}));

  light.next();
  // A light that does not reach the point still yields a sample: black, with a fixed non-zero
  // direction, so a caller has to go by the colour and not the result.
  ASSERT_TRUE(light.sample(*volumes[0], point, colour, direction));
  EXPECT_EQ(colour, (vlx::Vec3f{{0, 0, 0}}));
  EXPECT_EQ(direction, (vlx::Vec3d{{1, 0, 0}}));
  light.next();
  EXPECT_TRUE(light.done());
  // Four calls to `sample` but three evaluations: the repeated call on the first light was turned
  // away without asking the host.
  EXPECT_EQ(vd->illuminate_count, 3);
}

// The exclusion is tested before the host is asked, so the refused volume costs no evaluation. The
// refusal does not use up the light's sample either: B gets one straight afterwards without a
// `next`.
TEST_F(LightingTest, ALightThatDoesNotIlluminateAContainerGivesItsVolumeNoSample) {
  BaseObject* object = light_object({{a, 1}}, 1);
  int calls = 0;
  host.render->add_light(object, Vector(0, 100, 0), [&](const Vector&, Vector& c, Vector& lv) {
    ++calls;
    c = Vector(1.0);
    lv = Vector(0, 1, 0);
    return true;
  });
  const C4DLighting master(&host.vps, volumes);
  C4DLighting light(0, host.render->GetInitialVolumeData(0), &master);
  vlx::Vec3f colour;
  vlx::Vec3d direction;
  light.rewind();
  EXPECT_FALSE(light.sample(*volumes[0], vlx::Vec3d{{0, 0, 0}}, colour, direction));
  EXPECT_TRUE(light.sample(*volumes[1], vlx::Vec3d{{0, 0, 0}}, colour, direction));
  EXPECT_EQ(calls, 1);
}

TEST_F(LightingTest, CopiesForThreadsTheRenderLacksStillSampleAndMarkNothing) {
  host.add_directional_light(Vector(0, 1, 0));
  const C4DLighting master(&host.vps, volumes);
  // A worker of the render's threads lights through that thread's volume
  // data; others through the master's.
  const auto worker = std::static_pointer_cast<C4DLighting>(master.clone(1));
  EXPECT_EQ(worker->volume_data(), host.render->GetInitialVolumeData(1));
  const auto stranger = std::static_pointer_cast<C4DLighting>(master.clone(7));
  EXPECT_EQ(stranger->volume_data(), host.vps.vd);
  vlx::Vec3f colour;
  vlx::Vec3d direction;
  // The copy for thread -3 is built directly. Like the one for 7, it has no render thread behind
  // it, yet must sample as the worker does.
  for (const auto& copy : {worker, stranger, std::make_shared<C4DLighting>(-3, host.vps.vd, &master)}) {
    copy->rewind();
    EXPECT_TRUE(copy->sample(*volumes[0], vlx::Vec3d{{0, 0, 0}}, colour, direction));
    EXPECT_EQ(colour, (vlx::Vec3f{{1, 1, 1}}));
  }
  // No thread is left marked, and asking about an index outside the render's two threads simply
  // gives false.
  for (int t : {-3, 0, 1, 2, 7}) EXPECT_FALSE(master.inside_sample(t)) << t;
  // Without a master there are no lights.
  C4DLighting orphan(0, host.vps.vd, nullptr);
  orphan.rewind();
  EXPECT_TRUE(orphan.done());
}

TEST_F(LightingTest, AContainerListedForItsShadowOnlyIsLitButCastsNoShadowForThatLight) {
  // The ball's centre at voxel 7.5 lies at 75 cm, so the ray at (75, 75) below crosses its
  // thickest part.
  RenderHost::write_frame(a, 0, 16, test_support::density_ball(7.5, 7.5, 7.5, 6.0));
  // B is switched off, which leaves A's smoke as the one thing that can cast a shadow.
  b->SetDeformMode(false);
  BaseObject* object = light_object({{a, 4}}, 1);
  // The render is started anew, and both lights join it before the sequence opens.
  host.start_render(1);
  RayLight& free_light = host.add_directional_light(Vector(0, 1, 0), Vector(1.0), object);
  RayLight& blocked_light = host.add_directional_light(Vector(0, 1, 0));
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  ASSERT_EQ(host.open_frame(0), RENDERRESULT::OK);

  const Ray ray = RenderHost::down_z(75, 75);
  // Filled by hand as the host would for a shadow ray; `ray` is held by address and has to outlive
  // the calls.
  VolumeData& vd = *host.render->GetInitialVolumeData(0);
  vd.ray = &ray;
  vd.dist = 1000;
  vd.raybits = RAYBIT::NONE;
  vd.light = &free_light;
  host.post().CalcShadow(host.video_post(), &vd);
  // A transmission of 1 means the light passes unweakened. The same ray for a light without a list
  // loses more than half.
  EXPECT_EQ(vd.trans, Vector(1.0));
  vd.light = &blocked_light;
  host.post().CalcShadow(host.video_post(), &vd);
  EXPECT_LT(vd.trans.x, 0.5);
  // Without a light there is no exclusion list to apply, so the smoke shadows as usual.
  vd.light = nullptr;
  host.post().CalcShadow(host.video_post(), &vd);
  EXPECT_LT(vd.trans.x, 0.5);
}

}  // namespace
