#pragma once
// The velocity of the solver benchmarks: a swirl about the z axis, about 2
// voxels per step at most, plus a buoyant blob rising near the floor, whose
// edges the projection has to even out.
#include <chrono>
#include <cmath>

#include "Core/math/field.h"

namespace vlx::bench {

inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Component `axis` of the flow at cell-centre position (x, y, z) of an n³ box.
inline float swirl(int axis, float x, float y, float z, int n) {
  const float c = 0.5f * float(n - 1), pi = 3.14159265f;
  const float sx = std::sin(pi * x / float(n - 1)), sy = std::sin(pi * y / float(n - 1));
  const float sz = std::sin(pi * z / float(n - 1));
  if (axis == 0) return -2.0f * (y - c) / c * sx * sz;
  if (axis == 1) return 2.0f * (x - c) / c * sy * sz;
  const float r = float(n) / 8.0f, dx = x - c, dy = y - c, dz = z - float(n) / 4.0f;
  return 0.5f * sx * sy + 1.5f * std::exp(-(dx * dx + dy * dy + dz * dz) / (r * r));
}

// The face grid of `axis` filled with scale times that component.
inline void fill_face(FieldT<float>& g, int axis, int n, float scale = 1.0f) {
  for (int k = 0; k < g.nz(); ++k)
    for (int j = 0; j < g.ny(); ++j)
      for (int i = 0; i < g.nx(); ++i)
        g(i, j, k) = scale * swirl(axis, float(i) - (axis == 0 ? 0.5f : 0.0f), float(j) - (axis == 1 ? 0.5f : 0.0f),
                                   float(k) - (axis == 2 ? 0.5f : 0.0f), n);
}

}  // namespace vlx::bench
