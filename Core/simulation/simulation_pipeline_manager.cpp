/*
 * Owns the modules of a run and gives them shared access to its fields, transforms and source
 * fields. Each module is filed in one or more lists by role, and the manager works through those
 * lists to apply emitters, look up fields and couple channels. Sources gather velocity and
 * divergence in work fields, which apply and add_divergence then add to the solver's fields. The
 * transforms and the sizes of the source velocity fields follow the current voxel box, so they
 * change whenever that box does.
 */
#include "Core/simulation/simulation_pipeline_manager.h"

#include <algorithm>

#include "Core/io/simulation_cache.h"
#include "Core/math/field_pool.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/simulation/curl_noise.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/simulation/velocity_field.h"
#include "Core/simulation/velocity_projection.h"
#include "Core/simulation/vorticity_confinement.h"

namespace vlx {

void print_box(std::ostream& os, const AABBoxT<int, 3>& b) {
  os << "[" << b.min[0] << "," << b.min[1] << "," << b.min[2] << "]->[" << b.max[0] << "," << b.max[1] << ","
     << b.max[2] << "]";
}

VectorT<int, 3> box_dims(const AABBoxT<int, 3>& b) {
  // Bounds are inclusive, hence the + 1 below: 0 to 9 is 10 voxels. An empty box needs its own
  // answer, as its limits do not describe a size.
  if (b.empty()) return {{0, 0, 0}};
  return {{b.max[0] - b.min[0] + 1, b.max[1] - b.min[1] + 1, b.max[2] - b.min[2] + 1}};
}

SimulationPipelineManager::SimulationPipelineManager() {
  step_boundary_time = std::chrono::steady_clock::now();
  progress_timer.start(0, 1);
  params.frame_elapsed = 0.0;
  params.substep = 0;
  params.voxel_bounds = AABBoxT<int, 3>();
}

SimulationPipelineManager::~SimulationPipelineManager() {
  // Modules point back at the manager: they go first.
  release_modules();
}

// Emitters act first, then the gathered source velocities are added to the faces. Clearing them
// afterwards keeps the same source from being added again by the next call. An up-resolution run
// returns before any of this and leaves the source fields untouched.
void SimulationPipelineManager::apply(VelocityField& vel) {
  if (params.upres) return;
  for (const auto& e : emitters) e->apply(vel);
  MField* source[3] = {&source_velocity_u, &source_velocity_v, &source_velocity_w};
  MField* face[3] = {&vel.u, &vel.v, &vel.w};
  for (int a = 0; a < 3; ++a)
    if (source[a]->has_data()) axpy(*face[a], *source[a], *face[a], 1.0f);
  for (MField* s : source) s->clear();
}

bool SimulationPipelineManager::add_divergence(MField& divergence) {
  bool added = false;
  // The call stands left of the || so that short-circuiting cannot skip an emitter once an earlier
  // one has added something.
  for (const auto& e : emitters) added = e->add_divergence(divergence) || added;
  // This source is not cleared here, unlike the velocities in apply; clear_work_fields does that.
  if (divergence_source.has_data()) {
    axpy(divergence, divergence_source, divergence, 1.0f);
    added = true;
  }
  return added;
}

void SimulationPipelineManager::update_objects() { update_objects_for_time(params); }

// The first field set holding data under the name wins, so the order in which modules were added
// decides between equal names.
MField SimulationPipelineManager::field(const std::string& name) {
  if (name.empty()) return MField();
  for (const auto& s : field_sets) {
    MField f = s->field(name);
    if (f.has_data()) return f;
  }
  return MField();
}

double SimulationPipelineManager::voxel_size() { return params.voxel_size; }
AABBoxT<int, 3> SimulationPipelineManager::voxel_bounds() { return params.voxel_bounds; }
double SimulationPipelineManager::time() { return params.time; }
double SimulationPipelineManager::frame_duration() { return params.frame_duration; }
FrameTime SimulationPipelineManager::frame_time() { return params.current_frame; }

void SimulationPipelineManager::clear_work_fields() {
  for (MField* f : {&divergence_source, &source_velocity_u, &source_velocity_v, &source_velocity_w, &solid_field,
                    &solid_velocity_u, &solid_velocity_v, &solid_velocity_w})
    f->clear();
}

void SimulationPipelineManager::reset() {
  // The stop and abort requests stay: a request made while the run sets
  // itself up must still end it.
  initialised = false;
  clear_work_fields();
  remaining_fraction = Rational(0, 1);
  params.frame_elapsed = 0.0;
  cfl_step = 1.0;
  remaining_substeps = 0;
  params.substep = 0;
  params.voxel_bounds = AABBoxT<int, 3>();
}

void SimulationPipelineManager::add_module(const std::shared_ptr<ScalarFluidChannel>& channel) {
  std::lock_guard<std::mutex> lock(module_mutex);
  modules.push_back(channel);
  field_sets.push_back(channel);
  channels.push_back(channel);
  persistent_modules.push_back(channel);
  emitters.push_back(channel);
  // Replaces settings already stored under this name with defaults, so a channel's settings must
  // be filled in after it is added.
  params.channel_parameters[channel->name()] = ChannelParameters();
}

void SimulationPipelineManager::create_default_modules() {
  // Makes repeated calls harmless: a second set of modules would otherwise emit alongside the
  // first.
  if (velocity) return;
  {
    std::lock_guard<std::mutex> lock(module_mutex);
    velocity = std::make_shared<VelocityField>(this);
    modules.push_back(velocity);
    persistent_modules.push_back(velocity);
    field_sets.push_back(velocity);
    projection = std::make_shared<VelocityProjection>(this);
    modules.push_back(projection);
    auto confinement = std::make_shared<VorticityConfinement>(this);
    modules.push_back(confinement);
    emitters.push_back(confinement);
    auto noise = std::make_shared<CurlNoise>(this);
    modules.push_back(noise);
    emitters.push_back(noise);
  }
  // The lock has ended by now, so the calls below run without module_mutex. The reset empties the
  // voxel box first, which agrees with the zero size the modules are then told. Channels added
  // later sit at the end of the list until it is sorted again.
  reset();
  for (const auto& m : modules) m->container_changed(VectorT<int, 3>{{0, 0, 0}});
  sort_channels();
}

void SimulationPipelineManager::sort_channels() {
  // order_before is no strict weak order once couplings are involved (a
  // feeder precedes what it feeds, names order the rest), so the list is
  // built channel by channel: next comes the first by order_before among
  // those that no remaining channel must precede; a ring of one-way feeders
  // is broken by name.
  auto must_precede = [](const FluidChannel& a, const FluidChannel& b) {
    // Only one-way coupling forces an order; two channels that feed each other leave it to
    // order_before.
    return a.is_coupled_to(b.name()) && !b.is_coupled_to(a.name());
  };
  std::vector<std::shared_ptr<FluidChannel>> rest = channels, sorted;
  while (!rest.empty()) {
    size_t best = rest.size();
    for (size_t i = 0; i < rest.size(); ++i) {
      bool ready = true;
      // If "temperature" feeds "density" one way, "density" is not ready while "temperature" is
      // still in `rest`, whatever order_before says about the pair.
      for (size_t j = 0; j < rest.size() && ready; ++j) ready = j == i || !must_precede(*rest[j], *rest[i]);
      if (ready && (best == rest.size() || rest[i]->order_before(*rest[best]))) best = i;
    }
    if (best == rest.size()) {
      // Taking one channel anyway guarantees progress. In a ring a to b to c to a, a is taken by
      // name, which frees b and then c.
      best = 0;
      for (size_t i = 1; i < rest.size(); ++i)
        if (rest[i]->name() < rest[best]->name()) best = i;
    }
    sorted.push_back(rest[best]);
    rest.erase(rest.begin() + long(best));
  }
  channels.swap(sorted);
}

void SimulationPipelineManager::release_modules() {
  std::lock_guard<std::mutex> lock(module_mutex);
  modules.clear();
  field_sets.clear();
  channels.clear();
  emitters.clear();
  persistent_modules.clear();
  // These two pointers share ownership with the lists, so the modules would outlive the clearing
  // above without the resets.
  projection.reset();
  velocity.reset();
}

namespace {

Affine3d affine_of(const Transform3x4d& m) {
  Affine3d a;
  // The 12 values lie column by column: m[9] to m[11] are the translation, and m[10] is its y
  // part.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) a.col[c][r] = m[size_t(3 * c + r)];
  return a;
}

}  // namespace

Affine3d SimulationPipelineManager::container_transform() { return affine_of(container().update_transform()); }

Affine3d SimulationPipelineManager::get_world2vox_transform() {
  Affine3d m = container_transform();
  // Scaling the three axes, but not the translation, gives voxel to world, which is then inverted.
  // For an unrotated, unscaled container at x = 1 with voxel size 0.5, world x = 3 becomes voxel
  // (3 - 1) / 0.5 = 4.
  for (int c = 0; c < 3; ++c) m.col[c] *= params.voxel_size;
  return inverse(m);
}

Affine3d SimulationPipelineManager::get_world2grid_transform() {
  Affine3d m = get_world2vox_transform();
  // With a lower corner of -8, voxel -8 becomes grid index 0. An empty box has no usable corner,
  // so voxel coordinates are returned unshifted.
  if (!params.voxel_bounds.empty())
    for (int a = 0; a < 3; ++a) m.col[3][a] -= double(params.voxel_bounds.min[a]);
  return m;
}

uint64_t SimulationPipelineManager::cpu_pool_memory() {
  std::lock_guard<std::mutex> lock(module_mutex);
  return cpu_field_pool()->bytes();
}

uint64_t SimulationPipelineManager::cache_disk_size() {
  // A negative size is raised to 0 first, as the unsigned cast would turn it into a huge number.
  return params.cache ? uint64_t(std::max<int64_t>(0, params.cache->cache_disk_size())) : 0;
}

MField& SimulationPipelineManager::source_velocity(MField& f, int axis, FieldMemoryType type) {
  VectorT<int, 3> d = box_dims(params.voxel_bounds);
  // Velocities sit on voxel faces, one more than voxels along their own axis: a box of 10 by 10 by
  // 10 has 11 by 10 by 10 u faces.
  d[axis] += 1;
  // A field that already fits is returned with its contents, so several sources can add to it; it
  // also keeps its memory type, whatever `type` asks for. A changed box drops the old contents and
  // starts from zero.
  if (f.dims() != d || !f.has_data()) {
    f.allocate(type, d);
    f.zero();
  }
  return f;
}

MField& SimulationPipelineManager::get_source_velocity_u(FieldMemoryType type) {
  return source_velocity(source_velocity_u, 0, type);
}
MField& SimulationPipelineManager::get_source_velocity_v(FieldMemoryType type) {
  return source_velocity(source_velocity_v, 1, type);
}
MField& SimulationPipelineManager::get_source_velocity_w(FieldMemoryType type) {
  return source_velocity(source_velocity_w, 2, type);
}

void SimulationPipelineManager::apply_channel_couplings(MField& target, const std::string& target_name) {
  // Runs in the list's current order, so after sort_channels one-way feeders come before the
  // channels they feed, except where a ring was broken.
  for (const auto& c : channels) c->add_coupled_to(target, target_name);
}

}  // namespace vlx
