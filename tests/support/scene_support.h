#pragma once
// Shared helpers of the scene-source tests: a fresh host with the emitter
// tag and the fluid container registered, tagged objects of its document,
// and the triangles objects hand out (the scene's run and its shapes are
// scene_run.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/run/object_voxelizers.h"
#include "C4D/run/polygon_sim_object.h"
#include "C4D/tag/volume_tag.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/parallel.h"
#include "c4d.h"
#include "host_stub.h"
#include "support/plugin_start.h"
#include "support/scene_run.h"

namespace test_support {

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
    ASSERT_NO_FATAL_FAILURE(test_support::register_plugin_classes_in_fresh_host());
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

}  // namespace test_support
