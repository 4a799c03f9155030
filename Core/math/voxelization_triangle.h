#pragma once
// One triangle as the mesh objects hand it to the voxelizers.
#include <cstdint>
#include <functional>

#include "Core/math/vector.h"

namespace vlx {

struct VoxelizationTriangle {
  // Factor of a texture lookup: (interpolated uvw, point, barycentric
  // coordinates) -> factor. Called from parallel loops; must not throw.
  using UVCallback =
      std::function<float(const VectorT<float, 3>&, const VectorT<float, 3>&, const VectorT<float, 3>&)>;

  // The three vertices in grid coordinates (voxel (i, j, k) centred at the
  // integer point (i, j, k)).
  VectorT<float, 3> vertices[3]{};
  VectorT<float, 3> uvw[3]{};
  // The rasteriser writes the unit normal here; the particle splat a
  // velocity.
  VectorT<float, 3> normal{};
  float weights[3] = {1.0f, 1.0f, 1.0f};
  // Element ids per vertex, -1 for none.
  int32_t ids[3] = {-1, -1, -1};
  bool per_vertex_ids = false;
  UVCallback uv_callback;
};

}  // namespace vlx
