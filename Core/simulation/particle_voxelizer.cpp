/*
 * Reads a particle system's channels into plain pointers and settings for one splat, and builds
 * the callbacks that write particles into an emission or a velocity target. Each callback clips
 * its target's box and passes voxelize_particles an action to run per covered voxel; that template
 * calls prepare_particle_splat first and stops if the result is not valid. The callbacks hold
 * their target by reference, so it must outlive them.
 */
#include "Core/simulation/particle_voxelizer.h"

#include "Core/math/rational.h"

namespace vlx {

namespace detail {

namespace {

// The channel's CPU values when it exists and holds at least `count`.
const float* channel_values(const ParticleSystem& ps, const char* name, long count) {
  const auto f = ps.find_channel(name);
  if (!f) return nullptr;
  FieldT<float>& cpu = f->cpu();
  return long(cpu.voxel_count()) >= count ? cpu.data() : nullptr;
}

}  // namespace

ParticleSplatInput prepare_particle_splat(const ParticleSystem& ps, const SimulationObjectGroup& group,
                                          bool need_velocity) {
  ParticleSplatInput in;
  in.count = long(ps.count());
  static const char* const kPosition[3] = {"position.x", "position.y", "position.z"};
  static const char* const kVelocity[3] = {"velocity.x", "velocity.y", "velocity.z"};
  in.active = channel_values(ps, "active", in.count);
  for (int a = 0; a < 3; ++a) in.position[a] = channel_values(ps, kPosition[a], in.count);
  const float* velocity[3];
  for (int a = 0; a < 3; ++a) velocity[a] = channel_values(ps, kVelocity[a], in.count);
  const bool has_velocity = velocity[0] && velocity[1] && velocity[2];
  // Leaves valid false, so nothing is splatted; missing velocities are not fatal and only turn off
  // what depends on them.
  if (!in.active || !in.position[0] || !in.position[1] || !in.position[2]) return in;

  in.mode = group.attribute_mode;
  const char* attribute_name = in.mode == EMISSION_ATTRIBUTE_AGE    ? "age"
                               : in.mode == EMISSION_ATTRIBUTE_SIZE ? "size"
                               : in.mode == EMISSION_ATTRIBUTE_MASS ? "mass"
                                                                    : nullptr;
  if (attribute_name) {
    in.attribute = channel_values(ps, attribute_name, in.count);
    // Without the channel the mode drops to none, so each particle keeps the base weight 1 and the
    // attribute curve is not evaluated.
    if (!in.attribute) in.mode = EMISSION_ATTRIBUTE_NONE;
  } else if (in.mode == EMISSION_ATTRIBUTE_SPEED && !has_velocity) {
    in.mode = EMISSION_ATTRIBUTE_NONE;
  }

  SimulationObjectContext* ctx = group.context();
  in.world2grid = static_cast<Affine3f>(ctx ? ctx->get_world2grid_transform() : group.world_to_grid);
  if (ctx) {
    // The scene time of one substep: its share of the frame over the frame
    // rate.
    Rational rate = ctx->start_frame_rate();
    // den / num is the length of a frame in seconds: a step of half the frame duration at 24/1
    // gives 0.5 * 1/24, about 0.0208. Without a context streak_time stays 0 and particles splat as
    // plain spheres.
    rate.normalize();
    in.streak_time =
        float((ctx->step_duration() / ctx->field_set().frame_duration()) * (double(rate.den) / double(rate.num)));
  }
  // The three velocity pointers are set together or not at all, which lets voxelize_particles test
  // only the first.
  const bool read_velocity = need_velocity || in.mode == EMISSION_ATTRIBUTE_SPEED || !(in.streak_time == 0.0f);
  if (read_velocity && has_velocity)
    for (int a = 0; a < 3; ++a) in.velocity[a] = velocity[a];
  in.valid = true;
  return in;
}

}  // namespace detail

ParticleSimulationObject::ParticleCallback particle_emission_callback(EmissionTarget& target) {
  return [&target](const ParticleSystem& ps, const SimulationObjectGroup& group) {
    FieldT<float>& out = target.target;
    const VoxelizationFilter& filter = target.filter;
    // The action writes to out(x, y, z) directly, so this intersection is what keeps its indices
    // inside the grid.
    const AABBoxT<int, 3> clip = intersect(target.clip, grid_box(out.dims()));
    voxelize_particles(ps, group, filter, clip, false,
                       [&](int x, int y, int z, float d2, float base, VoxelizationTriangle& record) {
                         const float w = emission_value(filter, record, x, y, z, std::sqrt(d2), base);
                         if (w > 0.0f) store_larger_magnitude(out(x, y, z), w);
                       });
  };
}

ParticleSimulationObject::ParticleCallback particle_velocity_callback(VelocityTarget& target) {
  return [&target](const ParticleSystem& ps, const SimulationObjectGroup& group) {
    const AABBoxT<int, 3> clip = intersect(target.clip, velocity_cell_box(target));
    // The matrix lives on this call's stack; passing its address works because voxelize_particles
    // finishes with it before returning. It turns each particle velocity into the record's normal.
    const Affine3f matrix = static_cast<Affine3f>(group.velocity_transform);
    voxelize_particles(
        ps, group, target.filter, clip, true,
        [&](int x, int y, int z, float d2, float base, VoxelizationTriangle& record) {
          splat_face_velocity(target, record, x, y, z, d2, base);
        },
        &matrix);
  };
}

}  // namespace vlx
