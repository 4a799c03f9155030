#pragma once
// A shader's view of one frame channel, and the texture-coordinate channels
// in which the noise displacement is evaluated.
#include <memory>

#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/math/vector.h"

namespace vlx {

struct ChannelSampler {
  MField field;                  // shares the channel's storage
  FieldT<float>* grid = nullptr;  // the CPU grid of field, read by the shaders; null when unbound
  int interpolation = 0;         // 0 trilinear, 1 cubic B-spline, 2 monotone cubic

  // Binds the sampler to a channel with an interpolation mode. The grid is
  // the channel's CPU grid (data on a device is brought to the CPU first);
  // an empty field leaves the sampler without a grid. True when the field
  // holds data.
  bool assign(const MField& channel, int interpolation_mode);
};

// Replaces the sampler's field by a blurred CPU copy (box blur of radius
// size / voxel_size cells) when size > 0 and the field holds data; the
// channel itself is not changed and the interpolation stays.
void blur_channel(ChannelSampler& sampler, double size, double voxel_size);

struct TextureCoordinateSampler {
  std::shared_ptr<FieldT<float>> texture_u;
  std::shared_ptr<FieldT<float>> texture_v;
  std::shared_ptr<FieldT<float>> texture_w;
  std::shared_ptr<FieldT<float>> max_eigen_value;  // may be absent
  bool valid = false;

  // Binds the CPU grids of the four channels; valid when u, v and w are
  // present and have the same dimensions.
  void assign(MField u, MField v, MField w, MField max_eigen);
  // The texture coordinates at a voxel-space point (only when valid):
  // trilinear with the coordinates clamped to each grid.
  Vec3f sample(const Vec3d& p) const;
};

}  // namespace vlx
