#pragma once
// A pipeline manager that steps a host document's scripted time, so that a
// simulation step can be read from the scene as the run reads it, and
// small polygon shapes in host units; shared by the scene-source tests and
// benchmarks.
#include <memory>
#include <vector>

#include "C4D/run/object_voxelizers.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Headless/headless_simulation.h"
#include "c4d.h"
#include "tests/support/frame_advance.h"

namespace test_support {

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
    parameters().voxel_size = 0.1;
    parameters().step_duration = parameters().frame_duration = 1.0 / 24.0;
    parameters().current_frame = parameters().start_frame = vlx::FrameTime{0, {0, 1}, {24, 1}};
  }
  void start_thread() override {}
  void evaluate_scene_at(vlx::FrameTime& out, const vlx::FrameTime& at) override {
    out = at;
    go_to(seconds(at));
  }
  void advance_scene(vlx::FrameTime& t, vlx::Rational step) override {
    test_support::advance_frame_time(t, step);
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
    lock_objects().groups = set;
    parameters().step_duration = to - from;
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

}  // namespace test_support
