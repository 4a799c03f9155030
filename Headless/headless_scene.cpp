/*
 * Builds the meshes, poses, particles and groups that a run without a host simulates. The objects
 * read a shared scene clock: prepare_update must run at the old time and update after the clock
 * has moved, which gives the two ends of a step. A mesh object then hands out its triangles
 * between those ends, either written into a shared mesh (reserve first, then interpolate) or
 * passed one by one to a callback.
 */
#include "Headless/headless_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/simulation/voxelization.h"
#include "Core/util/parallel.h"

namespace vlx::headless {

namespace {

// Appends triangle (a, b, c), turned so that its normal points away from
// `centre`.
void add_outward(TriangleList& m, int32_t a, int32_t b, int32_t c, const VectorT<float, 3>& centre) {
  const auto& p = m.points;
  const VectorT<float, 3> n = cross(p[size_t(b)] - p[size_t(a)], p[size_t(c)] - p[size_t(a)]);
  const VectorT<float, 3> mid = (p[size_t(a)] + p[size_t(b)] + p[size_t(c)]) * (1.0f / 3.0f) - centre;
  // Outward means away from `centre`, which suits convex shapes around that point. Swapping b and
  // c reverses the normal; a zero product keeps the given order.
  if (dot(n, mid) < 0.0f) std::swap(b, c);
  m.triangles.push_back(VectorT<int32_t, 3>{{a, b, c}});
}

}  // namespace

AABBoxT<float, 3> TriangleList::bounds() const {
  AABBoxT<float, 3> b;
  for (const auto& p : points) b.expand(p);
  return b;
}

// Point 0 is the top pole, then come stacks - 1 rings of `slices` points, then the bottom pole.
// With 4 slices and 3 stacks that is 1 + 8 + 1 = 10 points and 16 triangles. Smaller counts are
// raised to 3 slices and 2 stacks.
TriangleList make_sphere(float radius, int slices, int stacks) {
  TriangleList m;
  slices = std::max(3, slices);
  stacks = std::max(2, stacks);
  const VectorT<float, 3> centre{{0.0f, 0.0f, 0.0f}};
  m.points.push_back(VectorT<float, 3>{{0.0f, 0.0f, radius}});
  for (int k = 1; k < stacks; ++k) {
    const double theta = M_PI * double(k) / double(stacks);
    for (int j = 0; j < slices; ++j) {
      const double phi = 2.0 * M_PI * double(j) / double(slices);
      m.points.push_back(VectorT<float, 3>{{float(radius * std::sin(theta) * std::cos(phi)),
                                            float(radius * std::sin(theta) * std::sin(phi)),
                                            float(radius * std::cos(theta))}});
    }
  }
  m.points.push_back(VectorT<float, 3>{{0.0f, 0.0f, -radius}});
  const int32_t bottom = int32_t(m.points.size()) - 1;
  // The modulo closes the ring: with 4 slices, ring(2, 4) is 1 + 4 + 0 = 5, the same point as
  // ring(2, 0).
  auto ring = [&](int k, int j) { return int32_t(1 + (k - 1) * slices + (j % slices)); };
  for (int j = 0; j < slices; ++j) {
    add_outward(m, 0, ring(1, j), ring(1, j + 1), centre);
    add_outward(m, bottom, ring(stacks - 1, j), ring(stacks - 1, j + 1), centre);
    for (int k = 1; k + 1 < stacks; ++k) {
      add_outward(m, ring(k, j), ring(k + 1, j), ring(k + 1, j + 1), centre);
      add_outward(m, ring(k, j), ring(k + 1, j + 1), ring(k, j + 1), centre);
    }
  }
  return m;
}

TriangleList make_box(const VectorT<float, 3>& lo, const VectorT<float, 3>& hi) {
  TriangleList m;
  for (int c = 0; c < 8; ++c)
    m.points.push_back(VectorT<float, 3>{{(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]}});
  const VectorT<float, 3> centre = (lo + hi) * 0.5f;
  // Each face as two triangles of its four corners (corner bit a fixed).
  for (int a = 0; a < 3; ++a)
    for (int side = 0; side < 2; ++side) {
      // For a = 1 and side = 1, fixed is 2, b1 is 4 and b2 is 1, so the face has corners 2, 6, 7,
      // 3 and is split into (2, 6, 7) and (2, 7, 3).
      const int b1 = 1 << ((a + 1) % 3), b2 = 1 << ((a + 2) % 3), fixed = side << a;
      add_outward(m, fixed, fixed | b1, fixed | b1 | b2, centre);
      add_outward(m, fixed, fixed | b1 | b2, fixed | b2, centre);
    }
  return m;
}

RigidPose fixed_pose(const VectorT<double, 3>& position) { return moving_pose(position, {{0.0, 0.0, 0.0}}); }

RigidPose moving_pose(const VectorT<double, 3>& position, const VectorT<double, 3>& velocity) {
  // The lambda holds copies, so the pose outlives the arguments. `position` belongs to time 0: (1,
  // 0, 0) with velocity (0, 2, 0) is at (1, 1, 0) when t = 0.5.
  return [position, velocity](double t) {
    Affine3d a = Affine3d::identity();
    a.col[3] = position + velocity * t;
    return a;
  };
}

// --- mesh objects -------------------------------------------------------------

HeadlessMeshObject::HeadlessMeshObject(std::shared_ptr<const TriangleList> mesh, RigidPose pose,
                                       std::shared_ptr<const HeadlessScene> scene)
    : mesh_(std::move(mesh)), pose_(std::move(pose)), scene_(std::move(scene)) {}

// The product is formed in double and narrowed once, so large world offsets can cancel before
// float rounding.
Affine3f HeadlessMeshObject::pose_to_voxels() const {
  const Affine3d world_to_voxels = group ? group->world_to_grid : Affine3d::identity();
  return static_cast<Affine3f>(world_to_voxels * pose_(scene_->time));
}

// Fraction -1 gives the stored point and 0 the point moved by its whole step; a point without a
// step stays put.
VectorT<float, 3> HeadlessMeshObject::vertex_at(size_t i, float t) const {
  VectorT<float, 3> p = mesh_->points[i];
  if (i < vertex_steps.size()) p += vertex_steps[i] * (t + 1.0f);
  return p;
}

// Must run before the scene clock moves, because update replaces the current transform and leaves
// this one as the start of the motion.
void HeadlessMeshObject::prepare_update() { previous_obj2vox = pose_to_voxels(); }

void HeadlessMeshObject::update() {
  current_obj2vox = pose_to_voxels();
  // The mesh is rigid: its vertices do not move in object coordinates.
  vertex_steps.assign(mesh_->points.size(), VectorT<float, 3>{{0.0f, 0.0f, 0.0f}});
  const AABBoxT<float, 3> own = mesh_->bounds();
  previous_bounds = transform_box(previous_obj2vox, own);
  current_bounds = transform_box(current_obj2vox, own);
  // Ids are allocated for a collider in a group set, one per mesh point; otherwise -1 tells
  // voxelize_triangles that there are none.
  first_id = -1;
  if (group && group->collider && group->group_set)
    first_id = group->group_set->allocate_ids(int32_t(mesh_->points.size()));
}

// Finds the vertex with the longest move in voxels and returns the largest component of that move,
// cut to a whole number: (3.7, -1, 0) gives 3. A mesh with points gives at least 1; the cap of 1e6
// keeps the conversion to int32_t in range.
int32_t HeadlessMeshObject::compute_substep_count() {
  if (mesh_->points.empty()) return 0;
  float longest = -1.0f, largest_component = 0.0f;
  for (size_t i = 0; i < mesh_->points.size(); ++i) {
    const VectorT<float, 3>& p = mesh_->points[i];
    VectorT<float, 3> d = current_obj2vox.apply(p) - previous_obj2vox.apply(p);
    if (i < vertex_steps.size()) d += previous_obj2vox.linear(vertex_steps[i]);
    const float len = dot(d, d);
    if (len > longest) {
      longest = len;
      largest_component = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
    }
  }
  return std::max(1, int32_t(std::min(largest_component, 1e6f)));
}

void HeadlessMeshObject::reserve_mesh_data(PrimitiveMesh& mesh, float t) {
  (void)t;
  // interpolate_mesh_data writes into the ranges that start at these offsets, so it must come
  // after this call.
  point_offset_ = mesh.reserve_points(int32_t(mesh_->points.size()));
  triangle_offset_ = mesh.reserve_triangles(int32_t(mesh_->triangles.size()));
}

void HeadlessMeshObject::interpolate_mesh_data(PrimitiveMesh& mesh, float t) {
  Affine3f to_grid;
  interpolate_obj2vox_transform(t, to_grid);
  AABBoxT<float, 3> box;
  for (size_t i = 0; i < mesh_->points.size(); ++i) {
    const VectorT<float, 3> p = to_grid.apply(vertex_at(i, t));
    mesh.points[size_t(point_offset_) + i] = p;
    box.expand(p);
  }
  // The mesh's own indices start at 0; the shift moves them to its range in the shared point list.
  const VectorT<int32_t, 3> shift{{point_offset_, point_offset_, point_offset_}};
  for (size_t i = 0; i < mesh_->triangles.size(); ++i)
    mesh.triangles[size_t(triangle_offset_) + i] = mesh_->triangles[i] + shift;
  mesh.bounds.expand_locked(box, mesh.bounds_lock);
}

void HeadlessMeshObject::voxelize_triangles(const TriangleCallback& callback, float t) {
  Affine3f to_grid;
  interpolate_obj2vox_transform(t, to_grid);
  const auto& tris = mesh_->triangles;
  auto run = [&](long b, long e) {
    // Each chunk refills a record of its own, so parallel chunks do not overwrite each other's
    // triangles.
    VoxelizationTriangle record;
    record.per_vertex_ids = true;
    for (long i = b; i < e; ++i) {
      for (int v = 0; v < 3; ++v) {
        const int32_t p = tris[size_t(i)][v];
        record.vertices[v] = to_grid.apply(vertex_at(size_t(p), t));
        record.ids[v] = first_id >= 0 ? first_id + p : -1;
      }
      callback(record);
    }
  };
  // A texture that is not thread-safe is sampled from this thread only.
  if (group && group->texture && !group->texture->is_thread_safe())
    run(0, long(tris.size()));
  else
    parallel_for_dynamic(0, long(tris.size()), 16, run);
}

// --- particle objects -----------------------------------------------------------

namespace {

AABBoxT<float, 3> active_box(const std::vector<HeadlessParticle>& ps) {
  AABBoxT<float, 3> b;
  for (const auto& p : ps)
    if (p.active) b.expand(static_cast<VectorT<float, 3>>(p.position));
  return b;
}

}  // namespace

HeadlessParticleObject::HeadlessParticleObject(ParticleSource source, std::shared_ptr<const HeadlessScene> scene)
    : source_(std::move(source)), scene_(std::move(scene)) {}

void HeadlessParticleObject::prepare_update() {
  ParticleSimulationObject::prepare_update();
  previous_bounds = active_box(source_(scene_->time));
}

void fill_particles(ParticleSystem& system, const std::vector<HeadlessParticle>& ps) {
  system.resize(ps.size());
  static const char* const kNames[] = {"active",     "position.x", "position.y", "position.z", "velocity.x",
                                       "velocity.y", "velocity.z", "age",        "size",       "mass"};
  float* c[10];
  // Fetched after the resize, so the pointers match the new size; the slot numbers below follow
  // the order of kNames.
  for (int k = 0; k < 10; ++k) c[k] = system.channel(kNames[k])->cpu().data();
  for (size_t i = 0; i < ps.size(); ++i) {
    const uint32_t active = ps[i].active ? 1u : 0u;
    // The flag goes in as integer bits, although the channel is addressed as float: the float 1.0
    // has a first byte of 0 on a little-endian machine.
    std::memcpy(c[0] + i, &active, sizeof active);
    for (int a = 0; a < 3; ++a) {
      c[1 + a][i] = float(ps[i].position[a]);
      c[4 + a][i] = float(ps[i].velocity[a]);
    }
    c[7][i] = ps[i].age;
    c[8][i] = ps[i].size;
    c[9][i] = ps[i].mass;
  }
}

void HeadlessParticleObject::update() {
  ParticleSimulationObject::update();
  const std::vector<HeadlessParticle> ps = source_(scene_->time);
  fill_particles(particles, ps);
  current_bounds = active_box(ps);
}

// --- groups -----------------------------------------------------------------------

void HeadlessGroup::update() {
  // A new filter replaces the old one, so a holder of the old one keeps its values.
  auto f = std::make_shared<VoxelizationFilter>();
  f->radius = emission_radius;
  f->inverse_radius = 1.0 / emission_radius;
  filter = f;
  attribute_curve.update();
  SimulationObjectGroup::update();
}

// Without a builder the list becomes empty; earlier groups are not kept.
void HeadlessGroupSet::build_groups() { groups = builder_ ? builder_(*this) : decltype(groups){}; }

}  // namespace vlx::headless
