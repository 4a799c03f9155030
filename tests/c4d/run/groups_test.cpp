// Object groups of the emitter tags: which scene objects a tag's group
// makes (the tag's hierarchy, polygon selections, particle sources), how
// the tag's parameters land on the core group, and the volume texture and
// texture tag shaders that scale emission.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "C4D/common/scene_walk.h"
#include "C4D/run/particle_sim_object.h"
#include "C4D/run/volume_texture.h"
#include "C4D/tag/volume_tag.h"
#include "Core/simulation/voxelization.h"
#include "support/log_lines.h"
#include "support/scene_support.h"

namespace {

using namespace test_support;
using test_support::LogMark;

// One frame at 24 frames a second, in seconds.
constexpr double kStep = 1.0 / 24.0;

// Turns groups into lists of readable names and builds the selection lists of emitter tags, so
// that the tables below can compare plain strings.
class GroupTest : public SceneTest {
 public:
  std::vector<std::string> names(const vlx::SimulationObjectGroup& g) {
    std::vector<std::string> out;
    for (const auto& o : g.objects) {
      // A selection object is also a polygon object, so this cast catches both and the inner cast
      // picks the prefix. A particle object gives one entry for each of its sources, and an object
      // of another kind adds no entry.
      if (auto* p = dynamic_cast<C4DPolygonSimObject*>(o.get()))
        out.push_back(std::string(dynamic_cast<C4DPolygonSelectionSimObject*>(p) ? "selection:" : "polygon:") +
                      p->object->GetName().GetUtf8());
      else if (auto* q = dynamic_cast<C4DParticleSimObject*>(o.get()))
        for (BaseObject* s : q->sources) out.push_back("particles:" + s->GetName().GetUtf8());
    }
    return out;
  }
  // A selection tag on `op` with the polygons, named in the tag's list.
  SelectionTag* select(BaseObject* op, BaseTag* emitter_tag, std::vector<Int32> polygons = {0}) {
    // The selection tag sits on `op`, which need not be the object carrying the emitter tag; only
    // the list entry joins the two.
    auto* s = static_cast<SelectionTag*>(op->MakeTag(Tpolygonselection));
    for (Int32 i : polygons) s->GetBaseSelect()->Select(i);
    // This replaces the emitter tag's whole list, so a second call with the same emitter tag
    // leaves just the later selection in it.
    list_entries(emitter_tag, {s});
    return s;
  }
  static void list_entries(BaseTag* emitter_tag, std::vector<BaseList2D*> entries) {
    InExcludeData list;
    for (BaseList2D* e : entries) list.InsertObject(e, 1);
    emitter_tag->GetDataInstance()->SetData(kVolumeTagSelections, GeData(CUSTOMDATATYPE_INEXCLUDE_LIST, list));
  }
};

TEST_F(GroupTest, EachEnabledTagMakesOneGroupInTheDocumentsTagOrder) {
  BaseObject* a = add(Onull, "A");
  BaseObject* b = add(Onull, "B");
  BaseObject* c = add(Onull, "C", b);
  tag(a);
  // B is disabled while its child C is not: a disabled tag drops its own group and must not take
  // the tags below it along.
  tag(b)->GetDataInstance()->SetBool(kVolumeTagEnabled, false);
  tag(c);
  std::vector<BaseTag*> expected;
  // The expected order comes from the same collecting function and is compared tag by tag, so a
  // disabled tag left in that list would shift the entries and fail.
  collect_volume_tags(doc, expected);
  SceneRun run(doc);
  auto set = run.step(0.0, kStep);
  ASSERT_EQ(set->groups.size(), 2u);
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(static_cast<C4DSimulationObjectGroup*>(set->groups[i].get())->tag(), expected[i]);
}

// A tag with an empty selection list takes its own hierarchy; once the list has an entry, the list
// alone decides. In each row a single group must come out, even where it ends up without objects.
TEST_F(GroupTest, AGroupMakesObjectsOfItsTagsHierarchyOrOfItsSelections) {
  struct Case {
    const char* name;
    std::function<void(GroupTest&)> build;
    std::vector<std::string> objects;
    const char* logged = nullptr;
  };
  const Case cases[] = {
      {"polygon and emitter children of a null: one polygon object and one particle object",
       [](GroupTest& t) {
         BaseObject* n = t.add(Onull, "N");
         t.tag(n);
         t.add(Opolygon, "P", n);
         t.add(Oparticle, "E", n);
       },
       {"polygon:P", "particles:E"}},
      {"a selection names its object and its polygon children; their emitter is dropped",
       [](GroupTest& t) {
         BaseObject* p = t.add(Opolygon, "P");
         t.add(Opolygon, "Q", p);
         t.add(Oparticle, "E", p);
         // The emitter tag hangs on a separate empty null, so whatever the group holds must have
         // come through the list. Q has no selection tag of its own and is still made a selection
         // object, through its parent P.
         t.select(p, t.tag(t.add(Onull, "holder")));
       },
       {"selection:P", "selection:Q"}},
      {"a selection tag without its selection makes plain polygon objects",
       [](GroupTest& t) {
         BaseObject* p = t.add(Opolygon, "P");
         t.select(p, t.tag(t.add(Onull, "holder")))->set_selection_missing(true);
       },
       {"polygon:P"}},
      {"an object in the selection list is refused",
       [](GroupTest& t) {
         BaseObject* p = t.add(Opolygon, "P");
         // The tag sits on P itself, yet the result is empty: a refused entry does not make the
         // group fall back to the tag's hierarchy.
         list_entries(t.tag(p), {p});
       },
       {}, "Unsupported tag in selection list. Type 5100"},
      {"a selection on an object that is no polygon object is refused",
       [](GroupTest& t) {
         BaseObject* n = t.add(Onull, "N");
         t.select(n, t.tag(n));
       },
       {}, "Unsupported object for selection. ID 5140"},
      {"a particle geometry object with built geometry is walked as geometry",
       [](GroupTest& t) {
         BaseObject* n = t.add(Onull, "N");
         t.tag(n);
         BaseObject* tp = t.add(Otpgeometry, "TP", n);
         // The polygon object is placed one level down in the cache, so the search for built
         // geometry has to look below the cache's root. Once it is found, TP is no particle source
         // as well.
         BaseObject* cache = BaseObject::Alloc(Onull);
         BaseObject* mesh = BaseObject::Alloc(Opolygon);
         mesh->SetName(String("mesh"));
         mesh->InsertUnderLast(cache);
         tp->SetCache(cache);
       },
       {"polygon:mesh"}},
      {"a particle geometry object without geometry is a source; the walk goes on after it",
       [](GroupTest& t) {
         BaseObject* n = t.add(Onull, "N");
         t.tag(n);
         // TP comes before "after" in the scene but after it in the result: sources are gathered
         // during the walk and put into one particle object behind the polygon objects.
         t.add(Otpgeometry, "TP", n);
         t.add(Opolygon, "after", n);
       },
       {"polygon:after", "particles:TP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.build(*this);
    // Taken before the run is made and stepped, since the expected line is written while the
    // group's objects are being built.
    LogMark mark;
    SceneRun run(doc);
    auto set = run.step(0.0, kStep);
    ASSERT_EQ(set->groups.size(), 1u);
    EXPECT_EQ(names(*set->groups[0]), c.objects);
    if (c.logged) {
      EXPECT_TRUE(mark.contains(c.logged));
    }
  }
}

// --- Parameters -----------------------------------------------------------------------------

struct ParameterCase {
  const char* name;
  // Called once the run exists and before it steps, so a case can change both the tag's container
  // and the run's parameters; the step has to read both afresh.
  std::function<void(BaseContainer&, SceneRun&)> arrange;
  std::function<void(const C4DSimulationObjectGroup&)> check;
};

TEST_F(GroupTest, TagParametersLandOnTheCoreGroup) {
  using G = const C4DSimulationObjectGroup&;
  // These three make the arrange function for cases that set a single entry. They capture by
  // value, because the returned lambda outlives the call that made it.
  auto choice = [](Int32 id, Int32 v) { return [id, v](BaseContainer& bc, SceneRun&) { bc.SetInt32(id, v); }; };
  // The container keeps a double. The random variation case still expects double(0.3f), which
  // differs from 0.3, because that parameter passes through a float on its way to the group.
  auto real = [](Int32 id, double v) { return [id, v](BaseContainer& bc, SceneRun&) { bc.SetFloat(id, v); }; };
  auto flag = [](Int32 id) { return [id](BaseContainer& bc, SceneRun&) { bc.SetBool(id, true); }; };
  const ParameterCase cases[] = {
      {"the tag's defaults",
       [](BaseContainer&, SceneRun&) {},
       [](G g) {
         // The channel entry exists even at amount 0, so `at` does not throw. Not additive means
         // the amount is a level to reach and not a quantity added in each step.
         EXPECT_EQ(g.channel_emission.at("density").amount, 0.0);
         EXPECT_FALSE(g.channel_emission.at("density").additive);
         EXPECT_NEAR(g.emission_radius, 0.2, 1e-9);  // 2 units at 10 units a voxel
         EXPECT_FALSE(g.fill_inside || g.collider);
         EXPECT_EQ(g.attribute_mode, 0);
         EXPECT_EQ(g.texture_channel(), -1);
         ASSERT_TRUE(g.filter);
         EXPECT_FALSE(g.filter->use_uv_callback || g.filter->use_vertex_weights);
         EXPECT_EQ(g.attribute_curve.knot_count(), 2);
         EXPECT_FALSE(g.attribute_curve.dirty());
         EXPECT_EQ(g.texture, nullptr);
       }},
      {"1045 is the particles' random variation", real(kVolumeTagAttributeVariation, 0.3),
       [](G g) { EXPECT_EQ(g.attribute_variation, double(0.3f)); }},
      {"1020 fills closed meshes", flag(kVolumeTagFillInside), [](G g) { EXPECT_TRUE(g.fill_inside); }},
      {"1003 makes the group a collider", flag(kVolumeTagSolid), [](G g) { EXPECT_TRUE(g.collider); }},
      {"1032 is the unscaled divergence", real(kVolumeTagDivergence, 0.5),
       [](G g) {
         EXPECT_EQ(g.channel_emission.at("divergence").amount, 0.5);
         EXPECT_FALSE(g.channel_emission.at("divergence").additive);
       }},
      {"1046 is the share of particle velocity", real(kVolumeTagVelocityTransfer, 0.25),
       [](G g) { EXPECT_EQ(g.particle_velocity_amount, 0.25); }},
      {"1013 of 2 units at a voxel of 0.01 m is 2 voxels",
       [](BaseContainer& bc, SceneRun& run) {
         // A metre is 100 scene units here, so a voxel of 0.01 m is 1 unit and a thickness of 2
         // units spans 2 voxels. The filter keeps the reciprocal, 1 / 2 = 0.5.
         bc.SetFloat(kVolumeTagThickness, 2.0);
         run.parameters().voxel_size = 0.01;
       },
       [](G g) {
         EXPECT_NEAR(g.emission_radius, 2.0, 1e-6);
         EXPECT_NEAR(g.filter->inverse_radius, 0.5, 1e-6);
       }},
      {"a thickness of -1 is none", real(kVolumeTagThickness, -1.0),
       [](G g) {
         // A negative thickness is clamped to 0, and the reciprocal of that is infinity. Code that
         // uses `inverse_radius` has to cope with an infinite value, as this is the regular result
         // for no thickness.
         EXPECT_EQ(g.emission_radius, 0.0);
         EXPECT_TRUE(std::isinf(g.filter->inverse_radius));
       }},
      {"a NaN thickness is none", real(kVolumeTagThickness, std::numeric_limits<double>::quiet_NaN()),
       [](G g) { EXPECT_EQ(g.emission_radius, 0.0); }},
      {"1050 at 1053 shapes by age", choice(kVolumeTagAttribute, kAttributeAge),
       [](G g) { EXPECT_EQ(g.attribute_mode, vlx::EMISSION_ATTRIBUTE_AGE); }},
      {"1050 at 1054 shapes by speed", choice(kVolumeTagAttribute, kAttributeSpeed),
       [](G g) { EXPECT_EQ(g.attribute_mode, vlx::EMISSION_ATTRIBUTE_SPEED); }},
      {"1050 at 1055 shapes by mass", choice(kVolumeTagAttribute, kAttributeMass),
       [](G g) { EXPECT_EQ(g.attribute_mode, vlx::EMISSION_ATTRIBUTE_MASS); }},
      {"1050 at 1056 shapes by size", choice(kVolumeTagAttribute, kAttributeSize),
       [](G g) { EXPECT_EQ(g.attribute_mode, vlx::EMISSION_ATTRIBUTE_SIZE); }},
      {"1050 at another value does not shape", choice(kVolumeTagAttribute, 4711),
       [](G g) { EXPECT_EQ(g.attribute_mode, 0); }},
      {"1059 at 1063 samples the alpha channel", choice(kVolumeTagTextureChannel, kTextureChannelAlpha),
       [](G g) {
         EXPECT_EQ(g.texture_channel(), 7);
         EXPECT_TRUE(g.filter->use_uv_callback);
       }},
      {"1059 at 1061 samples luminance", choice(kVolumeTagTextureChannel, kTextureChannelLuminance),
       [](G g) { EXPECT_EQ(g.texture_channel(), 1); }},
      {"1059 at 1062 samples transparency", choice(kVolumeTagTextureChannel, kTextureChannelTransparency),
       [](G g) { EXPECT_EQ(g.texture_channel(), 2); }},
      {"1059 at 1064 samples colour", choice(kVolumeTagTextureChannel, kTextureChannelColor),
       [](G g) { EXPECT_EQ(g.texture_channel(), 0); }},
      {"1059 missing reads 0: no channel, yet the filter asks for coordinates",
       [](BaseContainer& bc, SceneRun&) { bc.RemoveData(kVolumeTagTextureChannel); },
       [](G g) {
         // Two readings of one entry: 0 matches none of the four known channels, so the group has
         // no channel, but it also differs from the tag's default, so the filter still asks for
         // coordinates. A channel of -1 therefore does not imply that the callback is off.
         EXPECT_EQ(g.texture_channel(), -1);
         EXPECT_TRUE(g.filter->use_uv_callback);
       }},
      {"1058 weights by the vertex map", flag(kVolumeTagUseVertexMap),
       [](G g) { EXPECT_TRUE(g.filter->use_vertex_weights); }},
      {"density 10 per frame over a step of half a frame", 
       [](BaseContainer& bc, SceneRun& run) {
         // The step covers kStep of a frame lasting 2 * kStep, so half of the frame's amount is
         // due: 10 * 0.5 = 5.
         bc.SetFloat(kVolumeTagDensity, 10.0);
         bc.SetInt32(kVolumeTagDensityMode, kEmissionPerFrame);
         run.parameters().frame_duration = 2.0 * kStep;
       },
       [](G g) {
         EXPECT_EQ(g.channel_emission.at("density").amount, 5.0);
         EXPECT_TRUE(g.channel_emission.at("density").additive);
       }},
      {"density 10 as a level is not scaled",
       [](BaseContainer& bc, SceneRun& run) {
         // The mode stays at the tag's default. The frame is made twice as long as the step all
         // the same, so that a wrongly applied factor would show as 5 and not 10.
         bc.SetFloat(kVolumeTagDensity, 10.0);
         run.parameters().frame_duration = 2.0 * kStep;
       },
       [](G g) {
         EXPECT_EQ(g.channel_emission.at("density").amount, 10.0);
         EXPECT_FALSE(g.channel_emission.at("density").additive);
       }},
      {"temperature, fuel and burn per frame",
       [](BaseContainer& bc, SceneRun&) {
         // The frame length is left as the run sets it. There the step is a whole frame and the
         // factor 1, so 3.0 must arrive unchanged and only the additive flag tells the mode.
         for (auto [value, mode] : {std::pair{kVolumeTagTemperature, kVolumeTagTemperatureMode},
                                    std::pair{kVolumeTagFuel, kVolumeTagFuelMode},
                                    std::pair{kVolumeTagBurn, kVolumeTagBurnMode}}) {
           bc.SetFloat(value, 3.0);
           bc.SetInt32(mode, kEmissionPerFrame);
         }
       },
       [](G g) {
         for (const char* ch : {"temperature", "fuel", "burn"}) {
           EXPECT_EQ(g.channel_emission.at(ch).amount, 3.0) << ch;
           EXPECT_TRUE(g.channel_emission.at(ch).additive) << ch;
         }
       }},
      {"1005 of 100 units a frame is 1 m a frame", real(kVolumeTagSurfaceSpeed, 100.0),
       [](G g) { EXPECT_NEAR(g.mesh_velocity_scale, 1.0, 1e-9); }},
      {"a frame step of no length emits nothing per frame",
       [](BaseContainer& bc, SceneRun& run) {
         // Everything given per frame is set at once: an additive amount, the surface speed and
         // the velocity. Each is scaled by step over frame length, which would divide by zero
         // here.
         bc.SetFloat(kVolumeTagDensity, 10.0);
         bc.SetInt32(kVolumeTagDensityMode, kEmissionPerFrame);
         bc.SetFloat(kVolumeTagSurfaceSpeed, 100.0);
         bc.SetVector(kVolumeTagVelocity, Vector(100, 0, 0));
         run.parameters().frame_duration = 0.0;
       },
       [](G g) {
         // Compared exactly with zero, which also rules out NaN and infinity, since neither equals
         // 0.0.
         EXPECT_EQ(g.channel_emission.at("density").amount, 0.0);
         EXPECT_EQ(g.mesh_velocity_scale, 0.0);
         EXPECT_EQ(g.force, (vlx::VectorT<double, 3>{{0.0, 0.0, 0.0}}));
       }},
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    BaseTag* t = tag(add(Onull, "N"));
    SceneRun run(doc);
    // The container is changed after the run was made, so a run that copied the tag's parameters
    // in its constructor would fail these cases.
    c.arrange(*t->GetDataInstance(), run);
    auto set = run.step(0.0, kStep);
    ASSERT_EQ(set->groups.size(), 1u);
    // The cast is unchecked; it relies on the run making groups of this class only, as the tests
    // around it do.
    c.check(static_cast<const C4DSimulationObjectGroup&>(*set->groups[0]));
  }
}

TEST_F(GroupTest, PerFrameAmountsAreSharedOutOverTheSubsteps) {
  // A cube moving 25 units (2.5 voxels) in the step: two substeps.
  PolygonObject* cube = box_object(Vector(0, 0, 0), Vector(10, 10, 10));
  // The position follows the document's time: 600 * 1/24 = 25 units at the end of the step, and 25
  // / 10 = 2.5 voxels.
  cube->SetAnimation([](BaseObject& o, BaseDocument& d) { o.SetMl(moved(Vector(600.0 * d.GetTime().Get(), 0, 0))); });
  insert_last(cube, nullptr);
  BaseContainer& bc = *tag(cube)->GetDataInstance();
  bc.SetFloat(kVolumeTagDensity, 10.0);
  bc.SetInt32(kVolumeTagDensityMode, kEmissionPerFrame);
  SceneRun run(doc);
  auto set = run.step(0.0, kStep);
  const auto& g = static_cast<const C4DSimulationObjectGroup&>(*set->groups[0]);
  // Each of the two substeps adds its half, 10 * 0.5 = 5, so together they give the 10 asked for.
  // Without the factor, a faster object would emit more per frame merely for being sampled more
  // often.
  EXPECT_EQ(g.motion_samples, 2);
  EXPECT_DOUBLE_EQ(g.step_factor(), 0.5);
  EXPECT_EQ(g.channel_emission.at("density").amount, 5.0);
}

// The velocity is turned by the object's matrix, but its length stays a matter of scene units: 100
// units give a length of 1 whatever the voxel size.
TEST_F(GroupTest, VelocityTakesItsDirectionFromGridSpaceAndItsLengthFromTheScene) {
  struct Case {
    const char* name;
    Matrix object;
    double voxel_size;
    vlx::VectorT<double, 3> direction;
  };
  Matrix turned;  // a quarter turn about z: x goes to y
  // v1 and v2 are the images of the x and y axes. The tag's (100, 0, 0) thus points along +y,
  // which gives the expected (0, 1, 0).
  turned.v1 = Vector(0, 1, 0);
  turned.v2 = Vector(-1, 0, 0);
  // The second row has voxels a quarter as large and expects the same vector. Were the length
  // measured in voxels, it would come out four times as long.
  const Case cases[] = {{"identity", Matrix(), 0.1, {{1, 0, 0}}},
                        {"a finer grid", Matrix(), 0.025, {{1, 0, 0}}},
                        {"a turned object", turned, 0.1, {{0, 1, 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    BaseObject* n = add(Onull, "N");
    n->SetMl(c.object);
    tag(n)->GetDataInstance()->SetVector(kVolumeTagVelocity, Vector(100, 0, 0));
    SceneRun run(doc);
    run.parameters().voxel_size = c.voxel_size;
    auto set = run.step(0.0, kStep);
    const vlx::VectorT<double, 3> f = set->groups[0]->force;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[k], c.direction[k], 1e-12);
  }
}

TEST_F(GroupTest, AFlatContainerGivesZeroParticleVelocitiesNotNaN) {
  vlx::headless::HeadlessContainer flat;
  // The third axis is all zeros, so this matrix has no inverse. A plain inversion would divide by
  // a determinant of 0 and spread NaN or infinity through the velocities.
  flat.transform = {100, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0};
  tag(add(Onull, "N"))->GetDataInstance()->SetVector(kVolumeTagVelocity, Vector(100, 0, 0));
  // The run is given the container's address, so `flat` is declared first and outlives it.
  SceneRun run(doc, &flat);
  auto set = run.step(0.0, kStep);
  const auto& g = *set->groups[0];
  // All four columns must be zero, the translation included, so that a particle's velocity becomes
  // zero whatever it was.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(g.velocity_transform.col[c][r], 0.0);
  // The force is only required to be finite here; its value is left open.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(g.force[k]));
}

// --- Volume texture --------------------------------------------------------------------------

// A shader whose red component is the x of the point it is sampled at.
BaseShader* x_shader() {
  BaseShader* s = BaseShader::Alloc();
  // The point itself is the colour. As the samplers use the red component, a sample equals the x
  // coordinate the shader was asked for, which makes the mapping directly readable.
  s->set_colour([](const ChannelData& cd) { return Vector(cd.p.x, cd.p.y, cd.p.z); });
  return s;
}

TEST_F(GroupTest, TheLinkedShaderMapsTheObjectsBoxOntoHalfUnitsInGridSpace) {
  BaseObject* n = add(Onull, "N");
  n->SetMl(moved(Vector(100, 0, 0)));
  // Centre and radius: in x the box reaches from 50 to 150 in the world and maps to -0.5 to 0.5.
  // With a depth of 0, dividing by the size would fail, so z keeps its scale.
  n->SetBoundingBox(Vector(), Vector(50, 25, 0));  // no depth: that axis keeps its scale 1
  BaseTag* t = tag(n);
  BaseShader* shader = x_shader();
  // The shader is inserted at the tag before it is linked, so that it belongs to the scene when
  // the run resolves the link.
  t->InsertShader(shader);
  t->GetDataInstance()->SetLink(kVolumeTagTexture, shader);
  SceneRun run(doc);
  // The shader must see the sum of the two, 2.0 + 0.25 = 2.25. Different values are used so that
  // leaving one of them out shows up.
  run.parameters().time = 2.0;
  run.parameters().frame_elapsed = 0.25;
  // The lower corner is not at zero, so that grid indices and voxel numbers differ: the grid
  // counts from the corner, and voxel 15 is at 15 - (-4) = 19.
  run.parameters().voxel_bounds = vlx::AABBoxT<int, 3>({{-4, -4, -4}}, {{30, 4, 4}});
  auto set = run.step(0.0, kStep);
  auto& g = static_cast<C4DSimulationObjectGroup&>(*set->groups[0]);
  // A group's texture is held by its base class; the cast shows that the link produced the
  // shader-backed kind before its members are read.
  auto* vt = dynamic_cast<C4DVolumeTexture*>(g.texture.get());
  ASSERT_NE(vt, nullptr);
  EXPECT_EQ(vt->shader, shader);
  EXPECT_FALSE(vt->is_thread_safe());
  // World to texture: the object's origin maps to 0, its radius to 0.5.
  auto texture_at = [&](const Vector& w) { return vt->transform.apply({{w.x, w.y, w.z}}); };
  // At this point the transform still starts from world positions. The grid update that follows
  // puts the grid's own mapping in front, so these checks have to come before it.
  EXPECT_NEAR(texture_at(Vector(100, 0, 0))[0], 0.0, 1e-12);
  EXPECT_NEAR(texture_at(Vector(150, 0, 0))[0], 0.5, 1e-12);
  EXPECT_NEAR(texture_at(Vector(100, -25, 0))[1], -0.5, 1e-12);
  EXPECT_NEAR(texture_at(Vector(100, 0, 7))[2], 7.0, 1e-12);
  // Grid to texture: world x = 150 is voxel 15, grid 19.
  g.update_grid_transform();
  // Grid y and z of 4 are voxel 0, the world's zero, so only x varies. World 150 is the edge of
  // the box and gives 0.5.
  EXPECT_NEAR(vt->sample(19.0f, 4.0f, 4.0f), 0.5f, 1e-6f);
  EXPECT_NEAR(shader->last_sample().t, 2.25, 1e-6);
  EXPECT_EQ(shader->init_count(), 1);
  // Dropping the texture has to end the shader's rendering exactly once, matching the single start
  // counted above.
  g.texture.reset();
  EXPECT_EQ(shader->free_count(), 1);
}

// The first round leaves the link unset. The second links an object that exists in the document
// but is of the wrong kind, so finding a target is not enough: its type has to be checked too.
TEST_F(GroupTest, ALinkToNothingOrToANonShaderGivesNoTexture) {
  for (int k = 0; k < 2; ++k) {
    SetUp();
    BaseTag* t = tag(add(Onull, "N"));
    if (k == 1) {
      BaseMaterial* m = BaseMaterial::Alloc();
      doc->InsertMaterial(m);
      t->GetDataInstance()->SetLink(kVolumeTagTexture, m);
    }
    SceneRun run(doc);
    auto set = run.step(0.0, kStep);
    EXPECT_EQ(set->groups[0]->texture, nullptr) << k;
  }
}

TEST(VolumeTexture, SamplesTheRedComponentOfItsShaderAtTheMappedPoint) {
  host_stub::reset();
  BaseShader* shader = BaseShader::Alloc();
  // The three components differ, so a sample of the wrong one cannot pass, and any x other than
  // exactly 0.25 gives black. 0.25 has an exact binary form, which makes the comparison sound.
  shader->set_colour([](const ChannelData& cd) { return cd.p.x == 0.25 ? Vector(0.2, 0.7, 0.9) : Vector(); });
  {
    // The inner scope ends the texture's life before the shader's. Its constructor starts the
    // shader's rendering and its destructor ends it, but the shader itself stays the caller's to
    // free.
    C4DVolumeTexture vt(shader, 1.5f);
    EXPECT_EQ(shader->init_count(), 1);
    EXPECT_EQ(vt.sample(0.25f, 0.5f, 0.0f), 0.2f);
    EXPECT_EQ(shader->last_sample().p, Vector(0.25, 0.5, 0.0));
    EXPECT_EQ(shader->last_sample().n, Vector(1, 0, 0));
    EXPECT_EQ(shader->last_sample().t, 1.5);
    EXPECT_EQ(shader->last_sample().texflag, 1);
    EXPECT_EQ(shader->free_count(), 0);
  }
  EXPECT_EQ(shader->free_count(), 1);
  BaseShader::Free(shader);
}

// --- Texture tag sampler -----------------------------------------------------------------------

TEST_F(GroupTest, TheTextureTagSamplerPreparesTheChannelAndTheTagsMapping) {
  struct Case {
    const char* name;
    // The flags build on each other: a shader is set on the channel, so `with_shader` needs
    // `with_channel`, and both need `with_material`.
    bool with_material, with_channel, with_shader;
    // The channel asked of the sampler. The material only ever gets a colour channel, so
    // CHANNEL_ALPHA here means asking for one it lacks.
    Int32 channel;
    std::function<void(BaseContainer&)> arrange;
    std::function<void(const TextureTagSampler&)> check;
  };
  const Case cases[] = {
      {"a negative channel holds nothing", true, true, true, -1, [](BaseContainer&) {},
       [](const TextureTagSampler& s) {
         // With a negative channel the sampler stops before it reads the tag: nothing is prepared
         // and the mapping stays the identity, although material, channel and shader are all
         // there.
         EXPECT_FALSE(s.holds_resources());
         EXPECT_EQ(s.channel_data.texflag, 0);
         EXPECT_TRUE(s.uvw_transform == vlx::Affine3f::identity());
         EXPECT_FALSE(s.mirror);
       }},
      {"tile and seamless", true, true, true, CHANNEL_COLOR,
       [](BaseContainer& bc) {
         bc.SetBool(TEXTURETAG_TILE, true);
         bc.SetBool(TEXTURETAG_SEAMLESS, true);
       },
       [](const TextureTagSampler& s) {
         EXPECT_EQ(s.channel_data.texflag, 1);
         EXPECT_TRUE(s.mirror);
         EXPECT_EQ(s.sample({{-0.25f, 0.5f, 0.0f}}), 0.25f);  // mirrored: |u|
       }},
      {"seamless without tiling", true, true, true, CHANNEL_COLOR,
       [](BaseContainer& bc) { bc.SetBool(TEXTURETAG_SEAMLESS, true); },
       [](const TextureTagSampler& s) {
         // Tiling and mirroring are read separately: seamless alone mirrors without setting the
         // tiling flag.
         EXPECT_EQ(s.channel_data.texflag, 0);
         EXPECT_TRUE(s.mirror);
       }},
      {"offsets and lengths; a length of 0 scales to 0", true, true, true, CHANNEL_COLOR,
       [](BaseContainer& bc) {
         bc.SetFloat(TEXTURETAG_OFFSETX, 0.5);
         bc.SetFloat(TEXTURETAG_OFFSETY, 0.25);
         bc.SetFloat(TEXTURETAG_LENGTHX, 2.0);
         bc.SetFloat(TEXTURETAG_LENGTHY, 0.0);
       },
       [](const TextureTagSampler& s) {
         // The scale is the reciprocal of the length, 1 / 2 = 0.5, and a length of 0 gives 0 where
         // the reciprocal would be infinite. The offset is subtracted after scaling and is not
         // itself scaled.
         EXPECT_EQ(s.uvw_transform.col[0][0], 0.5f);
         EXPECT_EQ(s.uvw_transform.col[1][1], 0.0f);
         EXPECT_EQ(s.uvw_transform.col[3][0], -0.5f);
         EXPECT_EQ(s.uvw_transform.col[3][1], -0.25f);
         // u = 1.25 / 2 - 0.5 = 0.125 wraps to itself; -0.25 + 1 wraps to 0.75.
         EXPECT_EQ(s.sample({{1.25f, 0.0f, 0.0f}}), 0.125f);
         // 0.5 / 2 - 0.5 = -0.25, which is raised by 1. The wrap adds 1 a single time, so in the
         // next case -1.5 ends at -0.5 and not at 0.5.
         EXPECT_EQ(s.sample({{0.5f, 0.0f, 0.0f}}), 0.75f);
       }},
      {"values below -1 stay negative after the wrap", true, true, true, CHANNEL_COLOR, [](BaseContainer&) {},
       [](const TextureTagSampler& s) { EXPECT_EQ(s.sample({{-1.5f, 0.0f, 0.0f}}), -0.5f); }},
      {"a channel without a shader samples 1", true, true, false, CHANNEL_COLOR, [](BaseContainer&) {},
       [](const TextureTagSampler& s) {
         // The channel was prepared although it has no shader, so there is something to release.
         // The sample of 1 leaves the emission it scales as it is.
         EXPECT_TRUE(s.holds_resources());
         EXPECT_EQ(s.shader, nullptr);
         EXPECT_EQ(s.sample({{0.3f, 0.0f, 0.0f}}), 1.0f);
       }},
      {"a material without the channel still takes the tag's mapping", true, false, false, CHANNEL_ALPHA,
       [](BaseContainer& bc) { bc.SetBool(TEXTURETAG_TILE, true); },
       [](const TextureTagSampler& s) {
         // The missing channel leaves nothing to release, but the tag's tiling flag has been read:
         // the mapping does not depend on the channel being found.
         EXPECT_FALSE(s.holds_resources());
         EXPECT_EQ(s.channel_data.texflag, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    BaseObject* op = add(Opolygon, "P");
    TextureTag* tt = static_cast<TextureTag*>(op->MakeTag(Ttexture));
    BaseShader* shader = nullptr;
    BaseChannel* channel = nullptr;
    if (c.with_material) {
      BaseMaterial* m = BaseMaterial::Alloc();
      doc->InsertMaterial(m);
      tt->SetMaterial(m);
      if (c.with_channel) channel = m->MakeChannel(CHANNEL_COLOR);
      if (c.with_shader) {
        shader = x_shader();
        // The shader is put into the material before the channel refers to it, and both are in
        // place before the sampler is made, as it prepares them in its constructor.
        m->InsertShader(shader);
        channel->set_shader(shader);
      }
    }
    c.arrange(*tt->GetDataInstance());
    {
      // The sampler lives in its own scope, so that the counts below are read after its destructor
      // has released what it took.
      TextureTagSampler s(tt, c.channel, 3.5);
      EXPECT_EQ(s.channel_data.t, 3.5);
      EXPECT_EQ(s.channel_data.n, Vector(0, 1, 0));
      c.check(s);
      // The sampler's own pointer is tested too, because with a negative channel a shader exists
      // but was never taken up, and so has no document to compare.
      if (shader && s.shader) {
        EXPECT_EQ(shader->init_document(), doc);
      }
    }
    // Released as prepared: the shader's rendering, and the channel's
    // texture also when there is a shader.
    const bool prepared = c.channel >= 0 && channel;
    // The channel counts 1 and 1 with or without a shader, and 0 and 0 for the negative channel.
    // Where the material has no colour channel there is nothing to count.
    if (channel) {
      EXPECT_EQ(channel->init_count(), prepared ? 1 : 0);
      EXPECT_EQ(channel->free_count(), prepared ? 1 : 0);
    }
    // Compared with each other and not with 1, as the negative channel never starts the shader and
    // both counts stay at 0.
    if (shader) {
      EXPECT_EQ(shader->free_count(), shader->init_count());
    }
  }
  // Without a tag the sampler is still usable and answers 1 everywhere, so callers need no
  // separate path for a missing texture tag.
  TextureTagSampler none(nullptr, 0, 0.0);
  EXPECT_FALSE(none.holds_resources());
  EXPECT_EQ(none.sample({{0.5f, 0.5f, 0.0f}}), 1.0f);
}

}  // namespace
