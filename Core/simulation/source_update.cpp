// Source emission: every emitting group's particle and mesh passes through
// the voxelizers into one emission field, which is then handed to the
// channels, the velocity (as a force) and the divergence source; the
// groups' velocity passes splat into the source velocities.
#include "Core/simulation/source_update.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <locale>
#include <sstream>

#include "Core/math/inside_outside.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/math/primitive_mesh.h"
#include "Core/math/voxel_index.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/fluid_system.h"
#include "Core/simulation/particle_voxelizer.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/triangle_voxelizer.h"
#include "Core/simulation/velocity_field.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"

namespace vlx {

namespace {

using Clock = std::chrono::steady_clock;

// Seconds per phase of one source update, each lap added to a phase.
struct PhaseClock {
  Clock::time_point last = Clock::now();
  double lap() {
    const Clock::time_point now = Clock::now();
    const double s = std::chrono::duration<double>(now - last).count();
    last = now;
    return s;
  }
};

// The box moved so that `origin` becomes index 0.
AABBoxT<int, 3> relative_to(const AABBoxT<int, 3>& box, const VectorT<int, 3>& origin) {
  if (box.empty()) return AABBoxT<int, 3>();
  AABBoxT<int, 3> r = box;
  for (int a = 0; a < 3; ++a) {
    r.min[a] -= origin[a];
    r.max[a] -= origin[a];
  }
  return r;
}

// The emission field as a CPU grid of the grid's dims (contents undefined
// after a reallocation).
void acquire_emission(MField& emission, const VectorT<int, 3>& dims) {
  if (!emission.has_data() || emission.dims() != dims || emission.memory_type() != FIELD_MEMORY_CPU)
    emission.allocate(FIELD_MEMORY_CPU, dims);
}

// Zeroes the cells of `box` (grid indices) only.
void zero_box(FieldT<float>& f, const AABBoxT<int, 3>& box) {
  if (box.empty()) return;
  parallel_for_rows(box.min[1], box.max[1] + 1, box.min[2], box.max[2] + 1, box.max[0] - box.min[0] + 1,
                    [&](int y, int z) {
                      float* row = f.row(y, z);
                      std::fill(row + box.min[0], row + box.max[0] + 1, 0.0f);
                    });
}

}  // namespace

void apply_volume_texture(const AABBoxT<int, 3>& grid, const SimulationObjectGroup& group, MField& field,
                          const AABBoxT<int, 3>& box) {
  if (!group.texture || !field.has_data() || grid.empty()) return;
  FieldT<float>& f = field.cpu();
  const AABBoxT<int, 3> b = intersect(relative_to(box, grid.min), grid_box(f.dims()));
  if (b.empty()) return;
  VolumeTexture& texture = *group.texture;
  auto slice = [&](int z) {
    for (int y = b.min[1]; y <= b.max[1]; ++y) {
      float* row = f.row(y, z);
      for (int x = b.min[0]; x <= b.max[0]; ++x)
        if (row[x] > 0.0f) row[x] *= texture.sample(float(x), float(y), float(z));
    }
  };
  if (texture.is_thread_safe()) {
    parallel_for_dynamic(b.min[2], long(b.max[2]) + 1, 1, [&](long s, long e) {
      for (long z = s; z < e; ++z) slice(int(z));
    });
  } else {
    for (int z = b.min[2]; z <= b.max[2]; ++z) slice(z);
  }
}

void SimulationPipelineManager::emit_group(const std::shared_ptr<SimulationObjectGroup>& group, MField& field,
                                           const AABBoxT<int, 3>& box) {
  if (!field.has_data()) return;
  if (field.memory_type() == FIELD_MEMORY_CPU && thread_uses_gpu(current_thread_id())) {
    // Only the group's box goes up; the rest of the device field is zeroed.
    try {
      field.set_memory_type(FIELD_MEMORY_CUDA, relative_to(box, params.voxel_bounds.min));
    } catch (const CUDAException&) {
      // Out of device memory: the thread is on the CPU now, the field too.
      if (thread_uses_gpu(current_thread_id())) throw;
    }
  }
  const VectorT<double, 3>& f = group->force;
  if (velocity && std::max({std::fabs(f[0]), std::fabs(f[1]), std::fabs(f[2])}) > 0.0)
    add_scaled_force_to_mac(velocity->u, velocity->v, velocity->w, field, static_cast<VectorT<float, 3>>(f));
  for (const auto& c : channels) c->apply_coupling(group, field);
  const auto d = group->channel_emission.find("divergence");
  if (d != group->channel_emission.end() && d->second.amount != 0.0) {
    const float a = float(d->second.amount);
    if (divergence_source.has_data() && divergence_source.dims() == field.dims()) {
      axpy(divergence_source, field, divergence_source, a);
    } else {
      divergence_source.allocate(field.memory_type(), field.dims());
      scal(divergence_source, field, a);
    }
  }
}

void SimulationPipelineManager::update_sources() {
  // Seconds per phase, in the order of the log line.
  enum { RES, BBX, ACQ, CLR, PAR, PVEL, FIL, SRF, TEX, NFRC, ADD, kPhases };
  static const char* const kNames[kPhases] = {"res", "bbx", "acq", "clr", "par", "pvel",
                                              "fil", "srf", "tex", "nfrc", "add"};
  double seconds[kPhases] = {};
  PhaseClock clock;

  if (object_groups) object_groups->add_bounds_to_container();
  seconds[RES] += clock.lap();

  const AABBoxT<int, 3> grid = params.voxel_bounds;
  const VectorT<int, 3> dims = box_dims(grid);
  const AABBoxT<int, 3> cells = grid_box(dims);
  const bool gpu = thread_uses_gpu(current_thread_id());
  // An empty grid has no cells to emit into: every group is skipped.
  const size_t group_count = object_groups && !grid.empty() ? object_groups->groups.size() : 0;
  for (size_t gi = 0; gi < group_count; ++gi) {
    const std::shared_ptr<SimulationObjectGroup> group = object_groups->groups[gi];
    SimulationObjectGroup& g = *group;
    // The group's voxels, clipped to the grid.
    const AABBoxT<int, 3> box = intersect(index_box(g.bounds()), grid);
    seconds[BBX] += clock.lap();
    if (box.empty()) continue;
    const bool emits = g.emits();
    const bool splats = g.filter && g.emission_radius > 0.0;

    if (!g.particle_objects.empty()) {
      acquire_emission(emission, dims);
      seconds[ACQ] += clock.lap();
      emission.zero();
      seconds[CLR] += clock.lap();
      if (emits && splats) {
        EmissionTarget target{emission.cpu(), *g.filter, cells};
        const auto callback = particle_emission_callback(target);
        for (const auto& p : g.particle_objects) p->voxelize_particles(callback);
      }
      seconds[PAR] += clock.lap();
      apply_volume_texture(grid, g, emission, box);
      seconds[TEX] += clock.lap();
      emit_group(group, emission, box);
      seconds[ADD] += clock.lap();
      const double amount = g.particle_velocity_amount * g.velocity_factor;
      if (amount > 0.0 && g.filter) {
        g.filter->texture.reset();
        VelocityTarget target{get_source_velocity_u(FIELD_MEMORY_CPU).cpu(),
                              get_source_velocity_v(FIELD_MEMORY_CPU).cpu(),
                              get_source_velocity_w(FIELD_MEMORY_CPU).cpu(),
                              float(amount),
                              *g.filter,
                              cells};
        const auto callback = particle_velocity_callback(target);
        for (const auto& p : g.particle_objects) p->voxelize_particles(callback);
      }
      seconds[PVEL] += clock.lap();
    }

    const int32_t n = g.motion_samples;
    if (g.mesh_objects.empty() || n <= 0) continue;
    const auto& meshes = g.mesh_objects;
    for (int32_t k = 0; k < n; ++k) {
      // The last sample is the current pose; earlier ones lie back along the
      // substep's motion.
      const float t = float(k + 1 - n) / float(n);
      acquire_emission(emission, dims);
      seconds[ACQ] += clock.lap();
      // On a GPU thread only the box goes up (and the rest is zeroed there).
      if (gpu)
        zero_box(emission.cpu(), relative_to(box, grid.min));
      else
        emission.zero();
      seconds[CLR] += clock.lap();
      if (g.fill_inside && !g.collider && emits) {
        PrimitiveMesh mesh;
        for (const auto& m : meshes) m->reserve_mesh_data(mesh, t);
        for_each_object(meshes.size(), [&](size_t i) { meshes[i]->interpolate_mesh_data(mesh, t); });
        if (!mesh.bounds.empty()) {
          DenseInsideOutsideWrapper inside{emission.cpu(), 1.0f, 0.0f, cells, 0};
          classify_inside_outside(inside, mesh);
          inside.post_process();
        }
      }
      seconds[FIL] += clock.lap();
      if (emits && splats) {
        EmissionTarget target{emission.cpu(), *g.filter, cells};
        const auto callback = surface_emission_callback(target);
        for_each_object(meshes.size(), [&](size_t i) { meshes[i]->voxelize_triangles(callback, t); });
      }
      seconds[SRF] += clock.lap();
      apply_volume_texture(grid, g, emission, box);
      seconds[TEX] += clock.lap();
      emit_group(group, emission, box);
      seconds[ADD] += clock.lap();
      if (g.mesh_velocity_scale != 0.0 && splats) {
        // The texture shapes the mesh velocity of this pass only.
        g.filter->texture = g.texture;
        VelocityTarget target{get_source_velocity_u(FIELD_MEMORY_CPU).cpu(),
                              get_source_velocity_v(FIELD_MEMORY_CPU).cpu(),
                              get_source_velocity_w(FIELD_MEMORY_CPU).cpu(),
                              float(g.mesh_velocity_scale),
                              *g.filter,
                              cells};
        const auto callback = surface_velocity_callback(target);
        if (g.texture && !g.texture->is_thread_safe()) {
          for (const auto& m : meshes) m->voxelize_triangles(callback, t);
        } else {
          for_each_object(meshes.size(), [&](size_t i) { meshes[i]->voxelize_triangles(callback, t); });
        }
        g.filter->texture.reset();
      }
      seconds[NFRC] += clock.lap();
    }
  }
  emission.clear();

  std::ostringstream line;
  line.imbue(std::locale::classic());
  line << "emit int(" << object_update_times[0] << ") prp(" << object_update_times[1] << ") adv("
       << object_update_times[2] << ") upd(" << object_update_times[3] << ")";
  for (int p = 0; p < kPhases; ++p) line << " " << kNames[p] << "(" << seconds[p] << ")";
  log_message(line.str(), LogLevel::Info);
}

}  // namespace vlx
