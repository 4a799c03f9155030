#pragma once
// Separable filters on CPU float grids: convolution with a symmetric filter,
// box blur of fractional radius, and Gaussian diffusion kernels.
//
// A filter is a FieldT<float> whose first row holds the one-sided taps
// f[0] .. f[w-1] (w = its nx); the weight of offset d is f[|d|]. Taps that
// fall outside the grid are dropped without renormalisation.
#include "Core/math/field.h"
#include "Core/util/host_device.h"

namespace vlx {

// Convolves field along x, y and z in place; tmp is scratch of the same
// dimensions (else FieldDimensionMismatchException). The call ends by
// exchanging the two grids' storage wholesale: field then owns what tmp
// owned before and holds the result, tmp the intermediate of the y pass.
// A filter narrower than 2 taps is logged as an error and changes nothing.
void convolve3D(const FieldT<float>& filter, FieldT<float>& field, FieldT<float>& tmp);

// Box blur of `radius` cells with the weights of box_blur_weights, in the
// passes of convolve3D (storage exchange included). radius <= 0 is logged as
// an error and changes nothing.
void box_blur3D(FieldT<float>& field, FieldT<float>& tmp, double radius);

// Two-dimensional forms: only the slab z = 0 is filtered. The in-place form
// leaves the result in field, the other in out; tmp is scratch.
void convolve2D(const FieldT<float>& filter, FieldT<float>& field, FieldT<float>& tmp);
void convolve2D(const FieldT<float>& filter, const FieldT<float>& in, FieldT<float>& out, FieldT<float>& tmp);

// Weights of a box filter of fractional radius: it reaches n cells to each
// side; offset d weighs w2 if |d| = n, else w1 if |d| = n-1, else w0.
struct BoxBlurWeights {
  int n;
  double w0;
  double w1;
  double w2;
};
BoxBlurWeights box_blur_weights(double radius);
void box_blur_weights(double radius, int& n, double& w0, double& w1, double& w2);

// The weight of offset |d| = ad of a box filter (float weights).
VLX_HD inline float box_weight(int ad, int n, float w0, float w1, float w2) {
  return ad == n ? w2 : (ad == n - 1 ? w1 : w0);
}

// Taps of a Gaussian diffusion filter for cells of size a and variance
// 2 * b * c: tap 0 the mass on the centre cell, tap i on one cell at distance
// i, the last tap the whole tail. Stops at the first tap from the third on
// that is not above `cutoff`, and at `limit` taps. The kernel is resized to
// n x 1 x 1. A limit below 1 leaves the kernel as it is.
void build_gaussian_kernel(FieldT<float>& kernel, int limit, double a, double b, double c, double cutoff);

// A Gaussian kernel rebuilt only when its parameters change.
class GaussianKernelCache {
 public:
  // Rebuilds with cutoff 1e-4 unless a, b and c equal the stored ones (a NaN
  // counts as a difference). The tap limit alone does not rebuild.
  void update(int limit, double a, double b, double c);
  const FieldT<float>& kernel() const { return kernel_; }

 private:
  double a_ = -1.0;
  double c_ = -1.0;
  double b_ = -1.0;
  FieldT<float> kernel_;
};

}  // namespace vlx
