/*
 * Holds three independent geometry helpers: a ray march through a sampled distance grid, the solid
 * angle of a triangle, and a cyclic sum of matrix row products.
 */
#include "Core/math/field_sampling.h"

#include <cmath>
#include <limits>

namespace vlx {

bool march_to_zero_crossing(const FieldT<float>& grid, const RayT<double, 3>& ray, VectorT<double, 3>& point,
                            double min_step) {
  point = ray.origin + ray.start * ray.direction;
  double remaining = ray.end - ray.start;
  // Infinity marks "no earlier sample", so the first sample takes no part in the sign test.
  float previous = std::numeric_limits<float>::infinity();
  const float outside = std::numeric_limits<float>::infinity();
  while (remaining >= 0.0) {
    const float value =
        sample_trilinear(grid, outside, static_cast<float>(point[0]), static_cast<float>(point[1]),
                         static_cast<float>(point[2]));
    if (std::fabs(double(value)) <= 1e-6) return true;
    if (!std::isinf(previous) && !std::isinf(value)) {
      const int sv = value > 0.0f ? 1 : -1;
      const int sp = previous > 0.0f ? 1 : -1;
      if (sv != sp) return true;
    }
    const double av = std::fabs(static_cast<double>(value));
    // Outside the grid the value is infinite, so the step is too: remaining drops to minus
    // infinity and the march ends with false.
    const double step = av > min_step ? av : min_step;  // a NaN value gives min_step
    point = point + step * ray.direction;
    remaining -= step;
    previous = value;
  }
  return false;
}

double triangle_solid_angle(const VectorT<double, 3>& a, const VectorT<double, 3>& b, const VectorT<double, 3>& c) {
  const double la = length(a), lb = length(b), lc = length(c);
  const double num = std::fabs(dot(a, cross(b, c)));
  // May be negative; atan2 then gives more than pi / 2. Three orthogonal unit vectors give num =
  // den = 1, hence pi / 2.
  const double den = la * lb * lc + dot(a, b) * lc + dot(a, c) * lb + dot(b, c) * la;
  return 2.0 * std::atan2(num, den);
}

void cyclic_row_products(VectorT<double, 3>& out, const MatrixT<double, 3, 3>& M, const MatrixT<double, 3, 3>& N) {
  double sx = 0.0, sy = 0.0, sz = 0.0;
  for (int k = 0; k < 3; ++k) {
    // These are entries (1,2), (2,0) and (0,1) of transpose(M) * N.
    sx += M[k][1] * N[k][2];
    sy += M[k][2] * N[k][0];
    sz += M[k][0] * N[k][1];
  }
  out = {{sx, sy, sz}};
}

}  // namespace vlx
