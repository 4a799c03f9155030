#pragma once
// A massless particle carried through a frame's staggered velocity grids:
// the tracer that the particle modifiers and the fluid nodes share, and the
// curl of those grids at a point (the particle node's spin).
#include <memory>

#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

// The grids of "velocity.u", "velocity.v" and "velocity.w" (CPU), the factor
// that turns a displacement in voxels into the caller's result, and the time
// span of the trace in the grids' time units.
struct particle_sampler {
  std::shared_ptr<const FieldT<float>> u;
  std::shared_ptr<const FieldT<float>> v;
  std::shared_ptr<const FieldT<float>> w;
  float scale = 1.0f;
  float span = 0.0f;
};

// Trilinear read of a grid at (x, y, z) in its own index space with every
// coordinate clamped to [0, n - 1] (NaN reads as 0). An empty grid reads 0.
float sample_clamped(const FieldT<float>& grid, float x, float y, float z);

// Moves the point (x, y, z) (voxel coordinates, cell centres at whole
// numbers) through the staggered grids for the sampler's span: u is read at
// x + 0.5, v at y + 0.5, w at z + 0.5. Each step lasts 1 / (the fastest
// component at the point), 2^23 in still air; the last step is the rest of
// the span when that is at most one step (so a span of 0 or below is one
// step of the whole span), and the rest is split into two equal steps when
// it is below two. A step therefore moves the point at most one voxel along
// its fastest axis. Writes (end - start) * scale per component and returns
// the number of steps taken. A velocity sample that is not finite, or a
// span that is not finite, gives no displacement; a speed so high that its
// step does not shorten the rest ends the trace where it is, and so does a
// trace of 2^20 steps. All three grids must be set.
int trace_particle_displacement(const particle_sampler& sampler, float& dx, float& dy, float& dz, float x, float y,
                                float z);

// The curl of the staggered grids at the point p, per unit of
// `voxel_length`: each derivative is the difference of two clamped samples
// of a component half a voxel before and after p along the derivative's
// axis. Zero when a grid is missing or the voxel length is not positive.
VectorT<float, 3> sample_mac_velocity(float voxel_length, const FieldT<float>* u, const FieldT<float>* v,
                                      const FieldT<float>* w, const VectorT<float, 3>& p);

}  // namespace vlx
