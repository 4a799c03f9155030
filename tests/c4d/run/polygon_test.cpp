// Polygon objects of the scene as simulation objects: one step read at its
// start and end from scripted document time, triangles at fractions of the
// step, element ids of colliders, substep counts, the group mesh of the
// inside filling, damaged scene data, objects of rebuilt caches, polygon
// selections and texture tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <thread>

#include "C4D/run/volume_texture.h"
#include "Core/util/parallel.h"
#include "support/scene_support.h"

namespace {

using namespace test_support;

constexpr double kStep = 1.0 / 24.0;

class PolygonTest : public SceneTest {
 protected:
  // A tagged object of the doc; `solid` makes its group a collider.
  BaseTag* tagged(BaseObject* op, bool solid = false) {
    insert_last(op, nullptr);
    BaseTag* t = tag(op);
    t->GetDataInstance()->SetBool(kVolumeTagSolid, solid);
    return t;
  }
  // Host point i of `op` mapped by its matrix, in voxels.
  static Vec3f voxel_point(const Matrix& m, const Vector& p) {
    return host_to_voxels(m.off + m.v1 * p.x + m.v2 * p.y + m.v3 * p.z);
  }
};

// The object moves 240 units per second along x (one voxel per step) while
// its point 0 rises 120 units per second (half a voxel per step).
void move_and_deform(BaseObject& op, BaseDocument& doc) {
  const double t = doc.GetTime().Get();
  op.SetMl(moved(Vector(240.0 * t, 0.0, 0.0)));
  static_cast<PolygonObject&>(op).GetPointW()[0] = Vector(0.0, 120.0 * t, 0.0);
}

TEST_F(PolygonTest, TrianglesFollowTheScriptedMotionThroughTheStep) {
  PolygonObject* op = quad_and_triangle("P");
  op->SetAnimation(move_and_deform);
  tagged(op, true);
  SceneRun run(doc);
  auto set = run.step(0.0, kStep);
  auto objects = objects_of<C4DPolygonSimObject>(*set);
  ASSERT_EQ(objects.size(), 1u);
  C4DPolygonSimObject& o = *objects[0];
  EXPECT_EQ(o.first_id, 0);

  // The host's points at a time, and the triangles (a, c, b), (a, d, c).
  auto points_at = [](double t) {
    return std::vector<Vector>{Vector(0, 120.0 * t, 0), Vector(10, 0, 0), Vector(10, 10, 0), Vector(0, 10, 0),
                               Vector(20, 0, 0)};
  };
  const int corners[3][3] = {{0, 2, 1}, {0, 3, 2}, {1, 2, 4}};
  for (float t : {-1.0f, -0.5f, 0.0f}) {
    SCOPED_TRACE(t);
    const double time = (double(t) + 1.0) * kStep;
    const Matrix m = moved(Vector(240.0 * time, 0, 0));
    std::vector<vlx::VoxelizationTriangle> tris = triangles_of(o, t);
    ASSERT_EQ(tris.size(), 3u);
    std::sort(tris.begin(), tris.end(), [](const auto& a, const auto& b) {
      return std::lexicographical_compare(a.ids, a.ids + 3, b.ids, b.ids + 3);
    });
    for (int k = 0; k < 3; ++k)
      for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(tris[size_t(k)].ids[v], corners[k][v]);
        expect_near(tris[size_t(k)].vertices[v], voxel_point(m, points_at(time)[size_t(corners[k][v])]));
        EXPECT_EQ(tris[size_t(k)].weights[v], 1.0f);
      }
    EXPECT_TRUE(tris[0].per_vertex_ids);
    EXPECT_FALSE(tris[0].uv_callback);
  }
  // Both boxes in voxels: the start box and the end box, one voxel on.
  expect_near(o.previous_bounds.min, {{0.0f, 0.0f, 0.0f}});
  expect_near(o.previous_bounds.max, {{2.0f, 1.0f, 0.0f}});
  expect_near(o.current_bounds.min, {{1.0f, 0.0f, 0.0f}});
  expect_near(o.current_bounds.max, {{3.0f, 1.0f, 0.0f}});
}

TEST_F(PolygonTest, CollidersGetDenseDisjointIdsAndOtherGroupsNone) {
  tagged(quad_and_triangle("A"), true);
  tagged(box_object(Vector(0, 0, 0), Vector(10, 10, 10), "B"), true);
  tagged(quad_and_triangle("C"), false);
  SceneRun run(doc);
  auto set = run.step(0.0, kStep);
  std::vector<std::pair<int32_t, size_t>> ranges;
  for (C4DPolygonSimObject* o : objects_of<C4DPolygonSimObject>(*set)) {
    if (o->group->collider) {
      ranges.emplace_back(o->first_id, o->points.size());
      for (const auto& tri : triangles_of(*o, 0.0f))
        for (int v = 0; v < 3; ++v) {
          EXPECT_GE(tri.ids[v], o->first_id);
          EXPECT_LT(tri.ids[v], o->first_id + int32_t(o->points.size()));
        }
    } else {
      EXPECT_EQ(o->first_id, -1);
      for (const auto& tri : triangles_of(*o, 0.0f)) EXPECT_EQ(tri.ids[0], -1);
    }
  }
  std::sort(ranges.begin(), ranges.end());
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].first, 0);
  EXPECT_EQ(size_t(ranges[1].first), ranges[0].second);
  EXPECT_EQ(set->next_id.load(), 13);
}

TEST_F(PolygonTest, SubstepCountIsTheLargestAxisOfTheLongestDisplacement) {
  struct Case {
    const char* name;
    std::vector<Vector> displacement;  // host units over the step, per point
    Vector translation;                // host units over the step
    int32_t expected;
  };
  const Case cases[] = {
      {"a static object", {Vector(), Vector()}, Vector(), 1},
      {"2.7 voxels along x and 1 along y", {Vector(27, 10, 0), Vector()}, Vector(), 2},
      {"0.9 voxels", {Vector(9, 0, 0), Vector()}, Vector(), 1},
      // (3, 3, 3) is longer than (4.5, 0, 0): 27 > 20.25.
      {"the longest displacement, not the largest component", {Vector(30, 30, -30), Vector(45, 0, 0)}, Vector(), 3},
      {"a moving matrix", {Vector(), Vector()}, Vector(25, 0, 0), 2},
      {"no points", {}, Vector(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::vector<Vector> start(c.displacement.size());
    for (size_t i = 0; i < start.size(); ++i) start[i] = Vector(double(i) * 10.0, 0, 0);
    PolygonObject* op = polygon_object(start, {});
    op->SetAnimation([c, start](BaseObject& o, BaseDocument& d) {
      const double s = d.GetTime().Get() / kStep;
      o.SetMl(moved(c.translation * s));
      for (size_t i = 0; i < start.size(); ++i)
        static_cast<PolygonObject&>(o).GetPointW()[i] = start[i] + c.displacement[i] * s;
    });
    tagged(op);
    SceneRun run(doc);
    auto set = run.step(0.0, kStep);
    ASSERT_EQ(objects_of<C4DPolygonSimObject>(*set).size(), 1u);
    EXPECT_EQ(objects_of<C4DPolygonSimObject>(*set)[0]->compute_substep_count(), c.expected);
  }
}

// Point 0 moves 3 voxels along x in the step while point 1 goes to `end`:
// the count never exceeds the largest dimension of the run's container box
// (16 voxels here, 4096 without a box), and a point that is not a finite
// number has no motion to count. On a still object an infinite point's
// displacement is no number (0 times infinity); on an object that turns or
// grows in the step it is infinite on every axis, and only the check for
// finite displacements keeps it from taking the most samples. The tilted
// object's first axis is (2, 2, 1) / 3, scaled from 1 to 1.6: point 0 ends
// 4.8 voxels along it, (3.2, 3.2, 1.6) voxels.
TEST_F(PolygonTest, SubstepCountIsBoundedByTheGridAndSkipsPointsThatAreNotFinite) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Vector end;  // host units
    bool grid;
    int32_t expected;
    bool tilted_and_growing = false;
  };
  const Case cases[] = {
      {"12 voxels", Vector(130, 0, 0), true, 12},
      {"20 voxels, longer than the grid", Vector(210, 0, 0), true, 16},
      {"thrown to 1e30", Vector(1e30, 0, 0), true, 16},
      {"thrown to -1e30 along z", Vector(10, 0, -1e30), true, 16},
      {"to infinity", Vector(inf, 0, 0), true, 3},
      {"to no number", Vector(10, nan, 0), true, 3},
      {"thrown to 1e30 without a container box", Vector(1e30, 0, 0), false, 4096},
      {"to infinity on a tilted object that grows", Vector(inf, 0, 0), true, 3, true},
      {"to no number on a tilted object that grows", Vector(nan, 0, 0), true, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PolygonObject* op = polygon_object({Vector(0, 0, 0), Vector(10, 0, 0)}, {});
    op->SetAnimation([c](BaseObject& o, BaseDocument& d) {
      const bool end = d.GetTime().Get() > 0.5 * kStep;
      if (c.tilted_and_growing) {
        const double s = end ? 1.6 : 1.0;
        Matrix m;
        m.v1 = Vector(2, 2, 1) * (s / 3.0);
        m.v2 = Vector(-2, 1, 2) * (s / 3.0);
        m.v3 = Vector(1, -2, 2) * (s / 3.0);
        o.SetMl(m);
      }
      static_cast<PolygonObject&>(o).GetPointW()[0] = Vector(end ? 30 : 0, 0, 0);
      static_cast<PolygonObject&>(o).GetPointW()[1] = end ? c.end : Vector(10, 0, 0);
    });
    tagged(op);
    SceneRun run(doc);
    if (c.grid) {
      vlx::AABBoxT<int, 3>& box = run.parameters().container_bounds;
      box.min = {{-3, 0, 0}};
      box.max = {{12, 7, 3}};
    }
    auto set = run.step(0.0, kStep);
    ASSERT_EQ(objects_of<C4DPolygonSimObject>(*set).size(), 1u);
    EXPECT_EQ(objects_of<C4DPolygonSimObject>(*set)[0]->compute_substep_count(), c.expected);
  }
}

TEST_F(PolygonTest, AStepWithoutMotionTakesTheEndStateForItsStart) {
  struct Case {
    const char* name;
    bool add_points;
    double step;
  };
  for (const Case& c : {Case{"points added during the step", true, kStep}, Case{"a step of no length", false, 0.0}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    PolygonObject* op = quad_and_triangle();
    op->SetAnimation([c](BaseObject& o, BaseDocument& d) {
      const double t = d.GetTime().Get();
      o.SetMl(moved(Vector(240.0 * t, 0, 0)));
      if (c.add_points && t > 0.0) static_cast<PolygonObject&>(o).ResizeObject(7, 2);
    });
    tagged(op);
    SceneRun run(doc);
    auto set = run.step(0.0, c.step);
    C4DPolygonSimObject& o = *objects_of<C4DPolygonSimObject>(*set)[0];
    EXPECT_TRUE(o.previous_obj2vox == o.current_obj2vox);
    EXPECT_TRUE(o.previous_bounds == o.current_bounds);
    EXPECT_EQ(o.vertex_steps.size(), o.points.size());
    for (const Vec3f& s : o.vertex_steps) expect_near(s, {{0.0f, 0.0f, 0.0f}}, 0.0f);
    const auto start = sorted_triangles_of(o, -1.0f), end = sorted_triangles_of(o, 0.0f);
    ASSERT_EQ(start.size(), end.size());
    for (size_t k = 0; k < start.size(); ++k)
      for (int v = 0; v < 3; ++v) expect_near(start[k].vertices[v], end[k].vertices[v], 0.0f);
  }
}

TEST_F(PolygonTest, TheGroupMeshHoldsEveryObjectUnlessItsTransformCollapses) {
  PolygonObject* a = quad_and_triangle("A");
  PolygonObject* b = box_object(Vector(0, 0, 0), Vector(10, 10, 10), "B");
  PolygonObject* flat = quad_and_triangle("flat");   // one axis scaled to 0: still a surface
  PolygonObject* line = quad_and_triangle("line");   // two axes scaled to 0: nothing
  Matrix one_axis, two_axes;
  one_axis.v3 = Vector();
  two_axes.v2 = two_axes.v3 = Vector();
  flat->SetMl(one_axis);
  line->SetMl(two_axes);
  for (PolygonObject* op : {a, b, flat, line}) tagged(op);
  SceneRun run(doc);
  auto set = run.step(0.0, kStep);
  std::map<std::string, C4DPolygonSimObject*> by_name;
  for (C4DPolygonSimObject* o : objects_of<C4DPolygonSimObject>(*set)) by_name[o->object->GetName().GetUtf8()] = o;

  vlx::PrimitiveMesh mesh;
  for (const char* n : {"A", "B", "flat", "line"}) by_name[n]->reserve_mesh_data(mesh, 0.0f);
  EXPECT_EQ(mesh.points.size(), 5u + 8u + 5u);
  EXPECT_EQ(mesh.quads.size(), 2u + 6u + 2u);
  for (const char* n : {"A", "B", "flat", "line"}) by_name[n]->interpolate_mesh_data(mesh, 0.0f);
  // B's points follow A's five; its quads follow A's two, shifted by five.
  vlx::Affine3f m;
  by_name["B"]->interpolate_obj2vox_transform(0.0f, m);
  for (size_t i = 0; i < 8; ++i) expect_near(mesh.points[5 + i], by_name["B"]->position(i, 0.0f, m));
  EXPECT_EQ(mesh.quads[2], (vlx::VectorT<int32_t, 4>{{5, 6, 8, 7}}));
  EXPECT_EQ(mesh.quads[8], (vlx::VectorT<int32_t, 4>{{13, 14, 15, 16}}));
  expect_near(mesh.bounds.min, {{0.0f, 0.0f, -1.0f}});
  expect_near(mesh.bounds.max, {{2.0f, 1.0f, 0.0f}});
  // The collapsed object still hands its triangles to the voxelizer.
  EXPECT_EQ(triangles_of(*by_name["line"], 0.0f).size(), 3u);
}

TEST_F(PolygonTest, DamagedSceneDataIsClippedAndBadPolygonsSkipped) {
  PolygonObject* op = polygon_object({Vector(0, 0, 0), Vector(10, 0, 0), Vector(10, 10, 0), Vector(0, 10, 0)},
                                     {CPolygon(0, 1, 2, 3), CPolygon(0, 1, 99), CPolygon(-1, 0, 1), CPolygon(0, 2, 3)});
  // A vertex map for two of the four points, texture coordinates for one
  // of the four polygons.
  auto* weights = VariableTag::Alloc(Tvertexmap, 2);
  static_cast<Float32*>(weights->GetDataAddressW())[0] = 0.5f;
  static_cast<Float32*>(weights->GetDataAddressW())[1] = 0.25f;
  op->InsertTag(weights);
  UVWTag* uvw = UVWTag::Alloc(1);
  UVWTag::Set(uvw->GetDataAddressW(), 0, UVWStruct{Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0), Vector(0, 1, 0)});
  op->InsertTag(uvw);
  BaseTag* t = tagged(op);
  t->GetDataInstance()->SetBool(kVolumeTagUseVertexMap, true);
  t->GetDataInstance()->SetInt32(kVolumeTagTextureChannel, kTextureChannelColor);
  SceneRun run(doc);
  auto set = run.step(0.0, kStep);
  C4DPolygonSimObject& o = *objects_of<C4DPolygonSimObject>(*set)[0];
  EXPECT_EQ(o.bad_polygons, 2);
  EXPECT_EQ(o.vertex_weights, (std::vector<float>{0.5f, 0.25f, 0.0f, 0.0f}));
  ASSERT_EQ(o.corner_uvws.size(), 16u);
  expect_near(o.corner_uvws[2], {{1.0f, 1.0f, 0.0f}}, 0.0f);
  expect_near(o.corner_uvws[12], {{0.0f, 0.0f, 0.0f}}, 0.0f);

  // Only polygons 0 (two triangles) and 3 reach the voxelizer and the mesh.
  const auto tris = triangles_of(o, 0.0f);
  EXPECT_EQ(tris.size(), 3u);
  for (const auto& tri : tris)
    for (int v = 0; v < 3; ++v) {
      EXPECT_GE(tri.vertices[v][0], 0.0f);
      EXPECT_LE(tri.vertices[v][0], 1.0f);
    }
  vlx::PrimitiveMesh mesh;
  o.reserve_mesh_data(mesh, 0.0f);
  o.interpolate_mesh_data(mesh, 0.0f);
  ASSERT_EQ(mesh.quads.size(), 2u);
  EXPECT_EQ(mesh.quads[0], (vlx::VectorT<int32_t, 4>{{0, 1, 2, 3}}));
  EXPECT_EQ(mesh.quads[1], (vlx::VectorT<int32_t, 4>{{0, 2, 3, 3}}));
}

// A generator whose cache the host builds anew at every evaluation: a null
// holding two polygon objects side by side (x = 0 and x = 100, both moving
// along y with time), either in a fixed order without IPs, or with unique
// IPs in an order that swaps between builds; after `gone_after` it builds
// only the first.
struct RebuiltCache {
  bool with_ips = false;
  double gone_after = 1e9;
  BaseObject* operator()(BaseObject&, BaseDocument& d) const {
    const double t = d.GetTime().Get();
    BaseObject* root = BaseObject::Alloc(Onull);
    const bool swap = with_ips && t > 0.0;
    for (int k = 0; k < 2; ++k) {
      const int which = swap ? 1 - k : k;
      if (which == 1 && t > gone_after) continue;
      PolygonObject* p = quad_and_triangle(which == 0 ? "left" : "right");
      p->SetMl(moved(Vector(100.0 * which, 240.0 * t, 0.0)));
      if (with_ips) p->SetUniqueIP(10 + which);
      p->InsertUnderLast(root);
    }
    return root;
  }
};

TEST_F(PolygonTest, ObjectsOfARebuiltCacheFindTheirOwnCounterpart) {
  struct Case {
    const char* name;
    RebuiltCache cache;
  };
  for (const Case& c : {Case{"by their unique IPs", {true}}, Case{"by their place in the cache", {false}}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    BaseObject* g = add(1019000, "G");
    g->SetCacheBuilder(c.cache);
    tag(g);
    SceneRun run(doc);
    auto set = run.step(0.0, kStep);
    auto objects = objects_of<C4DPolygonSimObject>(*set);
    ASSERT_EQ(objects.size(), 2u);
    for (C4DPolygonSimObject* o : objects) {
      ASSERT_NE(o->object, nullptr);
      const std::string name = o->object->GetName().GetUtf8();
      EXPECT_EQ(o->cache_root, g);
      // Each moved one voxel along y from where it started, at its own x.
      const float x = name == "left" ? 0.0f : 10.0f;
      expect_near(o->previous_bounds.min, {{x, 0.0f, 0.0f}});
      expect_near(o->current_bounds.min, {{x, 1.0f, 0.0f}});
    }
  }
  SetUp();
  BaseObject* g = add(1019000, "G");
  RebuiltCache shrinking{false, 0.0};
  g->SetCacheBuilder(shrinking);
  tag(g);
  SceneRun run(doc);
  auto set = run.step(0.0, kStep);
  auto objects = objects_of<C4DPolygonSimObject>(*set);
  ASSERT_EQ(objects.size(), 2u);
  int gone = 0;
  for (C4DPolygonSimObject* o : objects)
    if (!o->object) {
      ++gone;
      EXPECT_TRUE(o->current_bounds.empty());
      EXPECT_TRUE(o->points.empty());
      EXPECT_EQ(o->compute_substep_count(), 0);
      EXPECT_TRUE(triangles_of(*o, 0.0f).empty());
    }
  EXPECT_EQ(gone, 1);
}

// --- Selections --------------------------------------------------------------------------

// A strip of eight triangles along x, polygon j between x = 10 j and 10 j + 10.
PolygonObject* strip() {
  std::vector<Vector> p;
  std::vector<CPolygon> q;
  for (int j = 0; j <= 8; ++j) {
    p.emplace_back(10.0 * j, 0, 0);
    p.emplace_back(10.0 * j, 10, 0);
  }
  for (int j = 0; j < 8; ++j) q.emplace_back(2 * j, 2 * j + 2, 2 * j + 1);
  return polygon_object(p, q, "strip");
}

TEST_F(PolygonTest, ASelectionHandsOutOnlyItsPolygonsInSegmentOrder) {
  struct Case {
    const char* name;
    std::vector<Int32> selected;
    std::vector<int> polygons;  // expected, in order
  };
  const Case cases[] = {
      {"two segments", {2, 3, 4, 7}, {2, 3, 4, 7}},
      {"an empty selection", {}, {}},
      {"indices beyond the polygons are cut off", {5, 20, 21}, {5}},
      {"every polygon", {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  const SerialLoops serial;  // the order of the triangles is the segments'
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PolygonObject* op = strip();
    insert_last(op, nullptr);
    auto* selection = static_cast<SelectionTag*>(op->MakeTag(Tpolygonselection));
    for (Int32 i : c.selected) selection->GetBaseSelect()->Select(i);
    BaseTag* t = tag(op);
    InExcludeData list;
    list.InsertObject(selection, 1);
    t->GetDataInstance()->SetData(kVolumeTagSelections, GeData(CUSTOMDATATYPE_INEXCLUDE_LIST, list));
    SceneRun run(doc);
    auto set = run.step(0.0, kStep);
    auto objects = objects_of<C4DPolygonSelectionSimObject>(*set);
    ASSERT_EQ(objects.size(), 1u);
    std::vector<int> seen;
    for (const auto& tri : triangles_of(*objects[0], 0.0f)) seen.push_back(int(std::floor(tri.vertices[0][0])));
    EXPECT_EQ(seen, c.polygons);
    // The whole object still counts for its bounds and substeps.
    EXPECT_FALSE(objects[0]->current_bounds.empty());
    EXPECT_EQ(objects[0]->compute_substep_count(), 1);
  }
}

// --- Texture tags ---------------------------------------------------------------------------

TEST_F(PolygonTest, TrianglesSampleTheLastTextureTagAndReleaseItsChannel) {
  PolygonObject* op = quad_and_triangle();
  UVWTag* uvw = UVWTag::Alloc(2);
  for (Int32 j = 0; j < 2; ++j)
    UVWTag::Set(uvw->GetDataAddressW(), j, UVWStruct{Vector(0.25, 0.5, 0), Vector(0.25, 0.5, 0), Vector(0.25, 0.5, 0), Vector(0.25, 0.5, 0)});
  op->InsertTag(uvw);
  BaseShader* shaders[2];
  BaseChannel* channels[2];
  for (int k = 0; k < 2; ++k) {
    BaseMaterial* mat = BaseMaterial::Alloc();
    doc->InsertMaterial(mat);
    shaders[k] = BaseShader::Alloc();
    const double red = k == 0 ? 0.3 : 0.6;
    shaders[k]->set_colour([red](const ChannelData&) { return Vector(red, 0, 0); });
    mat->InsertShader(shaders[k]);
    channels[k] = mat->MakeChannel(CHANNEL_COLOR);
    channels[k]->set_shader(shaders[k]);
    BaseTag* last = op->GetFirstTag();
    while (last->GetNext()) last = last->GetNext();
    TextureTag* tt = static_cast<TextureTag*>(op->MakeTag(Ttexture, last));
    tt->SetMaterial(mat);
  }
  BaseTag* t = tagged(op);
  t->GetDataInstance()->SetInt32(kVolumeTagTextureChannel, kTextureChannelColor);
  SceneRun run(doc);
  auto set = run.step(0.0, kStep);
  C4DPolygonSimObject& o = *objects_of<C4DPolygonSimObject>(*set)[0];
  const std::thread::id caller = std::this_thread::get_id();
  std::set<std::thread::id> threads;
  std::vector<float> factors;
  o.voxelize_triangles(
      [&](vlx::VoxelizationTriangle& tri) {
        threads.insert(std::this_thread::get_id());
        ASSERT_TRUE(tri.uv_callback);
        factors.push_back(tri.uv_callback(tri.uvw[0], tri.vertices[0], Vec3f{{1.0f, 0.0f, 0.0f}}));
      },
      0.0f);
  EXPECT_EQ(factors, (std::vector<float>{0.6f, 0.6f, 0.6f}));
  EXPECT_EQ(threads, (std::set<std::thread::id>{caller}));
  // The last tag's channel was prepared and released in full, the first's
  // never touched.
  EXPECT_EQ(shaders[1]->init_count(), 1);
  EXPECT_EQ(shaders[1]->free_count(), 1);
  EXPECT_EQ(channels[1]->init_count(), 1);
  EXPECT_EQ(channels[1]->free_count(), 1);
  EXPECT_EQ(shaders[0]->init_count(), 0);
  EXPECT_EQ(channels[0]->init_count(), 0);
  EXPECT_EQ(shaders[1]->unprepared_samples(), 0);
  EXPECT_NEAR(shaders[1]->last_sample().p.x, 0.25, 1e-7);
}

}  // namespace
