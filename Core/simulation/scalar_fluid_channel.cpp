/*
 * Carries one named scalar through the substeps on the context's voxel box. begin_update sets the
 * step fraction, advect removes the loss and queues the grid with the velocity, and dissipate
 * gathers the couplings and computes coupled_amount, which add_coupled_to and add_divergence hand
 * on. Whether coupled_amount holds data is itself state: advect subtracts it when present and
 * otherwise works out the loss afresh. By releasing it or not, after_sources and end_update
 * therefore decide which way the next advect goes.
 */
#include "Core/simulation/scalar_fluid_channel.h"

#include <algorithm>
#include <cmath>

#include "Core/io/cache_frame_guard.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/math/mfield_blur.h"
#include "Core/math/spline_field_ops.h"
#include "Core/simulation/active_box.h"
#include "Core/simulation/channel_inside_solid.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/cpu_advection.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/fluid_system.h"
#include "Core/simulation/simulation_object.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/velocity_field.h"

namespace vlx {
namespace {

// The side is asked for on each call because it depends on the calling thread, and hooks may find
// grids that were set up for the other side.
bool computes_on_gpu() { return thread_uses_gpu(current_thread_id()); }

FieldMemoryType thread_memory_type() { return computes_on_gpu() ? FIELD_MEMORY_CUDA : FIELD_MEMORY_CPU; }

// The substep's share of a frame: the step duration times the frame rate of
// the run's start frame.
double step_fraction_of(const SimulationParameters& p) {
  // A copy, since normalize changes the rate and the parameters are const. At 24/1 frames per
  // second a step of 1/48 s gives (1/48) / (1/24) = 0.5.
  Rational rate = p.start_frame.rate;
  rate.normalize();
  return p.step_duration / (double(rate.den) / double(rate.num));
}

// Exponential dissipation: every non-zero mode; linear: 0.
bool is_exponential(const ChannelParameters& cp) { return cp.dissipation_mode != 0; }

// The share of a channel that exponential dissipation removes in one step.
double exponential_fraction(double dissipation, double f) { return 1.0 - std::pow(1.0 - dissipation, f); }

// Whether the coupled amount is still read after the sources of the substep
// (the projection's divergence source) or in the next substep (its removal).
bool keeps_for_next_step(const ChannelParameters& cp) {
  // With a blurred curve the amount is kept, so the next advect subtracts it as it stands and need
  // not fetch and blur the curve again.
  return !cp.curve_channel.empty() && cp.curve_blur_radius > 0.0;
}
// A coupling with amount 0 does not count here, so it does not hold the storage until the
// projection.
bool feeds_divergence(const ChannelParameters& cp) {
  auto it = cp.couplings.find(kDivergenceChannel);
  return it != cp.couplings.end() && it->second.amount != 0.0;
}

}  // namespace

ScalarFluidChannel::ScalarFluidChannel(ModuleContext* owner, const std::string& name)
    : FluidChannel(owner), channel_name(name) {
  value.set_memory_type(thread_memory_type());
  coupled_amount.set_memory_type(thread_memory_type());
}

ScalarFluidChannel::~ScalarFluidChannel() = default;

// Looked up anew on each call, so a changed or removed entry takes effect at once. Callers must
// handle null.
ChannelParameters* ScalarFluidChannel::settings() const {
  auto& all = context->parameters().channel_parameters;
  auto it = all.find(channel_name);
  return it == all.end() ? nullptr : &it->second;
}

bool ScalarFluidChannel::active() const { return context->parameters().simulated_channels.count(channel_name) > 0; }

const std::string& ScalarFluidChannel::name() const { return channel_name; }

// ---------------------------------------------------------------------------
// Hooks

void ScalarFluidChannel::begin_update() {
  // Set before the early returns, so it follows the step duration even when the grid already
  // exists or the channel is inactive.
  step_fraction = step_fraction_of(context->parameters());
  if (value.has_data() || !active()) return;
  const AABBoxT<int, 3> b = context->field_set().voxel_bounds();
  if (b.empty()) return;
  allocate_on_device(value, computes_on_gpu(), box_dims(b));
  value.zero();
}

void ScalarFluidChannel::container_changed(const VectorT<int, 3>& offset) {
  if (!active()) return;
  const AABBoxT<int, 3> b = context->field_set().voxel_bounds();
  if (b.empty()) {
    // With no box left there is no grid to shift, so both grids are dropped; begin_update
    // allocates value again once the box is non-empty.
    value.clear();
    coupled_amount.clear();
  } else {
    const VectorT<int, 3> d = box_dims(b);
    if (value.has_data()) value.set_memory_type(thread_memory_type());
    value.resize_shifted(offset, d, 0.0f);
    // An empty coupled_amount must stay empty: given storage here, it would make the next advect
    // subtract it in place of the dissipation.
    if (coupled_amount.has_data()) {
      coupled_amount.set_memory_type(thread_memory_type());
      coupled_amount.resize_shifted(offset, d, 0.0f);
    }
  }
  // The solid field belongs to the old box and no longer matches the grid.
  solid = nullptr;
}

// The value grid keeps its storage, while the coupled amount is released so that no old removal is
// subtracted later. With a step fraction of 0 the dissipation functions do nothing until
// begin_update sets it again.
void ScalarFluidChannel::clear() {
  if (value.has_data()) value.zero();
  coupled_amount.clear();
  step_fraction = 0.0;
}

void ScalarFluidChannel::content_bounds(AABBoxT<int, 3>& box) {
  const ChannelParameters* cp = settings();
  if (!active() || !cp) return;
  if (value.has_data()) box = find_active_box(value, cp->threshold);
  if (box.empty()) {
    box = AABBoxT<int, 3>();
    return;
  }
  // The active box counts from the grid's own corner, so grid.min moves it to world voxels. With
  // grid.min 10, a box of 3 to 5 on an axis becomes 12 to 16.
  const AABBoxT<int, 3> grid = context->field_set().voxel_bounds();
  for (int a = 0; a < 3; ++a) {
    box.min[a] += grid.min[a] - 1;
    box.max[a] += grid.min[a] + 1;
  }
}

// A null or empty solid changes no cell, but the pointer is still stored and replaces the earlier
// one.
void ScalarFluidChannel::set_solid(MField* solid_field) {
  if (value.has_data() && solid_field && solid_field->has_data())
    set_channel_inside_solid(*solid_field, value, false);
  solid = solid_field;
}

void ScalarFluidChannel::end_frame() { solid = nullptr; }

// Early release for the common case: once the sources are done, only the divergence source or the
// next advect can still need the amount.
void ScalarFluidChannel::after_sources() {
  const ChannelParameters* cp = settings();
  if (!cp || feeds_divergence(*cp) || keeps_for_next_step(*cp)) return;
  coupled_amount.clear();
}

// The divergence coupling no longer counts here, so an amount held only for the projection goes
// now.
void ScalarFluidChannel::end_update() {
  const ChannelParameters* cp = settings();
  if (!cp || keeps_for_next_step(*cp)) return;
  coupled_amount.clear();
}

// ---------------------------------------------------------------------------
// Advection and persistence

void ScalarFluidChannel::advect(VelocityField& velocity) {
  ChannelParameters* cp = settings();
  if (!active() || !value.has_data() || context->parameters().step_duration == 0.0 || !cp) return;
  // Any removal must come before value is queued, so that the advection carries what is left after
  // the loss.
  if (cp->dissipation > 0.0) {
    if (coupled_amount.has_data()) {
      // What the previous substep handed on.
      axpy(value, coupled_amount, value, -1.0f);
    } else {
      // The curve may be a channel queued for advection: it is read as
      // advected, as when each channel advects on its own turn.
      if (!cp->curve_channel.empty()) velocity.advect_queued_channels();
      // Only this branch reads the curve; a pending amount already has its effect worked in.
      MField curve = curve_input(*cp);
      if (is_exponential(*cp))
        dissipate_exponential(*cp, curve);
      else
        dissipate_linear(*cp, curve);
    }
  }
  // Advected with the other channels that share the departure points.
  velocity.queue_channel(value);
}

void ScalarFluidChannel::save(SimulationCacheFrame* frame, const SimulationParameters& p) {
  if (!frame || !active() || !p.cached_channels.count(channel_name) || !value.has_data()) return;
  const double s = p.voxel_size;
  // The voxel size stands on the diagonal and the last three entries are 0; the grid's position is
  // passed separately as the box's min corner.
  const double transform[12] = {s, 0, 0, 0, s, 0, 0, 0, s, 0, 0, 0};
  // A solid whose field was released since (the work fields are cleared
  // between substeps) counts as none.
  if (solid && solid->has_data() && p.extrapolate_into_solids) {
    // The solid cells are filled in a copy, so the extrapolated values reach the frame but not the
    // running simulation.
    MField copy;
    copy.copy_from(value);
    set_channel_inside_solid(*solid, copy, true);
    frame->add_channel(copy, channel_name, p.voxel_bounds.min, transform);
    return;
  }
  frame->add_channel(value, channel_name, p.voxel_bounds.min, transform);
}

void ScalarFluidChannel::load(CacheFrameGuard& frame) {
  // A channel absent from the frame is cleared, so the state before the load does not live on.
  if (!frame.has_channel(channel_name)) {
    clear();
    return;
  }
  value.copy_from(frame.field(channel_name));
}

MField ScalarFluidChannel::field(const std::string& name) { return name == channel_name ? value : MField(); }

// ---------------------------------------------------------------------------
// Removal, couplings and dissipation

MField ScalarFluidChannel::curve_input(const ChannelParameters& cp) {
  MField d = context->field_set().field(cp.curve_channel);
  // The negated test also turns away a NaN radius.
  if (!d.has_data() || !(cp.curve_blur_radius > 0.0)) return d;
  MField b, tmp;
  // The blur works on a copy because the curve field belongs to another channel. The radius is
  // converted to voxels: 0.5 at a voxel size of 0.1 gives 5.
  b.copy_from(d);
  allocate_on_device(tmp, d.memory_type() == FIELD_MEMORY_CUDA, d.dims());
  box_blur3D(b, tmp, cp.curve_blur_radius / context->parameters().voxel_size);
  return b;
}

void ScalarFluidChannel::dissipate_linear(ChannelParameters& cp, MField& curve) {
  if (!value.has_data() || cp.dissipation <= 0.0 || step_fraction == 0.0) return;
  // Dissipation is per frame: 0.4 with a step fraction of 0.5 gives 0.2 for this substep.
  const float a = float(cp.dissipation * step_fraction);
  if (curve.has_data())
    decay_linear(value, value, curve, cp.curve, a);
  else
    add_max0(value, value, -a);
}

void ScalarFluidChannel::dissipate_exponential(ChannelParameters& cp, MField& curve) {
  if (!value.has_data() || cp.dissipation <= 0.0 || step_fraction == 0.0) return;
  // The share that stays. Dissipation 0.19 at a step fraction of 0.5 gives 0.81^0.5 = 0.9, and two
  // such substeps leave 0.81, the same as one whole frame.
  const double q = std::pow(1.0 - cp.dissipation, step_fraction);
  if (curve.has_data())
    decay_exponential(value, value, curve, cp.curve, float(1.0 - q));
  else
    scal(value, value, float(q));
}

void ScalarFluidChannel::allocate_coupled() {
  const VectorT<int, 3> d = value.dims();
  const FieldMemoryType side = thread_memory_type();
  // Storage that already fits is reused with its old contents; the callers fill it straight after
  // this call.
  if (coupled_amount.has_data() && coupled_amount.memory_type() == side && coupled_amount.dims() == d) return;
  allocate_on_device(coupled_amount, side == FIELD_MEMORY_CUDA, d);
}

// Uses the same a as dissipate_linear but writes to coupled_amount and leaves value alone; the
// loss itself is taken in the next advect.
void ScalarFluidChannel::compute_coupled_linear(ChannelParameters& cp, MField& curve) {
  if (!value.has_data() || cp.couplings.empty() || cp.dissipation <= 0.0 || step_fraction == 0.0) return;
  const float a = float(cp.dissipation * step_fraction);
  allocate_coupled();
  if (curve.has_data())
    emit_linear(coupled_amount, value, curve, cp.curve, a);
  else
    min_a_x(coupled_amount, value, a);
}

void ScalarFluidChannel::compute_coupled_exponential(ChannelParameters& cp, MField& curve) {
  if (!value.has_data() || cp.couplings.empty() || cp.dissipation <= 0.0 || step_fraction == 0.0) return;
  // The complement of the factor in dissipate_exponential: where that keeps 0.9, this hands on
  // 0.1.
  const float r = float(exponential_fraction(cp.dissipation, step_fraction));
  allocate_coupled();
  if (curve.has_data())
    emit_exponential(coupled_amount, value, curve, cp.curve, r);
  else
    scal(coupled_amount, value, r);
}

void ScalarFluidChannel::dissipate() {
  if (!active() || !value.has_data()) return;
  // The couplings come first, so the clamp and the border also act on what other channels add, and
  // the amount handed on is computed from the finished values.
  context->apply_channel_couplings(value, channel_name);
  max_a_x(value, value, 0.0f);
  set_field_border(value, 0.0f);
  ChannelParameters* cp = settings();
  // Without couplings nothing is handed on; advect then computes the dissipation by itself.
  if (!cp || cp->dissipation <= 0.0 || cp->couplings.empty()) return;
  MField curve = curve_input(*cp);
  if (is_exponential(*cp))
    compute_coupled_exponential(*cp, curve);
  else
    compute_coupled_linear(*cp, curve);
}

void ScalarFluidChannel::add_coupled_to(MField& target, const std::string& target_name) {
  const ChannelParameters* cp = settings();
  if (!cp || !coupled_amount.has_data()) return;
  auto it = cp->couplings.find(target_name);
  if (it == cp->couplings.end()) return;
  const ChannelCoupling& c = it->second;
  if (c.additive) {
    axpy(target, coupled_amount, target, float(c.amount));
    return;
  }
  // Dividing by the step's removal fraction turns the removed amount back
  // into the level it came from. The same mode test as the removal itself:
  // any non-zero mode dissipates exponentially.
  const double f = step_fraction_of(context->parameters());
  // With dissipation 0.19 and f = 0.5, r is 0.1, so 0.2 removed from a level of 2 gives 2 again.
  // In linear mode r is f alone, which turns 0.2 per substep into 0.4 per frame.
  const double r = is_exponential(*cp) ? exponential_fraction(cp->dissipation, f) : f;
  max_ax_y(target, coupled_amount, target, float(c.amount / r));
}

bool ScalarFluidChannel::is_coupled_to(const std::string& channel) const {
  const ChannelParameters* cp = settings();
  return cp && cp->couplings.count(channel) > 0;
}

bool ScalarFluidChannel::add_divergence(MField& divergence) {
  const ChannelParameters* cp = settings();
  if (!cp || !coupled_amount.has_data()) return false;
  auto it = cp->couplings.find(kDivergenceChannel);
  if (it == cp->couplings.end()) return false;
  // Dividing by the step turns an amount per step into a rate: amount 2 with a step of 0.1 gives a
  // factor of 20.
  axpy(divergence, coupled_amount, divergence, float(it->second.amount / context->parameters().step_duration));
  return true;
}

void ScalarFluidChannel::apply_coupling(const std::shared_ptr<SimulationObjectGroup>& group, MField& emission) {
  if (!group || !active() || !value.has_data()) return;
  auto it = group->channel_emission.find(channel_name);
  if (it == group->channel_emission.end()) return;
  const float amount = float(it->second.amount);
  // Needed for the maximum branch too, where an amount of 0 would still raise negative values to
  // 0.
  if (amount == 0.0f) return;
  if (it->second.additive)
    axpy(value, emission, value, amount);
  else
    max_ax_y(value, emission, value, amount);
}

// ---------------------------------------------------------------------------
// Diffusion and buoyancy

void ScalarFluidChannel::diffuse() {
  const ChannelParameters* cp = settings();
  const SimulationParameters& p = context->parameters();
  if (!active() || !value.has_data() || !cp || p.step_duration <= 0.0 || cp->diffusion <= 0.0) return;
  MField tmp;
  const VectorT<int, 3> d = value.dims();
  allocate_on_device(tmp, value.memory_type() == FIELD_MEMORY_CUDA, d);
  // One kernel serves the whole grid, so the longest axis is passed. The member cache lives on
  // between substeps.
  kernel_cache.update(std::max({d[0], d[1], d[2]}), p.voxel_size, cp->diffusion, p.step_duration);
  convolve_field(kernel_cache.kernel(), value, tmp);
}

void ScalarFluidChannel::apply(VelocityField& velocity) {
  const ChannelParameters* cp = settings();
  if (!cp || cp->buoyancy <= 0.0 || !active() || !value.has_data()) return;
  // The direction sets no strength, as it is normalised below. With step 0.1, buoyancy 4 and
  // direction (0, 3, 4), s is 0.2 and the axis factors are 0, 0.12 and 0.16.
  const double s = 0.5 * context->parameters().step_duration * cp->buoyancy;
  const VectorT<double, 3>& dir = cp->buoyancy_direction;
  const double len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  double n[3] = {0.0, 0.0, 0.0};
  // A direction of almost no length leaves n at 0, which avoids the division and gives no force.
  if (!(len < 1e-20))
    for (int a = 0; a < 3; ++a) n[a] = dir[a] / len;
  add_center_to_mac(velocity.u, velocity.v, velocity.w, value, float(s * n[0]), float(s * n[1]), float(s * n[2]));
}

}  // namespace vlx
