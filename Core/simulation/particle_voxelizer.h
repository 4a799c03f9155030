#pragma once
// Particle voxelization: each live particle is splatted as a sphere of the
// filter's radius swept along its motion over the substep (a capsule), with
// a weight that falls off linearly from the capsule's axis.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Core/math/affine.h"
#include "Core/math/number_util.h"
#include "Core/math/voxel_index.h"
#include "Core/simulation/voxelization.h"
#include "Core/util/parallel.h"

namespace vlx {

namespace detail {

// The particle channels and per-call settings of one splat. `valid` is false
// when "active" or a position channel is missing; channels shorter than the
// particle count count as missing.
struct ParticleSplatInput {
  bool valid = false;
  long count = 0;
  const float* active = nullptr;
  const float* position[3] = {nullptr, nullptr, nullptr};
  const float* velocity[3] = {nullptr, nullptr, nullptr};  // null when not read
  const float* attribute = nullptr;                        // age, size or mass
  int32_t mode = EMISSION_ATTRIBUTE_NONE;
  Affine3f world2grid = Affine3f::identity();
  float streak_time = 0.0f;
};

// Looks the channels up (moving them to the CPU; a channel without data
// throws here, before anything is written) and derives the settings.
ParticleSplatInput prepare_particle_splat(const ParticleSystem& particles, const SimulationObjectGroup& group,
                                          bool need_velocity);

inline bool particle_active(const float* active, long i) {
  return reinterpret_cast<const unsigned char*>(active + i)[0] != 0;
}

}  // namespace detail

// Splats every live particle into the voxels of `clip`, calling
// action(x, y, z, squared distance, base, record) for each voxel centre
// within the radius of the particle's capsule. need_velocity reads the
// velocities even without streaks; with a velocity matrix the record's
// normal holds the particle's grid velocity (the matrix's linear part times
// the particle velocity). Parallel over particles in chunks of neighbours in
// the particle order (serial inside a parallel loop), so that threads seldom
// write the same cache lines; the action runs concurrently and must not
// throw.
template <class Action>
void voxelize_particles(const ParticleSystem& particles, const SimulationObjectGroup& group,
                        const VoxelizationFilter& filter, const AABBoxT<int, 3>& clip, bool need_velocity,
                        const Action& action, const Affine3f* velocity_matrix = nullptr) {
  const detail::ParticleSplatInput in = detail::prepare_particle_splat(particles, group, need_velocity);
  if (!in.valid || clip.empty()) return;
  const float r = float(filter.radius);
  const float ar = std::fabs(r);
  const float r2 = r * r;
  const bool streak = !(in.streak_time == 0.0f);
  const double variation = group.attribute_variation;
  parallel_for_dynamic(0, in.count, 256, [&](long b, long e) {
    VoxelizationTriangle record;
    for (long i = b; i < e; ++i) {
      if (!detail::particle_active(in.active, i)) continue;
      const VectorT<float, 3> p =
          in.world2grid.apply(VectorT<float, 3>{{in.position[0][i], in.position[1][i], in.position[2][i]}});
      VectorT<float, 3> v{{0.0f, 0.0f, 0.0f}};
      if (in.velocity[0]) v = VectorT<float, 3>{{in.velocity[0][i], in.velocity[1][i], in.velocity[2][i]}};
      VectorT<float, 3> q{{0.0f, 0.0f, 0.0f}}, s = p;
      float inv_q2 = 0.0f;
      if (streak) {
        q = in.world2grid.linear(v) * in.streak_time;
        s = p - q;
        inv_q2 = 1.0f / dot(q, q);
      }
      AABBoxT<int, 3> box;
      for (int a = 0; a < 3; ++a) {
        box.min[a] = std::max(lower_index(std::min(s[a], p[a]) - ar), clip.min[a]);
        box.max[a] = std::min(upper_index(std::max(s[a], p[a]) + ar), clip.max[a]);
      }
      if (box.empty()) continue;
      float base = 1.0f;
      if (in.mode != EMISSION_ATTRIBUTE_NONE) {
        float x = 1.0f;
        if (in.mode == EMISSION_ATTRIBUTE_SPEED)
          x = length(v);
        else if (in.attribute)
          x = in.attribute[i];
        base = group.attribute_curve.evaluate(x);
        if (variation > 0.0) {
          const double u = double(random_uint32()) * 0x1p-32;
          base = float(double(base) * (1.0 - variation * (2.0 * u - 1.0)));
        }
      }
      if (velocity_matrix) record.normal = velocity_matrix->linear(v);
      int axis = 0;
      if (std::fabs(q[1]) > std::fabs(q[axis])) axis = 1;
      if (std::fabs(q[2]) > std::fabs(q[axis])) axis = 2;
      if (q[axis] == 0.0f) {
        for (int z = box.min[2]; z <= box.max[2]; ++z)
          for (int y = box.min[1]; y <= box.max[1]; ++y)
            for (int x = box.min[0]; x <= box.max[0]; ++x) {
              const VectorT<float, 3> d = VectorT<float, 3>{{float(x), float(y), float(z)}} - p;
              const float d2 = dot(d, d);
              if (r2 >= d2) action(x, y, z, d2, base, record);
            }
        continue;
      }
      // The capsule slice by slice along its dominant axis, with per-slice
      // ranges on the two others; the exact distance test decides.
      const int a1 = axis == 0 ? 1 : 0, a2 = axis == 2 ? 1 : 2;
      const float h1 = std::fabs(r / std::sin(std::atan2(q[axis], q[a1])));
      const float h2 = std::fabs(r / std::sin(std::atan2(q[axis], q[a2])));
      for (int k = box.min[axis]; k <= box.max[axis]; ++k) {
        float t = (float(k) - s[axis]) / q[axis];
        t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
        const float c1 = s[a1] + t * q[a1], c2 = s[a2] + t * q[a2];
        const int lo1 = std::max(lower_index(c1 - h1), box.min[a1]), hi1 = std::min(upper_index(c1 + h1), box.max[a1]);
        const int lo2 = std::max(lower_index(c2 - h2), box.min[a2]), hi2 = std::min(upper_index(c2 + h2), box.max[a2]);
        VectorT<int, 3> c;
        c[axis] = k;
        for (int j2 = lo2; j2 <= hi2; ++j2) {
          c[a2] = j2;
          for (int j1 = lo1; j1 <= hi1; ++j1) {
            c[a1] = j1;
            const VectorT<float, 3> xf{{float(c[0]), float(c[1]), float(c[2])}};
            const VectorT<float, 3> d = xf - s;
            const float tau = dot(d, q) * inv_q2;
            float d2;
            if (tau <= 0.0f) {
              d2 = dot(d, d);
            } else if (tau >= 1.0f) {
              const VectorT<float, 3> dp = xf - p;
              d2 = dot(dp, dp);
            } else {
              const VectorT<float, 3> dt = d - q * tau;
              d2 = dot(dt, dt);
            }
            if (r2 >= d2) action(c[0], c[1], c[2], d2, base, record);
          }
        }
      }
    }
  });
}

// The two callbacks the source update hands to particle objects: weights
// into the emission target, and the particles' grid velocities into the
// velocity target (by the group's velocity transform).
ParticleSimulationObject::ParticleCallback particle_emission_callback(EmissionTarget& target);
ParticleSimulationObject::ParticleCallback particle_velocity_callback(VelocityTarget& target);

}  // namespace vlx
