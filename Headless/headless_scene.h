#pragma once
// The scene of a run without the host: a clock that the run advances, meshes
// as triangle lists with a rigid pose per scene time, particles per scene
// time, and groups that code builds.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Core/math/aabbox.h"
#include "Core/math/affine.h"
#include "Core/math/vector.h"
#include "Core/simulation/simulation_object.h"

namespace vlx::headless {

// The scene's current time in seconds; the run sets it as it evaluates and
// advances the scene.
struct HeadlessScene {
  double time = 0.0;
};

// A triangle list in object coordinates.
struct TriangleList {
  std::vector<VectorT<float, 3>> points;
  std::vector<VectorT<int32_t, 3>> triangles;
  AABBoxT<float, 3> bounds() const;
};

// A closed sphere of slices x stacks quads (triangle fans at the poles),
// 2 * slices * (stacks - 1) triangles, normals (e1 x e2) pointing out.
TriangleList make_sphere(float radius, int slices, int stacks);
// A closed box of 12 triangles, normals pointing out.
TriangleList make_box(const VectorT<float, 3>& lo, const VectorT<float, 3>& hi);

// Object to world at a scene time.
using RigidPose = std::function<Affine3d(double)>;
// A pose fixed at a point, or moving from a point at a constant velocity.
RigidPose fixed_pose(const VectorT<double, 3>& position);
RigidPose moving_pose(const VectorT<double, 3>& position, const VectorT<double, 3>& velocity);

// A rigid mesh object. Its triangle callbacks run from a parallel loop
// over the triangles (serially inside a parallel loop, or when the group has
// a texture that is not thread-safe).
class HeadlessMeshObject : public TriangleSimulationObject {
 public:
  HeadlessMeshObject(std::shared_ptr<const TriangleList> mesh, RigidPose pose,
                     std::shared_ptr<const HeadlessScene> scene);

  void prepare_update() override;
  void update() override;
  int32_t compute_substep_count() override;
  void reserve_mesh_data(PrimitiveMesh& mesh, float t) override;
  void interpolate_mesh_data(PrimitiveMesh& mesh, float t) override;
  void voxelize_triangles(const TriangleCallback& callback, float t) override;

 private:
  // Object to voxel coordinates at the scene's current time.
  Affine3f pose_to_voxels() const;
  // Vertex i at motion fraction t.
  VectorT<float, 3> vertex_at(size_t i, float t) const;

  std::shared_ptr<const TriangleList> mesh_;
  RigidPose pose_;
  std::shared_ptr<const HeadlessScene> scene_;
  int32_t point_offset_ = 0;
  int32_t triangle_offset_ = 0;
};

struct HeadlessParticle {
  bool active = true;
  VectorT<double, 3> position{{0.0, 0.0, 0.0}};  // world
  VectorT<double, 3> velocity{{0.0, 0.0, 0.0}};  // world units per second
  float age = 0.0f;
  float size = 1.0f;
  float mass = 1.0f;
};

// Fills a particle system with the channels "active" (first byte 1 or 0),
// "position.x/y/z", "velocity.x/y/z", "age", "size" and "mass".
void fill_particles(ParticleSystem& system, const std::vector<HeadlessParticle>& particles);

// The particles at a scene time.
using ParticleSource = std::function<std::vector<HeadlessParticle>(double)>;

// A particle object over the particles of its source (fill_particles).
class HeadlessParticleObject : public ParticleSimulationObject {
 public:
  HeadlessParticleObject(ParticleSource source, std::shared_ptr<const HeadlessScene> scene);

  void prepare_update() override;
  void update() override;

 private:
  ParticleSource source_;
  std::shared_ptr<const HeadlessScene> scene_;
};

// A group whose update rebuilds its emission filter from its radius.
class HeadlessGroup : public SimulationObjectGroup {
 public:
  using SimulationObjectGroup::SimulationObjectGroup;
  void update() override;
};

// A group set whose groups a function builds at every object update.
class HeadlessGroupSet : public SimObjGroupSet {
 public:
  using Builder = std::function<std::vector<std::shared_ptr<SimulationObjectGroup>>(HeadlessGroupSet&)>;
  explicit HeadlessGroupSet(Builder builder) : builder_(std::move(builder)) {}
  void build_groups() override;

 private:
  Builder builder_;
};

}  // namespace vlx::headless
