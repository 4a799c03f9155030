#pragma once
// Shared helpers of the scene-source tests: a fresh host with the emitter
// tag and the fluid container registered, small hand-built scenes (polygon
// objects, generators with caches, tagged objects), and a pipeline manager
// that steps the document's scripted time, so one simulation step can be
// read from the scene as the run reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "C4D/c4d_fluid_container.h"
#include "C4D/object_voxelizers.h"
#include "C4D/plugin_ids.h"
#include "C4D/plugin_registration.h"
#include "C4D/polygon_sim_object.h"
#include "C4D/volume_tag.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/parallel.h"
#include "Headless/headless_simulation.h"
#include "c4d.h"
#include "host_stub.h"

namespace scenetest {

using Vec3f = vlx::VectorT<float, 3>;

// A pipeline manager over a container whose transform is the host
// container's at the identity: host centimetres to core metres with z
// mirrored, so a voxel of 0.1 m is 10 host units and host z runs against
// voxel z. Its scene is the document, moved by `go_to`.
class SceneRun : public vlx::SimulationPipelineManager {
 public:
  explicit SceneRun(BaseDocument* d, vlx::FluidContainer* c = nullptr) : doc(d), external_(c) {
    own_.transform = {100, 0, 0, 0, 100, 0, 0, 0, -100, 0, 0, 0};
    own_.settings.voxel_size = 0.1;
    params.voxel_size = 0.1;
    params.step_duration = params.frame_duration = 1.0 / 24.0;
    params.current_frame = params.start_frame = vlx::FrameTime{0, {0, 1}, {24, 1}};
  }
  void start_thread() override {}
  void evaluate_scene_at(vlx::FrameTime& out, const vlx::FrameTime& at) override {
    out = at;
    go_to(seconds(at));
  }
  void advance_scene(vlx::FrameTime& t, vlx::Rational step) override {
    vlx::Rational f = t.fraction + step;
    f.normalize();
    while (f.den > 0 && f.num >= f.den) {
      f.num -= f.den;
      t.frame += 1;
    }
    t.fraction = f;
    go_to(seconds(t));
  }
  bool confirm_memory_warning() override { return true; }
  void report_failure() override { ++failures; }
  vlx::FluidContainer& container() override { return external_ ? *external_ : own_; }

  static double seconds(const vlx::FrameTime& t) {
    return (double(t.frame) + t.fraction.to_double()) * double(t.rate.den) / double(t.rate.num);
  }
  // The document at `time` seconds, evaluated.
  void go_to(double time) {
    doc->SetTime(BaseTime(time));
    doc->ExecutePasses(nullptr, true, true, true, BUILDFLAGS::NONE);
  }

  // One simulation step read from the scene as the run reads it: the
  // groups rebuilt and prepared at `from`, updated at `to` (seconds).
  std::shared_ptr<C4DSimObjGroupSet> step(double from, double to) {
    auto set = std::make_shared<C4DSimObjGroupSet>(this, doc);
    object_groups = set;
    params.step_duration = to - from;
    go_to(from);
    set->build_groups();
    set->prepare_update();
    go_to(to);
    set->update();
    return set;
  }

  BaseDocument* doc;
  int failures = 0;

 private:
  vlx::FluidContainer* external_;
  vlx::headless::HeadlessContainer own_;
};

// Runs the parallel loops of the calling thread on that thread for a scope.
struct SerialLoops {
  int before = vlx::parallel_max_threads();
  SerialLoops() { vlx::set_parallel_max_threads(1); }
  ~SerialLoops() { vlx::set_parallel_max_threads(before); }
  SerialLoops(const SerialLoops&) = delete;
  SerialLoops& operator=(const SerialLoops&) = delete;
};

// A host with the plug-in's tag and container classes and an empty active
// document at 24 frames per second.
struct SceneTest : ::testing::Test {
  void SetUp() override {
    host_stub::reset();
    host_stub::set_resource_string(10000, "Fluid Container");
    host_stub::set_resource_string(10004, "Fluid Emitter");
    ASSERT_TRUE(register_fluid_container());
    ASSERT_TRUE(register_volume_tag());
    doc = GetActiveDocument();
    doc->SetFps(24);
  }

  // An object of the type under `parent` (top level when null), last among
  // its siblings.
  template <class T = BaseObject>
  T* add(Int32 type, const char* name, BaseObject* parent = nullptr) {
    BaseObject* op = BaseObject::Alloc(type);
    op->SetName(String(name));
    insert_last(op, parent);
    return static_cast<T*>(op);
  }
  void insert_last(BaseObject* op, BaseObject* parent) {
    if (parent) {
      op->InsertUnderLast(parent);
      return;
    }
    BaseObject* last = doc->GetFirstObject();
    while (last && last->GetNext()) last = last->GetNext();
    doc->InsertObject(op, nullptr, last);
  }
  // An enabled emitter tag on the object, with its defaults.
  BaseTag* tag(BaseObject* op) {
    BaseTag* last = op->GetFirstTag();
    while (last && last->GetNext()) last = last->GetNext();
    return op->MakeTag(kVolumeTagId, last);
  }

  BaseDocument* doc = nullptr;
};

// A polygon object of the points (host units) and polygons, not in a
// document.
inline PolygonObject* polygon_object(const std::vector<Vector>& points, const std::vector<CPolygon>& polygons,
                                     const char* name = "") {
  PolygonObject* op = PolygonObject::Alloc(Int32(points.size()), Int32(polygons.size()));
  for (size_t i = 0; i < points.size(); ++i) op->GetPointW()[i] = points[i];
  for (size_t i = 0; i < polygons.size(); ++i) op->GetPolygonW()[i] = polygons[i];
  op->SetName(String(name));
  return op;
}

// A unit quad (0,0,0)-(10,10,0) in host units and a triangle beside it.
inline PolygonObject* quad_and_triangle(const char* name = "") {
  return polygon_object({Vector(0, 0, 0), Vector(10, 0, 0), Vector(10, 10, 0), Vector(0, 10, 0), Vector(20, 0, 0)},
                        {CPolygon(0, 1, 2, 3), CPolygon(1, 4, 2)}, name);
}

// An axis-aligned box of eight points and six quads, host units.
inline PolygonObject* box_object(const Vector& lo, const Vector& hi, const char* name = "") {
  std::vector<Vector> p;
  for (int c = 0; c < 8; ++c) p.emplace_back((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z);
  return polygon_object(p,
                        {CPolygon(0, 1, 3, 2), CPolygon(4, 6, 7, 5), CPolygon(0, 4, 5, 1), CPolygon(2, 3, 7, 6),
                         CPolygon(0, 2, 6, 4), CPolygon(1, 5, 7, 3)},
                        name);
}

inline Matrix moved(const Vector& off) {
  Matrix m;
  m.off = off;
  return m;
}

// Host point (units) to voxel coordinates of SceneRun's container.
inline Vec3f host_to_voxels(const Vector& p) { return {{float(p.x / 10.0), float(p.y / 10.0), float(-p.z / 10.0)}}; }

// The groups' objects of a type, in order.
template <class T>
std::vector<T*> objects_of(const vlx::SimObjGroupSet& set) {
  std::vector<T*> out;
  for (const auto& g : set.groups)
    for (const auto& o : g->objects)
      if (auto* t = dynamic_cast<T*>(o.get())) out.push_back(t);
  return out;
}

// The triangles an object hands out at fraction t, in order (serially).
inline std::vector<vlx::VoxelizationTriangle> triangles_of(vlx::TriangleSimulationObject& o, float t) {
  std::vector<vlx::VoxelizationTriangle> out;
  std::mutex m;
  o.voxelize_triangles(
      [&](vlx::VoxelizationTriangle& tri) {
        std::lock_guard<std::mutex> lock(m);
        out.push_back(tri);
      },
      t);
  return out;
}

// The same, ordered by their vertices (for comparisons that do not depend
// on the threads' order).
inline std::vector<vlx::VoxelizationTriangle> sorted_triangles_of(vlx::TriangleSimulationObject& o, float t) {
  std::vector<vlx::VoxelizationTriangle> out = triangles_of(o, t);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k)
        if (a.vertices[v][k] != b.vertices[v][k]) return a.vertices[v][k] < b.vertices[v][k];
    return false;
  });
  return out;
}

inline void expect_near(const Vec3f& a, const Vec3f& b, float tol = 1e-5f) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << "component " << k;
}

}  // namespace scenetest
