#pragma once
// Simulation objects: the scene's triangle meshes and particle sets as
// emitters and colliders, their groups (one set of emission settings each)
// and the set of all groups of a run. The core keeps geometry, transforms
// and bounds in voxel or grid coordinates; the host side subclasses the
// objects, groups and set to read its scene.
//
// Voxel coordinates are the container's voxel indices (voxel centres on
// integer points); grid coordinates are voxel coordinates minus the lower
// corner of the run's voxel bounds.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/simulation/simulation_module.h"
#include "Core/math/aabbox.h"
#include "Core/math/affine.h"
#include "Core/math/mfield.h"
#include "Core/math/primitive_mesh.h"
#include "Core/math/rational.h"
#include "Core/math/rational_spline.h"
#include "Core/math/voxelization_triangle.h"
#include "Core/simulation/channel_coupling.h"
#include "Core/simulation/object_group_update.h"
#include "Core/util/parallel.h"

namespace vlx {

class SimulationObjectGroup;
class SimObjGroupSet;
struct VoxelizationFilter;

// What the objects and groups ask of the run that holds them; the pipeline
// manager implements it.
class SimulationObjectContext {
 public:
  virtual ~SimulationObjectContext() = default;
  // The run's fields by channel name, its voxel size, its active grid box
  // in voxels (whose lower corner is grid index 0) and its frame duration.
  virtual FieldSet& field_set() = 0;
  // World to voxel coordinates, and the same shifted to grid coordinates.
  virtual Affine3d get_world2vox_transform() = 0;
  virtual Affine3d get_world2grid_transform() = 0;
  // The container's transform in world units (container to world).
  virtual Affine3d container_transform() = 0;
  // Grows the container to hold a box of voxels reached by sources.
  virtual void add_source_bounds(const AABBoxT<int, 3>& box) = 0;
  // Length of the current substep in seconds.
  virtual double step_duration() = 0;
  // The adaptive box always reaches the container on its closed sides.
  virtual bool snap_closed_sides() = 0;
  // Frames per second of the run's first frame.
  virtual Rational start_frame_rate() = 0;
};

// A texture that scales emission, sampled at grid index positions.
class VolumeTexture {
 public:
  virtual ~VolumeTexture() = default;
  // Must not throw: it is called from parallel loops when thread-safe.
  virtual float sample(float x, float y, float z) = 0;
  virtual bool is_thread_safe() = 0;
};

// The particle attribute that shapes emission.
enum EmissionAttribute : int32_t {
  EMISSION_ATTRIBUTE_NONE = 0,
  EMISSION_ATTRIBUTE_AGE = 1,
  EMISSION_ATTRIBUTE_SIZE = 2,
  EMISSION_ATTRIBUTE_MASS = 3,
  EMISSION_ATTRIBUTE_SPEED = 4,
};

class SimulationObject {
 public:
  virtual ~SimulationObject() = default;

  SimulationObjectGroup* group = nullptr;

  // Called before the scene advances (the pose at the start of the substep).
  virtual void prepare_update() {}
  // Called after the scene advanced (the pose at its end).
  virtual void update() {}
  // Motion samples the object needs this substep; called right after update.
  virtual int32_t compute_substep_count() { return 1; }
  // Box of the voxels the object may reach, in voxel coordinates.
  virtual AABBoxT<float, 3> bounds() = 0;

  // The run behind the object's group set (null when not attached).
  SimulationObjectContext* context() const;
};

class TriangleSimulationObject : public SimulationObject {
 public:
  using TriangleCallback = std::function<void(VoxelizationTriangle&)>;

  // Each vertex's motion over the substep, in object coordinates.
  std::vector<VectorT<float, 3>> vertex_steps;
  // First element id of this object's vertices in the group set; -1 none.
  int32_t first_id = -1;
  // Object to voxel coordinates at the start and end of the substep.
  Affine3f previous_obj2vox = Affine3f::identity();
  Affine3f current_obj2vox = Affine3f::identity();
  // The object in voxel coordinates at the start and end of the substep.
  AABBoxT<float, 3> previous_bounds;
  AABBoxT<float, 3> current_bounds;

  AABBoxT<float, 3> bounds() override;
  // Reserves the object's points and primitives in the mesh for motion
  // fraction t (objects one after the other); the base class has no
  // geometry.
  virtual void reserve_mesh_data(PrimitiveMesh& mesh, float t) {
    (void)mesh;
    (void)t;
  }
  // Fills the reserved range at motion fraction t in grid coordinates; may
  // run for several objects at once.
  virtual void interpolate_mesh_data(PrimitiveMesh& mesh, float t) {
    (void)mesh;
    (void)t;
  }
  // Calls the callback once per triangle at motion fraction t (-1 start of
  // the substep, 0 its end), in grid coordinates; callbacks may run
  // concurrently.
  virtual void voxelize_triangles(const TriangleCallback& callback, float t) {
    (void)callback;
    (void)t;
  }
  // Writes the velocity transform of every vertex at first_id + i.
  virtual void store_vox2vel_transforms(SolidVelocityTransforms& list);

  // Vertex step i turned into grid units (zero, with a log line, past the
  // last vertex).
  VectorT<float, 3> get_vertex_step(unsigned index) const;
  // Object to grid coordinates at motion fraction t in [-1, 0].
  void interpolate_obj2vox_transform(float t, Affine3f& out) const;
};

class ParticleSimulationObject : public SimulationObject {
 public:
  using ParticleCallback = std::function<void(const ParticleSystem&, const SimulationObjectGroup&)>;

  ParticleSystem particles;
  // The particles' box in world coordinates at the start and end of the
  // substep, and the world to voxel transforms of those moments.
  AABBoxT<float, 3> previous_bounds;
  AABBoxT<float, 3> current_bounds;
  Affine3f previous_world2grid = Affine3f::identity();
  Affine3f current_world2grid = Affine3f::identity();

  void prepare_update() override;
  void update() override;
  AABBoxT<float, 3> bounds() override;
  // callback(particles, group); an empty callback throws
  // std::bad_function_call.
  virtual void voxelize_particles(const ParticleCallback& callback);
};

class SimulationObjectGroup {
 public:
  explicit SimulationObjectGroup(SimObjGroupSet* set);
  virtual ~SimulationObjectGroup() = default;

  std::vector<std::shared_ptr<SimulationObject>> objects;
  std::vector<std::shared_ptr<ParticleSimulationObject>> particle_objects;
  std::vector<std::shared_ptr<TriangleSimulationObject>> mesh_objects;
  SimObjGroupSet* group_set = nullptr;
  // Motion samples of the mesh passes of a substep (at least 1 after update).
  int32_t motion_samples = 1;
  // Amount emitted per channel name; "divergence" is a divergence source.
  std::map<std::string, ChannelCoupling> channel_emission;
  double mesh_velocity_scale = 0.0;
  double emission_radius = 0.01;  // voxels
  double particle_velocity_amount = 0.0;
  bool fill_inside = false;
  bool collider = false;
  VectorT<double, 3> force{{0.0, 0.0, 0.0}};
  Affine3d world_to_grid = Affine3d::identity();
  Affine3d velocity_transform = Affine3d::identity();
  double velocity_factor = 1.0;
  int32_t attribute_mode = EMISSION_ATTRIBUTE_NONE;
  double attribute_variation = 0.0;
  RationalSpline attribute_curve;
  std::shared_ptr<VoxelizationFilter> filter;
  std::shared_ptr<VolumeTexture> texture;

  // Refreshes the transforms from the run, then prepares every object.
  virtual void prepare_update();
  // Updates every object and takes the largest motion sample count.
  virtual void update();
  // Brings the texture up to date with the grid transform (the host's).
  virtual void update_grid_transform() {}
  // Union of the objects' bounds, in voxel coordinates.
  virtual AABBoxT<float, 3> bounds();

  // The group emits a force or into some channel.
  bool emits() const;
  // Files an object in `objects` and in the list of its kind, and points
  // it at this group.
  void add_object(const std::shared_ptr<SimulationObject>& object);

  SimulationObjectContext* context() const;
};

class SimObjGroupSet : public ObjectGroupUpdate {
 public:
  ~SimObjGroupSet() override = default;

  // The next free element id; changed only atomically.
  std::atomic<int32_t> next_id{0};
  std::vector<std::shared_ptr<SimulationObjectGroup>> groups;
  SimulationObjectContext* manager = nullptr;

  // Replaces `groups` by the scene's groups (the host's).
  void build_groups() override = 0;

  // Reserves n ids and answers the first.
  int32_t allocate_ids(int32_t n);
  bool has_solids() const override;
  void prepare_update() override;
  // Restarts the element ids, then updates every group.
  void update() override;
  // Grows the container to the groups' bounds, then refreshes every group's
  // grid transform.
  void add_bounds_to_container();
  // Sizes the list to next_id (new entries identity) and lets every mesh
  // object write its entries.
  void store_vox2vel_transforms(SolidVelocityTransforms& list);
};

// Runs body(i) for i in [0, n): in order when there are fewer items than
// threads, else in parallel (dynamic, one item at a time). The body must not
// throw.
template <class Body>
void for_each_object(size_t n, const Body& body) {
  if (long(n) < long(parallel_max_threads())) {
    for (size_t i = 0; i < n; ++i) body(i);
    return;
  }
  parallel_for_dynamic(0, long(n), 1, [&](long b, long e) {
    for (long i = b; i < e; ++i) body(size_t(i));
  });
}

// The voxel box of a world box (centre, size) at this voxel size, one voxel
// wider on every side; the empty box for a non-positive voxel size or size.
AABBoxT<int, 3> voxel_bounds_of_box(const VectorT<double, 3>& center, const VectorT<double, 3>& size,
                                    double voxel_size);

// The smallest box holding the eight transformed corners; empty stays empty.
AABBoxT<float, 3> transform_box(const Affine3f& transform, const AABBoxT<float, 3>& box);

}  // namespace vlx
