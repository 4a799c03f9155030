/*
 * Advects the three velocity components one after another, all through the same input velocities.
 * Each gets a semi-Lagrangian step whose departure points are kept in three cache grids. With
 * MacCormack that step is only an intermediate, and a second pass corrects it from those caches
 * and a tracer run the other way. Boundary conditions are applied after each pass.
 */
#include "bench/advection_reference/reference_velocity.h"

#include "Core/math/field_border.h"
#include "Core/simulation/fluid_operators.h"
#include "bench/advection_reference/cpu_advection_loops.h"

namespace vlx::advection_reference {
namespace {

VelocityView velocity_view(const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w) {
  return VelocityView{grid_view(u), grid_view(v), grid_view(w)};
}

void apply_boundary(MField& dst, int stagger, const SimulationParameters& params) {
  switch (stagger) {
    case 0: set_velocity_boundary_u(dst, params); break;
    case 1: set_velocity_boundary_v(dst, params); break;
    default: set_velocity_boundary_w(dst, params); break;
  }
}

}  // namespace

void advect_velocity(const MField comp[3], double dt, double dx, const SimulationParameters& params,
                     MField result[3]) {
  MField in[3] = {comp[0], comp[1], comp[2]};  // aliases
  // The views point into the grids held by in, which therefore has to outlive the loop.
  const VelocityView vel = velocity_view(in[0].cpu(), in[1].cpu(), in[2].cpu());
  const bool maccormack = params.velocity_advection == 1;
  MField cache[3];
  for (MField& c : cache) c.allocate(FIELD_MEMORY_CPU, comp[0].dims());
  for (int c = 0; c < 3; ++c) {
    const FieldT<float>& s = in[c].cpu();
    const TracerSettings tracing{params.advection_tracer, c, vel, dt, dx, params.tracer_parameter, s.dims()};
    // The semi-Lagrangian step, its departure points into the caches.
    MField fwd;
    // Without MacCormack the step is written straight into the result; with it, fwd keeps the step
    // for the correction to read beside the unadvected s.
    MField& step = maccormack ? fwd : result[c];
    // The face grids differ in size, u having one more sample along x for instance, so the caches
    // are fitted to each component before pointers into them are taken.
    for (MField& f : cache) f.allocate(FIELD_MEMORY_CPU, s.dims());
    step.allocate(FIELD_MEMORY_CPU, s.dims());
    const CacheRows rows{&cache[0].cpu(), &cache[1].cpu(), &cache[2].cpu()};
    with_advection_kernel(params.advection_interpolation, [&](const auto& kernel) {
      with_tracer_sources(tracing, [&](const auto& source) { kernel(step.cpu(), s, source, &rows); }, true);
    });
    apply_boundary(step, c, params);
    if (!maccormack) continue;
    // The correction through the forward caches and the backward tracer.
    result[c].allocate(FIELD_MEMORY_CPU, s.dims());
    FieldT<float>& d = result[c].cpu();
    const CachedSource ps{grid_view(cache[0].cpu()), grid_view(cache[1].cpu()), grid_view(cache[2].cpu())};
    with_sampler(params.advection_interpolation, [&](auto sampler) {
      using S = typename correction_sampler<decltype(sampler)>::type;
      with_tracer_sources(tracing, [&](const auto& qs) { maccormack_pass<S>(d, s, fwd.cpu(), ps, qs); }, false);
    });
    // The border is set first, so that whatever the boundary treatment writes there is kept.
    set_border(d, 0.0f, 0);
    apply_boundary(result[c], c, params);
  }
}

}  // namespace vlx::advection_reference
