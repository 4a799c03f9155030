#include "Core/rendering/channel_sampler.h"

#include "Core/math/convolution.h"
#include "Core/math/field_pool.h"
#include "Core/rendering/render_math.h"

namespace vlx {

bool ChannelSampler::assign(const MField& channel, int interpolation_mode) {
  interpolation = interpolation_mode;
  field = channel;
  // A grid pointer left from an earlier binding would point into a frame
  // that may already be released; a device-resident channel is read on the
  // CPU like any other.
  grid = field.has_data() ? &field.cpu() : nullptr;
  return field.has_data();
}

void blur_channel(ChannelSampler& sampler, double size, double voxel_size) {
  if (!(size > 0.0) || !sampler.field.has_data()) return;
  MField copy;
  copy.set_memory_type(FIELD_MEMORY_CPU);
  copy.copy_from(sampler.field);
  PooledFieldGuard scratch;
  scratch.acquire(copy.dims());
  box_blur3D(copy.cpu(), *scratch, size / voxel_size);
  sampler.field = copy;
  sampler.grid = &sampler.field.cpu();
}

void TextureCoordinateSampler::assign(MField u, MField v, MField w, MField max_eigen) {
  valid = false;
  texture_u = u.cpu_ptr();
  texture_v = v.cpu_ptr();
  texture_w = w.cpu_ptr();
  max_eigen_value = max_eigen.cpu_ptr();
  valid = texture_u && texture_v && texture_w && texture_u->same_dims(*texture_v) && texture_u->same_dims(*texture_w);
}

Vec3f TextureCoordinateSampler::sample(const Vec3d& p) const {
  const float x = float(p[0]), y = float(p[1]), z = float(p[2]);
  return Vec3f{{sample_clamped(*texture_u, x, y, z), sample_clamped(*texture_v, x, y, z),
                sample_clamped(*texture_w, x, y, z)}};
}

}  // namespace vlx
