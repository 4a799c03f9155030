#pragma once
// How world positions of a fluid container reach the voxels of one of its
// cache frames, for the node operators and the container's particle flow.
#include "Core/io/cache_frame_guard.h"
#include "Core/math/affine.h"

namespace vlx {
class FluidContainer;
}

// How world positions (host units) of a container reach the voxels of one
// of its frames: voxel v lies at A (h (v + lo)) + T with the container's
// axes A and translation T, the frame's voxel size h and its lowest voxel
// lo; world_to_voxel is the inverse of that. voxel_length is the world
// length of a voxel along the first axis in metres (2^52 x 0.01 when that
// axis has no length), size the frame's box per axis (0 when empty).
struct FrameGrid {
  vlx::AffineT<double> world_to_voxel = vlx::AffineT<double>::identity();
  double voxel_length = 0.0;
  int size[3] = {0, 0, 0};
};
// False (`out` unchanged) when the map cannot be inverted: a container
// scaled to nothing, or a frame without a voxel size.
bool frame_grid(vlx::FluidContainer& container, vlx::CacheFrameGuard& frame, FrameGrid& out);
