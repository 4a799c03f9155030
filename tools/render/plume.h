#pragma once
// A procedural smoke plume standing in for a simulated frame: density and
// temperature of a rising, widening, noise-broken column.
#include <string>

#include "Core/math/field.h"

namespace vlx {

struct PlumeShape {
  int size = 128;              // cells per axis
  double base_radius = 0.10;   // column radius at the bottom and the top, in box widths
  double top_radius = 0.30;
  double noise = 0.6;          // strength of the breaking noise, 0 for a smooth column
  double voxel_size = 4.0 / 128.0;  // world length of a voxel (the box is 4 wide, as a new container's)
};

// Edge length of the procedural plume's box in world units.
inline constexpr double kPlumeBoxSize = 4.0;

// Fills both grids (resized to size^3): density in [0, 1], temperature
// highest at the base.
void make_plume(const PlumeShape& shape, FieldT<float>& density, FieldT<float>& temperature);

// Writes the plume as frame `frame` of the cache directory `directory`
// (created when missing) and returns the frame file's path; raises
// vlx::IOException when the directory cannot hold a cache.
std::string write_plume_frame(const std::string& directory, int frame, const PlumeShape& shape);

}  // namespace vlx
