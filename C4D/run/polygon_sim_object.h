#pragma once
// A host polygon object as a simulation source or solid: read at the start
// and at the end of each simulation step, moved linearly in between (its
// object-to-voxel transform interpolated, every point by its own step), and
// handed to the voxelizers as triangles, as a closed mesh for the inside
// filling, and as per-point element ids for the solid velocities. The
// selection kind hands out only the polygons of a polygon selection.
#include <cstdint>
#include <functional>
#include <vector>

#include "Core/math/aabbox.h"
#include "Core/math/affine.h"
#include "Core/math/vector.h"
#include "Core/simulation/simulation_object.h"
#include "c4d.h"

class TextureTagSampler;

class C4DPolygonSimObject : public vlx::TriangleSimulationObject {
 public:
  C4DPolygonSimObject(vlx::SimulationObjectGroup* owner, BaseObject* polygon_object);

  // The start of the step: the start transform and points.
  void prepare_update() override;
  // The end of the step: finds the object again (after the host rebuilt
  // the cache that holds it), reads its end state and the motion.
  void update() override;
  // The voxels the fastest point travels along its largest axis, rounded
  // down, at least 1; 0 without points.
  int32_t compute_substep_count() override;
  // The object's points and valid polygons (as quads) in the mesh; nothing
  // when its transform at t is degenerate (two or three zero axes).
  void reserve_mesh_data(vlx::PrimitiveMesh& mesh, float t) override;
  void interpolate_mesh_data(vlx::PrimitiveMesh& mesh, float t) override;
  // Triangles (a, c, b) and, for a quad, (a, d, c) of every valid polygon.
  void voxelize_triangles(const TriangleCallback& callback, float t) override;

  // Point i in grid coordinates at step fraction t.
  vlx::VectorT<float, 3> position(size_t i, float t, const vlx::Affine3f& m) const {
    vlx::VectorT<float, 3> p = m.apply(points[i]);
    if (t != 0.0f && i < vertex_steps.size()) p += previous_obj2vox.linear(vertex_steps[i]) * t;
    return p;
  }

  // The host object read by the next update; null when update did not find
  // it again.
  BaseObject* object = nullptr;
  // The object's unique IP (its own when positive, else its cache
  // parent's), and the topmost generator whose cache holds it.
  int32_t unique_ip = 0;
  BaseObject* cache_root = nullptr;
  BaseTag* texture_tag = nullptr;
  // End points (object space), texture coordinates of the corners a, b, c,
  // d of every polygon, the first vertex map's weights, and the polygons.
  std::vector<vlx::VectorT<float, 3>> points;
  std::vector<vlx::VectorT<float, 3>> corner_uvws;
  std::vector<float> vertex_weights;
  std::vector<CPolygon> polygons;
  // Polygons whose point indices lie outside the points; they are skipped.
  int64_t bad_polygons = 0;

 protected:
  // One triangle pass at fraction t: the transform and the texture tag's
  // sampler are set up, `ranges` hands the inclusive polygon ranges to
  // emit (in order) to the function it is given, and the sampler is
  // released at the end (also when an exception leaves).
  using PolygonRange = std::function<void(long first, long last)>;
  using RangeWalk = std::function<void(const PolygonRange&)>;
  void triangle_pass(const TriangleCallback& callback, float t, const RangeWalk& ranges) const;
  // Emits polygon j (triangles (a, c, b) and (a, d, c)) at fraction t.
  void emit_polygon(size_t j, const vlx::Affine3f& m, float t, const TextureTagSampler* sampler,
                    const TriangleCallback& callback) const;
  // Runs body(first, last) over polygons [first, last], in parallel unless
  // a host texture or the group's volume texture needs one thread.
  void for_polygons(long first, long last, bool serial, const std::function<void(long, long)>& body) const;
  // True when the triangle passes must stay on one thread.
  bool serial_triangles(const TextureTagSampler& sampler) const;
  // The time of the manager's current frame in seconds.
  double frame_seconds() const;

 private:
  // How the object is found again: its own positive IP, else the path of
  // steps from the cache root (into a cache or deform cache, or to a child)
  // with the sibling index of each.
  struct PathStep {
    uint8_t kind;  // 0 cache, 1 deform cache, 2 child
    int32_t index;
  };
  BaseObject* find_again() const;
  void read_end_state(BaseObject* op);

  bool own_ip_ = false;
  std::vector<PathStep> path_;
  int32_t point_offset_ = -1;
  int32_t quad_offset_ = -1;
};

class C4DPolygonSelectionSimObject : public C4DPolygonSimObject {
 public:
  // The selection is the tag's; it must outlive the object.
  C4DPolygonSelectionSimObject(vlx::SimulationObjectGroup* owner, BaseObject* polygon_object, BaseSelect* selection);
  // Only the selected polygons, segment by segment; the ranges are cut to
  // the polygon list.
  void voxelize_triangles(const TriangleCallback& callback, float t) override;

  BaseSelect* selection;
};
