/*
 * Keeps three CPU grids of coordinates that the flow carries along and reseeds the cells where the
 * mapping has been stretched or squeezed too far. begin_update creates and seeds the grids once;
 * each advect then moves them through the velocity field, measures the distortion into a fourth
 * grid and uses that grid to choose the cells to reseed, so these three steps depend on their
 * order. The distortion grid is derived data, dropped whenever the coordinates are reseeded,
 * shifted or loaded.
 */
#include "Core/simulation/texture_channel.h"

#include "Core/io/cache_frame_guard.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/field_border.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/fluid_tools3d.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/velocity_field.h"
#include "Core/util/parallel.h"

namespace vlx {

// The u channel alone switches all three coordinates on.
bool TextureChannel::active() const { return context->parameters().simulated_channels.count(kTextureUChannel) != 0; }

void TextureChannel::begin_update() {
  // Existing grids keep their carried coordinates; an empty container leaves them unallocated, so
  // a later call tries again.
  if (!active() || texture_u.has_data()) return;
  const AABBoxT<int, 3> box = context->parameters().voxel_bounds;
  if (box.empty()) return;
  const VectorT<int, 3> n = box_dims(box);
  for (MField* f : {&texture_u, &texture_v, &texture_w}) f->allocate(FIELD_MEMORY_CPU, n);
  clear();
}

// Clearing reseeds the coordinates rather than zeroing them, because zeros would map every cell to
// one point.
void TextureChannel::clear() {
  if (has_coordinates())
    init_tex_coords(context->parameters().voxel_bounds.min, texture_u.cpu(), texture_v.cpu(), texture_w.cpu());
  max_eigen_value.clear();
}

void TextureChannel::container_changed(const VectorT<int, 3>& offset) {
  const AABBoxT<int, 3> box = context->parameters().voxel_bounds;
  if (box.empty()) {
    for (MField* f : {&texture_u, &texture_v, &texture_w}) f->clear();
  } else if (has_coordinates()) {
    shift_tex_coords(offset, box.min, box_dims(box), texture_u.cpu(), texture_v.cpu(), texture_w.cpu());
  }
  // Its dimensions may no longer match; advect allocates it anew from texture_u.
  max_eigen_value.clear();
}

void TextureChannel::advect(VelocityField& velocity) {
  if (!has_coordinates() || !active() || context->parameters().step_duration == 0.0) return;
  for (MField* f : {&texture_u, &texture_v, &texture_w}) {
    velocity.advect_channel(*f);
    // The coordinates stay on the CPU.
    if (f->memory_type() != FIELD_MEMORY_CPU) {
      // advect_channel swaps in a result grid made on the device when the thread computes there,
      // so it is copied back before the cpu() calls below.
      MField host;
      host.allocate(FIELD_MEMORY_CPU, f->dims());
      host.copy_from(*f);
      f->swap(host);
    }
  }
  if (!max_eigen_value.has_data()) max_eigen_value.allocate(FIELD_MEMORY_CPU, texture_u.dims());
  compute_eigen_values(max_eigen_value.cpu(), texture_u.cpu(), texture_v.cpu(), texture_w.cpu());
  regen_distorted(texture_u.cpu(), texture_v.cpu(), texture_w.cpu(), max_eigen_value.cpu(),
                  context->parameters().voxel_bounds);
}

void TextureChannel::compute_eigen_values(FieldT<float>& d, const FieldT<float>& tu, const FieldT<float>& tv,
                                          const FieldT<float>& tw) {
  const int nx = d.nx(), ny = d.ny(), nz = d.nz();
  if (nx < 3 || ny < 3 || nz < 3) return;
  parallel_for_rows(1, ny - 1, 1, nz - 1, 64L * nx, [&](int y, int z) {
    for (int x = 1; x < nx - 1; ++x) {
      // Undisturbed coordinates give the identity matrix and a distortion of 1. If u changes by
      // 2.5 per voxel along x instead, the eigenvalues are 2.5, 1 and 1 and the result is 2.5,
      // enough for regen_distorted to reseed the cell.
      const VectorT<float, 3> gu = limited_gradient(tu, x, y, z, 1.0f);
      const VectorT<float, 3> gv = limited_gradient(tv, x, y, z, 1.0f);
      const VectorT<float, 3> gw = limited_gradient(tw, x, y, z, 1.0f);
      const double j[9] = {gu[0], gu[1], gu[2], gv[0], gv[1], gv[2], gw[0], gw[1], gw[2]};
      d(x, y, z) = float(coordinate_distortion(j));
    }
  });
}

void TextureChannel::regen_distorted(FieldT<float>& tu, FieldT<float>& tv, FieldT<float>& tw,
                                     const FieldT<float>& d, const AABBoxT<int, 3>& box) {
  const int nx = d.nx(), ny = d.ny(), nz = d.nz();
  if (nx >= 3 && ny >= 3 && nz >= 3)
    parallel_for_rows(1, ny - 1, 1, nz - 1, 8L * nx, [&](int y, int z) {
      for (int x = 1; x < nx - 1; ++x) {
        // A NaN distortion fails this comparison too, so its cell is reseeded.
        if (double(d(x, y, z)) < kRegenerateDistortion) continue;
        tu(x, y, z) = float(box.min[0] + x);
        tv(x, y, z) = float(box.min[1] + y);
        tw(x, y, z) = float(box.min[2] + z);
      }
    });
  // This follows the reseeding so that the outer layer picks up the fresh coordinates.
  for (FieldT<float>* g : {&tu, &tv, &tw}) {
    clamp_border_x(*g, 1);
    clamp_border_y(*g, 1);
    clamp_border_z(*g, 1);
  }
}

// An unknown name, the distortion channel included, yields an empty field.
MField TextureChannel::field(const std::string& name) {
  if (name == kTextureUChannel) return texture_u;
  if (name == kTextureVChannel) return texture_v;
  if (name == kTextureWChannel) return texture_w;
  return MField();
}

void TextureChannel::save(SimulationCacheFrame* frame, const SimulationParameters& given) {
  (void)given;
  const SimulationParameters& p = context->parameters();
  if (!frame || !p.cached_channels.count(kTextureUChannel) || !has_coordinates()) return;
  const double s = p.voxel_size;
  // Three axis vectors scaled by the voxel size, then a zero offset; the grid's position travels
  // in origin.
  const double transform[12] = {s, 0, 0, 0, s, 0, 0, 0, s, 0, 0, 0};
  const VectorT<int, 3> origin = p.voxel_bounds.min;
  frame->add_channel(texture_u, kTextureUChannel, origin, transform);
  frame->add_channel(texture_v, kTextureVChannel, origin, transform);
  frame->add_channel(texture_w, kTextureWChannel, origin, transform);
  if (max_eigen_value.has_data()) frame->add_channel(max_eigen_value, kTextureDistortionChannel, origin, transform);
}

void TextureChannel::load(CacheFrameGuard& frame) {
  // Seeding first means that a frame lacking one of the coordinates leaves valid ones behind,
  // never a mix.
  clear();
  if (!frame.has_channel(kTextureUChannel) || !frame.has_channel(kTextureVChannel) ||
      !frame.has_channel(kTextureWChannel))
    return;
  texture_u.copy_from(frame.field(kTextureUChannel));
  texture_v.copy_from(frame.field(kTextureVChannel));
  texture_w.copy_from(frame.field(kTextureWChannel));
}

}  // namespace vlx
