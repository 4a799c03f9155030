#pragma once
// The container box seen from the camera, and its cut by a plane of
// constant view depth as a convex polygon in box coordinates, ready to be
// drawn as a triangle fan whose vertices are also the 3-D texture
// positions of the slice.
#include <vector>

#include "Core/math/aabbox.h"
#include "Core/math/affine.h"
#include "Core/math/vector.h"

namespace vlx {

class SliceGeometry {
 public:
  // `box_to_view`: the first three rows of the model-view matrix (columns
  // are the images of the box's unit vectors, then the translation).
  SliceGeometry(const Affine3d& box_to_view, const AABBoxT<double, 3>& box);

  // Refills `out` (keeping its storage) with the cut of the box by the
  // plane at view depth depth_start + (depth_end - depth_start) * t, sorted
  // counter-clockwise in the plane and mapped to box coordinates. Fewer
  // than three points are left as found, in view space: no polygon.
  void slice_polygon(double t, std::vector<Vec3f>& out) const;

  // Corner k takes the box maximum on x when bit 0 of (k ^ (k >> 1)) is
  // set, on y when bit 1 of k is set, on z when bit 2 is set: 0 (min, min,
  // min), 1 (max, min, min), 2 (max, max, min), 3 (min, max, min), 4 to 7
  // the same at z max. In view space.
  Vec3d corners[8];
  // The smallest and the largest view z of the box.
  double depth_start;
  double depth_end;
  // The length of the depth range in box units.
  double depth_extent;
  Affine3d view_to_box;
};

}  // namespace vlx
