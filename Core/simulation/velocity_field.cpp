/*
 * Holds the staggered velocity and takes it, and the channels it carries, through each substep.
 * begin_advection fills a buffer set with the current velocity and step settings, channels are
 * then advected directly or queued, and end_advection runs the queue before it resets that set.
 * The velocity's own advection uses a separate set, while project applies the forces and hands the
 * result to the projection. Two flags are shared by these steps: velocity_is_zero lets them skip
 * work, and max_velocity_dirty delays measuring the maximum until it is asked for.
 */
#include "Core/simulation/velocity_field.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Core/io/cache_frame_guard.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/simulation/active_box.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/fluid_system.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/velocity_projection.h"

namespace vlx {
namespace {

// The steady clock never runs backwards, so the stage timings cannot turn negative when the system
// time is changed.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool computes_on_gpu() { return thread_uses_gpu(current_thread_id()); }

// The face-grid dimensions of a cell box.
std::array<VectorT<int, 3>, 3> face_dims(const VectorT<int, 3>& n) {
  // Each component has one more face than cells along its own axis: 4 x 5 x 6 cells give 5 x 5 x
  // 6, 4 x 6 x 6 and 4 x 5 x 7 faces.
  return {{{{n[0] + 1, n[1], n[2]}}, {{n[0], n[1] + 1, n[2]}}, {{n[0], n[1], n[2] + 1}}}};
}

}  // namespace

VelocityField::VelocityField(ModuleContext* owner) : SimulationModule(owner) { advection.reset(); }

VelocityField::~VelocityField() = default;

const SimulationParameters& VelocityField::params() const { return context->parameters(); }

void VelocityField::apply_boundaries() {
  const SimulationParameters& p = params();
  set_velocity_boundary_u(u, p);
  set_velocity_boundary_v(v, p);
  set_velocity_boundary_w(w, p);
}

void VelocityField::container_changed(const VectorT<int, 3>& offset) {
  const SimulationParameters& p = params();
  const auto dims = face_dims(box_dims(p.voxel_bounds));
  MField* comp[3] = {&u, &v, &w};
  max_velocity_dirty = true;
  if (p.upres) {
    // begin_update replaces the contents at the frame's first substep; until
    // then (the initial frame, the first substep plan) the velocity is still,
    // not whatever the resized storage held.
    for (int c = 0; c < 3; ++c) {
      comp[c]->resize(dims[c]);
      comp[c]->zero();
    }
    velocity_is_zero = true;
    return;
  }
  if (p.voxel_bounds.empty()) {
    for (MField* f : comp) f->clear();
    velocity_is_zero = true;
    return;
  }
  for (int c = 0; c < 3; ++c) {
    // The wind component along this axis is the value for newly exposed faces: a wind of speed 2
    // along x fills u with 2 and v and w with 0.
    const float fill = float(p.wind_direction[c] * p.wind_speed);
    // Old boundary faces that become interior carry the wind.
    if (comp[c]->has_data()) set_field_border(*comp[c], fill);
    comp[c]->resize_shifted(offset, dims[c], fill);
  }
  // The outer faces have changed place, so the boundary conditions are set again on the new ones.
  apply_boundaries();
}

// damp and project add to these totals in every substep, so they are reset once per frame.
void VelocityField::begin_frame() {
  forces_seconds = 0.0;
  projection_seconds = 0.0;
}

void VelocityField::end_frame() {
  if (!params().upres) return;
  // In up-resolution mode end_advection leaves the scratch grids allocated between substeps; this
  // is where they are released.
  for (int i = 0; i < 6; ++i) scratch[size_t(i)].clear();
}

void VelocityField::begin_update() {
  const SimulationParameters& p = params();
  if (p.upres) {
    begin_upres_update();
    return;
  }
  if (p.wind_speed == last_wind_speed && p.wind_direction == last_wind_direction) return;
  // The wind is a uniform offset on the whole flow, so only its change is added. Going from speed
  // 2 to 3 along x gives a delta of (1, 0, 0) and raises each u face by 1. Turning the direction
  // at speed 0 gives a zero delta and leaves the grids alone.
  double delta[3];
  for (int a = 0; a < 3; ++a) delta[a] = p.wind_speed * p.wind_direction[a] - last_wind_speed * last_wind_direction[a];
  last_wind_speed = p.wind_speed;
  last_wind_direction = p.wind_direction;
  // Any change reaches the interior, a lowered or reversed wind included.
  if (delta[0] == 0.0 && delta[1] == 0.0 && delta[2] == 0.0) return;
  if (!u.has_data() || !v.has_data() || !w.has_data()) return;
  add(u, u, float(delta[0]));
  add(v, v, float(delta[1]));
  add(w, w, float(delta[2]));
  apply_boundaries();
  // Set without measuring: a false flag costs only some work, whereas a stale true one would make
  // advection skip a moving flow.
  velocity_is_zero = false;
  max_velocity_dirty = true;
}

void VelocityField::begin_advection() {
  const SimulationParameters& p = params();
  // What a substep given up queued is not carried into this one.
  queued_channels.clear();
  advection.reset();
  advection.owner = this;
  advection.u = u;
  advection.v = v;
  advection.w = w;
  // The channels share the departure points of the cell centres: a cache is
  // bound by giving it storage (the first channel fills it).
  if (!p.low_memory && !computes_on_gpu() && u.has_data()) {
    const VectorT<int, 3> cells = box_dims(p.voxel_bounds);
    // With one simulated channel only the three forward caches are bound; from two channels on,
    // three backward ones are added, at the price of three more cell grids.
    const int bound = p.simulated_channels.size() >= 2 ? 6 : 3;
    for (int i = 0; i < bound; ++i) scratch[size_t(i)].allocate(FIELD_MEMORY_CPU, cells);
    advection.forward_x = scratch[0];
    advection.forward_y = scratch[1];
    advection.forward_z = scratch[2];
    if (bound == 6) {
      advection.backward_x = scratch[3];
      advection.backward_y = scratch[4];
      advection.backward_z = scratch[5];
    }
  }
  advection.dt = p.step_duration;
  advection.dx = p.voxel_size;
  advection.tracer_parameter = p.tracer_parameter;
  advection.interpolation = p.advection_interpolation;
  advection.scheme = p.channel_advection;
  advection.tracer = p.advection_tracer;
  // Channels live at cell centres, unlike the face components moved by advect.
  advection.stagger = STAGGER_CENTER;
  advection.params = nullptr;
}

// Uses the buffer set filled by begin_advection, so it must be called before end_advection resets
// it.
void VelocityField::advect_channel(MField& field) {
  MField* one = &field;
  advect_channels(&one, 1);
}

// Channels share a pass two at a time. A pass holds a work grid and a result
// for each of its channels at once, so every further channel in it would
// raise the run's peak memory by two grids for a small gain; where no pass is
// shared (on the device, or without the departure caches) they go one by one
// as before, holding one result at a time.
constexpr int kChannelsPerPass = 2;

void VelocityField::advect_channels(MField* const* fields, int count) {
  // With no motion every channel would be carried onto itself, so the fields are left untouched.
  if (velocity_is_zero) return;
  std::vector<MField*> live;
  for (int c = 0; c < count; ++c)
    if (fields[c]->has_data()) live.push_back(fields[c]);
  if (live.empty()) return;
  const int n = int(live.size());
  // The departure caches have storage only if begin_advection bound them for this step.
  const bool shared = !computes_on_gpu() && advection.forward_x.has_data();
  const int group = shared ? kChannelsPerPass : 1;
  for (int first = 0; first < n; first += group) {
    // Five live channels run in passes of 2, 2 and 1 when shared, otherwise in five passes of one.
    const int k = std::min(group, n - first);
    std::vector<MField> results(static_cast<size_t>(k));
    std::vector<MField*> dst(static_cast<size_t>(k));
    std::vector<const MField*> src(static_cast<size_t>(k));
    for (int c = 0; c < k; ++c) {
      const VectorT<int, 3> d = live[size_t(first + c)]->dims();
      make_mfield(results[size_t(c)], computes_on_gpu() ? 1 : 0, d[0], d[1], d[2]);
      dst[size_t(c)] = &results[size_t(c)];
      src[size_t(c)] = live[size_t(first + c)];
    }
    advect_fields(dst.data(), src.data(), k, advection.scheme == ADVECTION_MACCORMACK, advection);
    // After the swap the old contents sit in results and are released with it before the next pass
    // allocates its grids.
    for (int c = 0; c < k; ++c) live[size_t(first + c)]->swap(results[size_t(c)]);
  }
}

// Only the address is kept, so the field must stay in place until the queue runs. A second request
// for the same field is ignored, as it would carry the channel twice in one step.
void VelocityField::queue_channel(MField& field) {
  if (std::find(queued_channels.begin(), queued_channels.end(), &field) == queued_channels.end())
    queued_channels.push_back(&field);
}

void VelocityField::advect_queued_channels() {
  std::vector<MField*> fields;
  // Taking the list out first leaves the queue empty even if the advection throws.
  fields.swap(queued_channels);
  advect_channels(fields.data(), int(fields.size()));
}

void VelocityField::end_advection() {
  // The queue needs the caches and settings of this step, so it has to run before they are cleared
  // below.
  advect_queued_channels();
  if (!params().upres)
    for (int i = 0; i < 6; ++i) scratch[size_t(i)].clear();
  advection.reset();
}

void VelocityField::advect() {
  const SimulationParameters& p = params();
  if (velocity_is_zero || p.upres) return;
  if (!u.has_data() || !v.has_data() || !w.has_data()) return;
  AdvectionBufferSet set;
  set.owner = this;
  set.params = &context->parameters();
  set.u = u;
  set.v = v;
  set.w = w;
  set.dx = p.voxel_size;
  set.dt = p.step_duration;
  set.tracer_parameter = p.tracer_parameter;
  set.interpolation = p.advection_interpolation;
  set.scheme = p.velocity_advection;
  set.tracer = p.advection_tracer;
  MField* comp[3] = {&u, &v, &w};
  // Forward departure caches, bound by giving them storage: the step and the
  // MacCormack correction of each component then trace forward only once.
  if (!p.low_memory && !computes_on_gpu()) {
    set.forward_x.allocate(FIELD_MEMORY_CPU, u.dims());
    set.forward_y.allocate(FIELD_MEMORY_CPU, u.dims());
    set.forward_z.allocate(FIELD_MEMORY_CPU, u.dims());
  }
  MField result[3];
  for (int c = 0; c < 3; ++c) {
    // The component index doubles as the stagger: 0, 1 and 2 for the x, y and z faces.
    set.stagger = c;
    if (set.scheme == ADVECTION_MACCORMACK)
      advect_maccormack(result[c], *comp[c], set);
    else
      advect_field(result[c], *comp[c], set);
    // Departure points depend on where the samples sit, so those traced for one component's faces
    // are wrong for the next and must be traced again.
    set.forward_dirty = true;
    set.backward_dirty = true;
  }
  // Swapped only after the loop, so that u, v and w all hold the old velocity until the last
  // component has been advected.
  for (int c = 0; c < 3; ++c) comp[c]->swap(result[c]);
  max_velocity_dirty = true;
}

void VelocityField::damp(VelocityProjection& projection, SimulationPipelineManager& owner) {
  (void)projection;
  (void)owner;
  const SimulationParameters& p = params();
  if (p.upres) return;
  const double t0 = now_seconds();
  if (!velocity_is_zero && p.damping > 0.0) {
    Rational rate = p.start_frame.rate;
    rate.normalize();
    // The step length in frames. Used as the exponent, it makes damping a loss per frame whatever
    // the number of substeps: with damping 0.1, rate 25 and a step of 0.02 s, e is 0.5 and k about
    // 0.949, so two such steps leave 0.9 of the velocity.
    const double e = p.step_duration * rate.to_double();
    const float k = float(std::pow(1.0 - p.damping, e));
    scal(u, u, k);
    scal(v, v, k);
    scal(w, w, k);
    max_velocity_dirty = true;
  }
  forces_seconds += now_seconds() - t0;
}

// Limits each component to crossing the container once per frame along its axis. With 100 cells of
// size 0.1 and a frame of 0.04 s, s is 2.5 and the limit 250, which covers exactly the 10 units of
// width. Both the cell size and the frame duration come from the parameters, and the duration must
// not be zero.
void VelocityField::clamp_speed() {
  const SimulationParameters& p = params();
  const VectorT<int, 3> n = box_dims(p.voxel_bounds);
  const double s = p.voxel_size / p.frame_duration;
  MField* comp[3] = {&u, &v, &w};
  for (int c = 0; c < 3; ++c) {
    const float limit = float(double(n[c]) * s);
    clamp(*comp[c], -limit, limit);
  }
}

void VelocityField::project(VelocityProjection& projection, SimulationPipelineManager& owner) {
  const SimulationParameters& p = params();
  if (p.upres || !u.has_data() || !v.has_data() || !w.has_data()) return;
  const double t0 = now_seconds();
  // Forces come first, because the zero test, the speed clamp and the projection below must all
  // see their effect.
  owner.apply(*this);
  bool measured_zero = false;
  if (velocity_is_zero) {
    // A flag that says zero is checked against the grids after the forces have been applied; if
    // they are still zero, the clamp has nothing to do.
    const float m = std::max({infnorm(u), infnorm(v), infnorm(w)});
    velocity_is_zero = m == 0.0f;
    measured_zero = velocity_is_zero;
  }
  if (p.clamp_velocity && !measured_zero) clamp_speed();
  const double t1 = now_seconds();
  forces_seconds += t1 - t0;

  MField divergence;
  // The cell counts are read from axes on which a component has no extra face: x from v, y and z
  // from u.
  const VectorT<int, 3> cells{{v.nx(), u.ny(), u.nz()}};
  if (cells[0] > 0 && cells[1] > 0 && cells[2] > 0) {
    make_mfield(divergence, computes_on_gpu() ? 1 : 0, cells[0], cells[1], cells[2]);
    divergence.zero();
    // When nothing was added, the grid is emptied, so the projection receives a field without data
    // instead of one full of zeros.
    if (!owner.add_divergence(divergence)) divergence.clear();
  }
  // Called even for a still velocity, since a divergence alone may set the fluid moving; the
  // returned value then decides the flag.
  const bool moved = projection.project(*this, divergence);
  velocity_is_zero = !moved;
  divergence.clear();
  max_velocity_dirty = true;
  projection_seconds += now_seconds() - t1;
}

// Grows box by the region its contents may reach within the given time. The part inside the grid
// is moved to grid indices for advection_buffer, and its result is moved back to world voxels. The
// box is left as it is when that part is empty or the velocity is zero.
void VelocityField::extend_box_by_motion(AABBoxT<int, 3>& box, double seconds) {
  const AABBoxT<int, 3> grid = voxel_bounds();
  AABBoxT<int, 3> s;
  for (int a = 0; a < 3; ++a) {
    s.min[a] = std::max(box.min[a], grid.min[a]);
    s.max[a] = std::min(box.max[a], grid.max[a]);
  }
  if (s.empty() || grid.empty() || velocity_is_zero) return;
  s.min -= grid.min;
  s.max -= grid.min;
  // The last argument turns a velocity into voxels travelled: 0.04 s with voxels of 0.1 gives 0.4,
  // so a speed of 5 covers 2 voxels.
  AABBoxT<int, 3> r = advection_buffer(s, u, v, w, float(seconds / params().voxel_size));
  if (r.empty()) return;
  const int margin = params().box_margin;
  for (int a = 0; a < 3; ++a) {
    // With grid.min -10 and a margin of 2, a local range of 3 to 8 becomes -9 to 0. The result is
    // not clipped to the grid.
    r.min[a] += grid.min[a] - margin;
    r.max[a] += grid.min[a] + margin;
  }
  box.expand(r);
}

void VelocityField::content_bounds(AABBoxT<int, 3>& box) {
  box = AABBoxT<int, 3>();
  const double threshold = params().velocity_threshold;
  // A negative threshold switches the velocity's contribution off, leaving the box empty.
  if (threshold < 0.0 || velocity_is_zero) return;
  MField* comp[3] = {&u, &v, &w};
  for (int c = 0; c < 3; ++c) {
    AABBoxT<int, 3> b = find_active_box(*comp[c], threshold);
    if (b.empty()) continue;
    // Faces lo..hi bound the cells lo..hi-1.
    b.max[c] -= 1;
    box.expand(b);
  }
  if (box.empty()) return;
  const AABBoxT<int, 3> grid = voxel_bounds();
  // The active boxes are in grid indices; callers get world voxels. An empty box has returned
  // already, so its bounds are never shifted.
  box.min += grid.min;
  box.max += grid.min;
}

void VelocityField::clear() {
  u.zero();
  v.zero();
  w.zero();
  velocity_is_zero = true;
  // The maximum of zeroed grids is known, so the cache is set directly and no scan is needed.
  max_velocity_dirty = false;
  cached_max_velocity = 0.0;
  // Outside up-resolution mode, forgetting the wind makes the next begin_update add all of it to
  // the zeroed grids: a wind of speed 2 along x brings u back to 2.
  last_wind_direction = VectorT<double, 3>{{0.0, 0.0, 0.0}};
  last_wind_speed = 0.0;
  for (MField& f : scratch) f.clear();
}

void VelocityField::save(SimulationCacheFrame* frame, const SimulationParameters& p) {
  // "velocity.u" stands for all three components.
  if (!frame || !p.cached_channels.count(kVelocityUChannel)) return;
  if (!u.has_data() || !v.has_data() || !w.has_data()) return;
  const AABBoxT<int, 3> b = p.voxel_bounds;
  const double s = p.voxel_size;
  const double transform[12] = {s, 0, 0, 0, s, 0, 0, 0, s, 0, 0, 0};
  frame->add_channel(u, kVelocityUChannel, b.min, transform);
  frame->add_channel(v, kVelocityVChannel, b.min, transform);
  frame->add_channel(w, kVelocityWChannel, b.min, transform);
}

void VelocityField::load(CacheFrameGuard& frame) {
  // One missing component discards the whole velocity, so components of different frames are never
  // mixed.
  if (!frame.has_channel(kVelocityUChannel) || !frame.has_channel(kVelocityVChannel) ||
      !frame.has_channel(kVelocityWChannel)) {
    clear();
    return;
  }
  u.copy_from(frame.field(kVelocityUChannel));
  v.copy_from(frame.field(kVelocityVChannel));
  w.copy_from(frame.field(kVelocityWChannel));
  // The flag is derived from the loaded values, so a still frame skips advection just as a cleared
  // velocity does.
  const float m = std::max({infnorm(u), infnorm(v), infnorm(w)});
  velocity_is_zero = m == 0.0f;
  max_velocity_dirty = true;
}

MField VelocityField::field(const std::string& name) {
  if (name == kVelocityUChannel) return u;
  if (name == kVelocityVChannel) return v;
  if (name == kVelocityWChannel) return w;
  return MField();
}

double VelocityField::voxel_size() { return context->field_set().voxel_size(); }
AABBoxT<int, 3> VelocityField::voxel_bounds() { return context->field_set().voxel_bounds(); }
double VelocityField::time() { return context->field_set().time(); }
double VelocityField::frame_duration() { return context->field_set().frame_duration(); }
FrameTime VelocityField::frame_time() { return context->field_set().frame_time(); }

// Returns the largest magnitude of a single face component, not a vector length: components 3, 4
// and 0 give 4, not 5. The grids are scanned only after a change; while one lacks data, the last
// cached value is returned and the flag stays set.
double VelocityField::max_velocity() {
  if (max_velocity_dirty && u.has_data() && v.has_data() && w.has_data()) {
    cached_max_velocity = double(std::max({infnorm(u), infnorm(v), infnorm(w)}));
    max_velocity_dirty = false;
  }
  return cached_max_velocity;
}

// Takes, on each axis, the backward, central or forward difference with the smallest magnitude, so
// one steep side does not dominate. Values 1, 2 and 5 along an axis give 1, 2 and 3, and 1 is
// kept. The result is multiplied by scale.
VectorT<float, 3> limited_gradient(const FieldT<float>& g, int i, int j, int k, float scale) {
  constexpr float kMissing = 3.4028235e38f;
  const int idx[3] = {i, j, k};
  const int n[3] = {g.nx(), g.ny(), g.nz()};
  const float here = g(i, j, k);
  VectorT<float, 3> r;
  for (int a = 0; a < 3; ++a) {
    int lo[3] = {i, j, k}, hi[3] = {i, j, k};
    lo[a] -= 1;
    hi[a] += 1;
    const float below = idx[a] >= 2 ? g(lo[0], lo[1], lo[2]) : kMissing;
    const float above = idx[a] <= n[a] - 3 ? g(hi[0], hi[1], hi[2]) : kMissing;
    const float backward = here - below;
    const float central = 0.5f * (above - below);
    const float forward = above - here;
    float best = backward;
    if (std::fabs(central) <= std::fabs(best)) best = central;
    if (std::fabs(forward) <= std::fabs(best)) best = forward;
    r[a] = best * scale;
  }
  return r;
}

}  // namespace vlx
