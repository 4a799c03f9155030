#pragma once
#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

// Improved gradient noise in three and four dimensions over the fixed
// 256-entry permutation; no state and no seed.
class PerlinNoise {
 public:
  // Value (selector 0) or the fade-derivative partial along x, y, z (1, 2, 3).
  static float noise(int selector, float x, float y, float z);
  // The two partials named by the selectors.
  static void noise_partials(int selector_a, int selector_b, float& out_a, float& out_b, float x, float y, float z);
  // Four-dimensional noise (selector 0) or its partial along x, y, z (1, 2, 3).
  static float noise4(int selector, float x, float y, float z, float w);

  // grid(i,j,k) += amplitude * noise((i+ox)*scale, (j+oy)*scale, (k+oz)*scale).
  static void noise_field(FieldT<float>& grid, const VectorT<float, 3>& offset, float scale, float amplitude);
  // grid(i,j,k) += amplitude * noise4(..., t); t is not scaled.
  static void noise_field(FieldT<float>& grid, const VectorT<float, 3>& offset, float t, float scale,
                          float amplitude);
};

// Simplex noise in two dimensions, times 40 (selector 0), or its x / y
// derivative times 40 (1, 2).
float simplex_noise_2d(int selector, float x, float y);

// Simplex flow noise in three dimensions with gradients rotated by angle a:
// 32 * noise; when grad is given it receives 32 * the analytic gradient.
float simplex_noise_3d(const VectorT<float, 3>& p, VectorT<float, 3>* grad, float angle);
float simplex_noise_3d_grad(float& angle, VectorT<float, 3>* grad, float x, float y, float z);
// Selector 0 the value, 1 to 3 one gradient component; angle 0 or given.
float simplex_noise_3d(int selector, float x, float y, float z);
float simplex_noise_3d(int selector, float x, float y, float z, float angle);

}  // namespace vlx
