#pragma once
// An advected channel of texture coordinates: "texture.u", "texture.v" and
// "texture.w" start as the world voxel coordinates of their cells and move
// with the flow; "texture.max_eigen_value" measures how much they are
// distorted, and too distorted cells get fresh coordinates. Abstract: a
// subclass names the channel. The two grid operations also serve the
// up-resolution detail of the velocity field.
#include <cmath>
#include <string>

#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/simulation/simulation_module.h"
#include "Core/util/host_device.h"

namespace vlx {

// Distortion of carried coordinates whose Jacobian (rows: the gradients of
// the u, v and w coordinates) is j, row-major: the largest absolute
// eigenvalue a, or the inverse of the smallest one where that is larger; 10
// where every eigenvalue is below 0.001, 2^52 where the smallest is 0. The
// roots of the characteristic cubic come from the trigonometric solution
// when all three are real, else Cardano's one real root stands for all
// three.
VLX_HD inline double coordinate_distortion(const double j[9]);

// Cells at or above this distortion get fresh coordinates.
inline constexpr double kRegenerateDistortion = 2.0;

class TextureChannel : public FluidChannel {
 public:
  using FluidChannel::FluidChannel;
  ~TextureChannel() override = default;

  void container_changed(const VectorT<int, 3>& offset) override;
  void begin_update() override;
  void begin_advection() override {}
  void clear() override;
  void advect(VelocityField& velocity) override;

  MField field(const std::string& name) override;
  void save(SimulationCacheFrame* frame, const SimulationParameters& params) override;
  void load(CacheFrameGuard& frame) override;

  // The distortion of every cell with all indices in [1, n-2] (the outer
  // layer is not written); all four grids of equal dimensions.
  static void compute_eigen_values(FieldT<float>& distortion, const FieldT<float>& tu, const FieldT<float>& tv,
                                   const FieldT<float>& tw);
  // Cells with indices in [1, n-2] whose distortion is at least 2 take their
  // world voxel coordinates (box.min plus the cell indices); then the outer
  // layer of each grid copies the next one along x, y and z.
  static void regen_distorted(FieldT<float>& tu, FieldT<float>& tv, FieldT<float>& tw,
                              const FieldT<float>& distortion, const AABBoxT<int, 3>& box);

  MField texture_u, texture_v, texture_w;
  MField max_eigen_value;

 private:
  bool active() const;
  bool has_coordinates() const { return texture_u.has_data() && texture_v.has_data() && texture_w.has_data(); }
};

// --- inline -------------------------------------------------------------------

VLX_HD inline double coordinate_distortion(const double j[9]) {
  const double tr = j[0] + j[4] + j[8];
  const double c2 = (j[0] * j[4] - j[1] * j[3]) + (j[0] * j[8] - j[2] * j[6]) + (j[4] * j[8] - j[5] * j[7]);
  const double det = j[0] * (j[4] * j[8] - j[5] * j[7]) - j[1] * (j[3] * j[8] - j[5] * j[6]) +
                     j[2] * (j[3] * j[7] - j[4] * j[6]);
  // lambda^3 + a lambda^2 + b lambda + c, with lambda = x - a/3:
  // x^3 + p x + q.
  const double a = -tr, b = c2, c = -det;
  const double p = b - a * a / 3.0;
  const double q = 2.0 * a * a * a / 27.0 - a * b / 3.0 + c;
  const double disc = (q / 2.0) * (q / 2.0) + (p / 3.0) * (p / 3.0) * (p / 3.0);
  const double shift = -a / 3.0;
  double l[3];
  // A discriminant within rounding of 0 is a double root: three real roots.
  const double p3 = (p / 3.0) * (p / 3.0) * (p / 3.0);
  if (disc <= 1e-12 * (fabs(p3) + (q / 2.0) * (q / 2.0)) && p <= 0.0) {
    const double r = sqrt(-p / 3.0);
    if (r == 0.0) {
      l[0] = l[1] = l[2] = shift;
    } else {
      double cosine = -q / (2.0 * r * r * r);
      cosine = cosine < -1.0 ? -1.0 : (cosine > 1.0 ? 1.0 : cosine);
      const double phi = acos(cosine);
      const double two_pi = 6.283185307179586;
      l[0] = 2.0 * r * cos(phi / 3.0) + shift;
      l[1] = 2.0 * r * cos((phi + two_pi) / 3.0) + shift;
      l[2] = 2.0 * r * cos((phi - two_pi) / 3.0) + shift;
    }
  } else {
    const double s = sqrt(disc);
    l[0] = l[1] = l[2] = cbrt(-q / 2.0 + s) + cbrt(-q / 2.0 - s) + shift;
  }
  double largest = fabs(l[0]), smallest = fabs(l[0]);
  for (int i = 1; i < 3; ++i) {
    largest = fabs(l[i]) > largest ? fabs(l[i]) : largest;
    smallest = fabs(l[i]) < smallest ? fabs(l[i]) : smallest;
  }
  if (largest < 0.001) return 10.0;
  const double inverse = smallest == 0.0 ? 4503599627370496.0 : 1.0 / smallest;
  return inverse > largest ? inverse : largest;
}

}  // namespace vlx
