/*
 * Works out which voxels the scene's meshes and particle sets can reach in a substep, and how fast
 * mesh surfaces move. The set passes prepare_update (before the scene advances) and update (after
 * it) to its groups, and they pass them to their objects. Boxes travel back up through
 * add_bounds_to_container, while store_vox2vel_transforms writes one transform per mesh vertex.
 * Objects find the run through raw pointers from object to group to set to manager; a gap in that
 * chain gives a null context.
 */
#include "Core/simulation/simulation_object.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Core/math/voxel_index.h"
#include "Core/util/logger.h"

namespace vlx {

namespace {

// The box grown by `pad` on all six sides (nothing for an empty box).
AABBoxT<float, 3> grown(AABBoxT<float, 3> b, float pad) {
  if (b.empty()) return b;
  for (int a = 0; a < 3; ++a) {
    b.min[a] -= pad;
    b.max[a] += pad;
  }
  return b;
}

bool nonzero(double v) { return !(v == 0.0); }  // NaN counts as non-zero

// Subtracts the grid's lower corner from a transform's translation (nothing
// when the grid is empty).
template <typename T>
void shift_to_grid(AffineT<T>& t, SimulationObjectContext* ctx) {
  if (!ctx) return;
  const AABBoxT<int, 3> vb = ctx->field_set().voxel_bounds();
  if (vb.empty()) return;
  for (int a = 0; a < 3; ++a) t.col[3][a] -= T(vb.min[a]);
}

}  // namespace

// --- objects ----------------------------------------------------------------

SimulationObjectContext* SimulationObject::context() const { return group ? group->context() : nullptr; }

// Stays empty unless the mesh can affect the grid: it emits with a radius or a filled inside,
// passes on its motion with a radius, or is a collider while closed sides are snapped. The result
// joins the start and end boxes; the emission radius pads them only for emission or motion, so a
// pure collider keeps its bare box.
AABBoxT<float, 3> TriangleSimulationObject::bounds() {
  if (!group) return {};
  const SimulationObjectGroup& g = *group;
  SimulationObjectContext* ctx = context();
  const bool emits = g.emits();
  const bool moves = nonzero(g.mesh_velocity_scale);
  const bool counts = (emits && (g.emission_radius > 0.0 || (g.fill_inside && !g.collider))) ||
                      (moves && g.emission_radius > 0.0) || (g.collider && ctx && ctx->snap_closed_sides());
  if (!counts) return {};
  AABBoxT<float, 3> a = previous_bounds, b = current_bounds;
  if (emits || moves) {
    const float pad = std::fabs(float(g.emission_radius));
    a = grown(a, pad);
    b = grown(b, pad);
  }
  a.expand(b);
  return a;
}

// A step is a displacement, so only the linear part of the transform applies; the translation
// would add the object's position to it.
VectorT<float, 3> TriangleSimulationObject::get_vertex_step(unsigned index) const {
  if (index < vertex_steps.size()) return previous_obj2vox.linear(vertex_steps[index]);
  log_message("get_vertex_step idx out of range " + std::to_string(index) + " of " +
                  std::to_string(vertex_steps.size()),
              LogLevel::Error);
  return {{0.0f, 0.0f, 0.0f}};
}

void TriangleSimulationObject::interpolate_obj2vox_transform(float t, Affine3f& out) const {
  // Maps t from [-1, 0] to a weight in [0, 1]: t = -1 gives the start pose, t = -0.25 gives 0.75
  // of the way to the end pose.
  const float f = t + 1.0f;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r)
      out.col[c][r] = previous_obj2vox.col[c][r] + (current_obj2vox.col[c][r] - previous_obj2vox.col[c][r]) * f;
  shift_to_grid(out, context());
}

void TriangleSimulationObject::store_vox2vel_transforms(SolidVelocityTransforms& list) {
  SimulationObjectContext* ctx = context();
  if (first_id < 0 || !ctx) return;
  Affine3d t0 = static_cast<Affine3d>(previous_obj2vox), t1 = static_cast<Affine3d>(current_obj2vox);
  shift_to_grid(t0, ctx);
  shift_to_grid(t1, ctx);
  // M maps a grid position at the end of the substep to where the same
  // material point was at its start; an object at rest gives exactly I.
  const Affine3d m = previous_obj2vox == current_obj2vox ? Affine3d::identity() : t0 * inverse(t1);
  const double s = ctx->field_set().voxel_size() / ctx->step_duration();
  // Velocity is (p - M p) * s for an end position p, in world units per second. With voxel size
  // 0.1 and a step of 0.04 s, s is 2.5, so an object shifted by 2 voxels along x gets a
  // translation column of 5 there. A vertex's own step adds to that column only.
  Affine3d v;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) v.col[c][r] = ((c == r ? 1.0 : 0.0) - m.col[c][r]) * s;
  Affine3d step_to_velocity = t0;
  for (int c = 0; c < 3; ++c) step_to_velocity.col[c] *= s;
  const Affine3f rigid = static_cast<Affine3f>(v);
  const long first = first_id;
  // Stops at the end of the list, which was sized from the ids handed out, even if the object has
  // more vertices than that.
  const long count = std::min<long>(long(vertex_steps.size()), long(list.size()) - first);
  parallel_for(0, count, 4096, [&](long b, long e) {
    for (long i = b; i < e; ++i) {
      Affine3f entry = rigid;
      const VectorT<double, 3> d = step_to_velocity.linear(static_cast<VectorT<double, 3>>(vertex_steps[size_t(i)]));
      entry.col[3] = static_cast<VectorT<float, 3>>(v.col[3] + d);
      list[size_t(first + i)] = entry;
    }
  });
}

void ParticleSimulationObject::prepare_update() {
  // The group refreshes world_to_grid before it prepares its objects, so this copy belongs to the
  // start of the substep. It maps to voxel coordinates, without the grid shift.
  if (group) previous_world2grid = static_cast<Affine3f>(group->world_to_grid);
}

void ParticleSimulationObject::update() {
  if (group) current_world2grid = static_cast<Affine3f>(group->world_to_grid);
}

// Unlike a mesh, a particle set that neither emits nor passes on motion still reports its box,
// just without padding.
AABBoxT<float, 3> ParticleSimulationObject::bounds() {
  if (previous_bounds.empty() && current_bounds.empty()) return {};
  AABBoxT<float, 3> a = transform_box(previous_world2grid, previous_bounds);
  AABBoxT<float, 3> b = transform_box(current_world2grid, current_bounds);
  if (group && (group->emits() || nonzero(group->mesh_velocity_scale))) {
    const float pad = std::fabs(float(group->emission_radius));
    a = grown(a, pad);
    b = grown(b, pad);
  }
  a.expand(b);
  return a;
}

void ParticleSimulationObject::voxelize_particles(const ParticleCallback& callback) { callback(particles, *group); }

// --- groups -----------------------------------------------------------------

SimulationObjectGroup::SimulationObjectGroup(SimObjGroupSet* set) : group_set(set) {}

SimulationObjectContext* SimulationObjectGroup::context() const { return group_set ? group_set->manager : nullptr; }

// The sign does not matter: a force of (0, -3, 0) or a negative channel amount counts as emission
// too.
bool SimulationObjectGroup::emits() const {
  const double f = std::max({std::fabs(force[0]), std::fabs(force[1]), std::fabs(force[2])});
  if (f > 0.0) return true;
  for (const auto& [name, coupling] : channel_emission)
    if (nonzero(coupling.amount)) return true;
  return false;
}

void SimulationObjectGroup::add_object(const std::shared_ptr<SimulationObject>& object) {
  object->group = this;
  objects.push_back(object);
  if (auto p = std::dynamic_pointer_cast<ParticleSimulationObject>(object)) particle_objects.push_back(p);
  if (auto m = std::dynamic_pointer_cast<TriangleSimulationObject>(object)) mesh_objects.push_back(m);
}

void SimulationObjectGroup::prepare_update() {
  // The transforms must be set before the objects are prepared, because particle objects copy
  // world_to_grid. Without a context the earlier values stay.
  if (SimulationObjectContext* ctx = context()) {
    world_to_grid = ctx->get_world2vox_transform();
    velocity_transform = inverse(ctx->container_transform());
  }
  for_each_object(objects.size(), [&](size_t i) { objects[i]->prepare_update(); });
}

void SimulationObjectGroup::update() {
  motion_samples = 1;
  std::atomic<int32_t> most{1};
  for_each_object(objects.size(), [&](size_t i) {
    objects[i]->update();
    const int32_t n = objects[i]->compute_substep_count();
    int32_t seen = most.load(std::memory_order_relaxed);
    // Lock-free maximum over objects that may update in parallel. A failed exchange reloads
    // `seen`, so a thread holding 3 gives up once another has stored 5, and retries if the stored
    // value is still smaller.
    while (n > seen && !most.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
  });
  motion_samples = most.load();
}

AABBoxT<float, 3> SimulationObjectGroup::bounds() {
  AABBoxT<float, 3> b;
  for (const auto& o : objects) b.expand(o->bounds());
  return b;
}

// --- the set of groups ------------------------------------------------------

int32_t SimObjGroupSet::allocate_ids(int32_t n) { return next_id.fetch_add(n); }

bool SimObjGroupSet::has_solids() const {
  return std::any_of(groups.begin(), groups.end(), [](const auto& g) { return g->collider; });
}

void SimObjGroupSet::prepare_update() {
  for (const auto& g : groups) g->prepare_update();
}

void SimObjGroupSet::update() {
  // Must come before the groups update, so that ids reserved during the update start at 0 and can
  // index the velocity transform list.
  next_id.store(0);
  for (const auto& g : groups) g->update();
}

void SimObjGroupSet::add_bounds_to_container() {
  AABBoxT<float, 3> all;
  for (const auto& g : groups) all.expand(g->bounds());
  if (manager) manager->add_source_bounds(index_box(all));
  // Has to follow the growth of the container, which can move the lower corner that grid
  // coordinates are measured from.
  for (const auto& g : groups) g->update_grid_transform();
}

void SimObjGroupSet::store_vox2vel_transforms(SolidVelocityTransforms& list) {
  // Needs the ids of the latest update. Resizing leaves entries already in the list as they are;
  // only added ones start as identity.
  list.resize(size_t(std::max(0, next_id.load())), Affine3f::identity());
  for (const auto& g : groups)
    for_each_object(g->mesh_objects.size(), [&](size_t i) { g->mesh_objects[i]->store_vox2vel_transforms(list); });
}

// --- boxes ------------------------------------------------------------------

AABBoxT<int, 3> voxel_bounds_of_box(const VectorT<double, 3>& c, const VectorT<double, 3>& s, double x) {
  // Written as negated comparisons so that NaN is rejected as well.
  if (!(x > 0.0) || !(s[0] > 0.0) || !(s[1] > 0.0) || !(s[2] > 0.0)) return {};
  AABBoxT<int, 3> b;
  for (int a = 0; a < 3; ++a) {
    // Voxel i spans i - 0.5 to i + 0.5 voxel sizes. For centre 0, size 3 and voxel size 0.5 the
    // box ends at -3 and 3, which gives voxels -3 to 3, and -4 to 4 after the widening below.
    b.min[a] = lower_index(std::floor((c[a] - s[a] / 2) / x + 0.5));
    b.max[a] = upper_index(std::ceil((c[a] + s[a] / 2) / x - 0.5));
  }
  // Tested before widening, since an inverted range such as 1 to 0 would become 0 to 1 and look
  // filled.
  if (b.empty()) return {};
  for (int a = 0; a < 3; ++a) {
    --b.min[a];
    ++b.max[a];
  }
  return b;
}

AABBoxT<float, 3> transform_box(const Affine3f& t, const AABBoxT<float, 3>& b) {
  AABBoxT<float, 3> r;
  if (b.empty()) return r;
  // An affine map takes its extremes over a box at the corners. The bits of `corner` pick the
  // maximum per axis: 5 means max x, min y, max z.
  for (int corner = 0; corner < 8; ++corner) {
    const VectorT<float, 3> p{{(corner & 1) ? b.max[0] : b.min[0], (corner & 2) ? b.max[1] : b.min[1],
                               (corner & 4) ? b.max[2] : b.min[2]}};
    r.expand(t.apply(p));
  }
  return r;
}

}  // namespace vlx
