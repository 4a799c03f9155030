#pragma once
// Point queries of a cached frame's staggered velocity for things that move
// with the fluid (node-graph particles, the container's particle output):
// the displacement of a massless particle over a time span, and the curl of
// the velocity at a point. Both work on the CPU grids in single precision,
// in voxel coordinates (cell centres at whole numbers); u is sampled half a
// voxel further along x than the point, v along y and w along z, each grid
// clamped into its own extent (NaN coordinates read as 0).
#include <cmath>
#include <memory>

#include "Core/math/field.h"
#include "Core/simulation/advection_kernels.h"
#include "Core/simulation/fluid_tools3d_loops.h"

namespace vlx {

// The velocity grids of a frame and how a trace is measured: `span` is the
// trace's duration in the grids' units (voxels per unit velocity), `scale`
// turns the voxel displacement into the caller's unit.
struct ParticleTraceFields {
  std::shared_ptr<FieldT<float>> u, v, w;
  float scale = 1.0f;
  float span = 0.0f;
};

// Steps after which a trace stops where it is: at most one voxel along the
// fastest axis per step, so far beyond any grid.
constexpr int kMaxParticleTraceSteps = 1 << 16;

namespace particle_trace_detail {

inline bool usable(const std::shared_ptr<FieldT<float>>& f) {
  return f && f->nx() >= 2 && f->ny() >= 2 && f->nz() >= 2;
}

inline bool finite(float a) { return a - a == 0.0f; }

}  // namespace particle_trace_detail

// Moves the point (x0, y0, z0) through the velocity for `span`: each step
// goes 1 / (largest speed component) (2^23 at rest), the last two steps of a
// trace share what is left equally once a full step would overshoot, and
// the last step ends exactly at the span. (dx, dy, dz) receive the point's
// displacement times `scale`; the result is the number of steps taken.
//
// The displacement is zero (and the trace ends) when a grid is missing or
// has fewer than two samples on an axis, when the span is not finite, or
// when a sampled velocity is not finite; a trace that reaches
// kMaxParticleTraceSteps ends with the displacement so far.
inline int trace_particle_displacement(const ParticleTraceFields& f, float& dx, float& dy, float& dz, float x0,
                                       float y0, float z0) {
  using particle_trace_detail::finite;
  dx = dy = dz = 0.0f;
  if (!particle_trace_detail::usable(f.u) || !particle_trace_detail::usable(f.v) ||
      !particle_trace_detail::usable(f.w))
    return 0;
  double remaining = f.span;
  if (!std::isfinite(remaining)) return 0;
  const VelocityView vel{tools3d::view_of(*f.u), tools3d::view_of(*f.v), tools3d::view_of(*f.w)};
  float x = x0, y = y0, z = z0;
  int steps = 0;
  while (steps < kMaxParticleTraceSteps) {
    const Vel3 s = sample_face_velocity_clamped<3>(vel, x, y, z);
    if (!finite(s.x) || !finite(s.y) || !finite(s.z)) return steps;
    const float speed = std::fmax(std::fabs(s.x), std::fmax(std::fabs(s.y), std::fabs(s.z)));
    float dt = speed > 0.0f ? 1.0f / speed : 8388608.0f;
    bool last = false;
    if (double(dt) >= remaining) {
      dt = float(remaining);
      last = true;
    } else if (2.0 * double(dt) > remaining) {
      dt = float(remaining * 0.5);
    }
    remaining -= double(dt);
    x += s.x * dt;
    y += s.y * dt;
    z += s.z * dt;
    ++steps;
    if (last) break;
  }
  dx = (x - x0) * f.scale;
  dy = (y - y0) * f.scale;
  dz = (z - z0) * f.scale;
  return steps;
}

// The curl of the staggered velocity at the point p, per unit of
// `voxel_length`: each derivative is the difference of two samples of a
// component half a voxel before and after p along the derivative's axis.
// Zero when a grid is missing or has fewer than two samples on an axis, or
// when the voxel length is not positive.
inline VectorT<float, 3> sample_mac_velocity(float voxel_length, const FieldT<float>* u, const FieldT<float>* v,
                                             const FieldT<float>* w, const VectorT<float, 3>& p) {
  VectorT<float, 3> curl{{0.0f, 0.0f, 0.0f}};
  auto usable = [](const FieldT<float>* g) { return g && g->nx() >= 2 && g->ny() >= 2 && g->nz() >= 2; };
  if (!usable(u) || !usable(v) || !usable(w) || !(voxel_length > 0.0f)) return curl;
  const GridView gu = tools3d::view_of(*u), gv = tools3d::view_of(*v), gw = tools3d::view_of(*w);
  const float x = p[0], y = p[1], z = p[2];
  // A component at a point of the cell-centre space.
  auto U = [&](float a, float b, float c) { return sample_face_component<3, 0, true>(gu, a, b, c); };
  auto V = [&](float a, float b, float c) { return sample_face_component<3, 1, true>(gv, a, b, c); };
  auto W = [&](float a, float b, float c) { return sample_face_component<3, 2, true>(gw, a, b, c); };
  const float dw_dy = W(x, y + 0.5f, z) - W(x, y - 0.5f, z);
  const float dv_dz = V(x, y, z + 0.5f) - V(x, y, z - 0.5f);
  const float du_dz = U(x, y, z + 0.5f) - U(x, y, z - 0.5f);
  const float dw_dx = W(x + 0.5f, y, z) - W(x - 0.5f, y, z);
  const float dv_dx = V(x + 0.5f, y, z) - V(x - 0.5f, y, z);
  const float du_dy = U(x, y + 0.5f, z) - U(x, y - 0.5f, z);
  curl[0] = (dw_dy - dv_dz) / voxel_length;
  curl[1] = (du_dz - dw_dx) / voxel_length;
  curl[2] = (dv_dx - du_dy) / voxel_length;
  return curl;
}

}  // namespace vlx
