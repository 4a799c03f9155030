// Solid update: the colliders' surface samples, their inside voxels, the
// signed squared distance to their surfaces in the solid field, and their
// velocities on the faces.
#include <chrono>
#include <locale>
#include <sstream>

#include "Core/math/field_pool.h"
#include "Core/math/inside_outside.h"
#include "Core/math/primitive_mesh.h"
#include "Core/math/vcvdt.h"
#include "Core/math/voxel_index.h"
#include "Core/simulation/fluid_tools3d.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/triangle_voxelizer.h"
#include "Core/util/logger.h"

namespace vlx {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point& last) {
  const Clock::time_point now = Clock::now();
  const double s = std::chrono::duration<double>(now - last).count();
  last = now;
  return s;
}

// `field` as a CPU grid of these dims (contents kept when they already fit).
FieldT<float>& cpu_grid(MField& field, const VectorT<int, 3>& dims) {
  if (!field.has_data() || field.dims() != dims || field.memory_type() != FIELD_MEMORY_CPU)
    field.allocate(FIELD_MEMORY_CPU, dims);
  return field.cpu();
}

}  // namespace

void SimulationPipelineManager::update_solids() {
  if (!object_groups || !object_groups->has_solids() || params.voxel_bounds.empty()) return;
  const VectorT<int, 3> dims = box_dims(params.voxel_bounds);
  const int nx = dims[0], ny = dims[1], nz = dims[2];
  std::vector<std::shared_ptr<SimulationObjectGroup>> colliders;
  for (const auto& g : object_groups->groups)
    if (g->collider) colliders.push_back(g);

  Clock::time_point clock = Clock::now();
  double vox = 0.0, cls = 0.0, pst = 0.0, transform_time = 0.0, alloc_time = 0.0, fill_time = 0.0;
  // The primitive ids borrow a pooled float grid of the cell dims.
  PooledFieldGuard id_storage;
  id_storage.acquire(dims);
  FieldT<unsigned int> ids;
  ids.set_view(reinterpret_cast<unsigned int*>(id_storage->data()), nx, ny, nz);
  SolidDistanceTarget target{nullptr, &ids};
  {
    VCVDT<float> vcvdt;
    vcvdt.reset(nx, ny, nz);
    // Surface samples of every collider mesh, meeting in the per-voxel locks.
    const auto sample = solid_surface_callback(vcvdt);
    for (const auto& g : colliders) {
      const auto& meshes = g->mesh_objects;
      for_each_object(meshes.size(), [&](size_t i) { meshes[i]->voxelize_triangles(sample, 0.0f); });
    }
    vox = seconds_since(clock);

    // All colliders in one mesh, so that the crossings of every collider
    // count along each ray.
    PrimitiveMesh mesh;
    for (const auto& g : colliders) {
      const auto& meshes = g->mesh_objects;
      for (const auto& m : meshes) m->reserve_mesh_data(mesh, 0.0f);
      for_each_object(meshes.size(), [&](size_t i) { meshes[i]->interpolate_mesh_data(mesh, 0.0f); });
    }
    VCVDTInsideOutsideWrapper inside{vcvdt, grid_box(dims)};
    classify_inside_outside(inside, mesh);
    vcvdt.vote_passes = inside.pass_count;
    cls = seconds_since(clock);

    target.sdf = &cpu_grid(solid_field, dims);
    vcvdt.post_process_voxelized(target, false, true, true);
  }
  pst = seconds_since(clock);

  SolidVelocityTransforms transforms;
  object_groups->store_vox2vel_transforms(transforms);
  transform_time = seconds_since(clock);
  FieldT<float>& su = cpu_grid(solid_velocity_u, VectorT<int, 3>{{nx + 1, ny, nz}});
  FieldT<float>& sv = cpu_grid(solid_velocity_v, VectorT<int, 3>{{nx, ny + 1, nz}});
  FieldT<float>& sw = cpu_grid(solid_velocity_w, VectorT<int, 3>{{nx, ny, nz + 1}});
  alloc_time = seconds_since(clock);
  iterate_solid_velocities(su, sv, sw, target, transforms);
  fill_time = seconds_since(clock);

  std::ostringstream line;
  line.imbue(std::locale::classic());
  line << "solid vox(" << vox << ") cls(" << cls << ") pst(" << pst << ") vel(" << transform_time << ", "
       << alloc_time << ", " << fill_time << ")";
  log_message(line.str(), LogLevel::Info);
}

}  // namespace vlx
