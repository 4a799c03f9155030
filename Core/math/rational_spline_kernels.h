#pragma once
// Per-element formulas of the rational spline and of the spline-driven field
// operations, shared by the CPU loops and the device kernels.
#include "Core/util/host_device.h"

namespace vlx {

// Curve value at x from the point table (four floats per knot: x, y,
// in-tangent, out-tangent, in x order) and the weight table of n knots.
VLX_HD inline float spline_evaluate(const float* points, const float* weights, int n, float x) {
  if (n <= 0) return 0.f;
  if (!(x > points[0])) return points[1];
  int i = 0;
  for (; i + 1 < n; ++i)
    if (x <= points[4 * (i + 1)]) break;
  if (i + 1 >= n) return points[4 * (n - 1) + 1];
  const float* p0 = points + 4 * i;
  const float* p1 = points + 4 * (i + 1);
  const float t = (x - p0[0]) / (p1[0] - p0[0]);
  const float y0 = p0[1], y1 = p1[1];
  const float m0 = p0[3], m1 = p1[2];
  const float w = weights[i];
  if (w == 0.5f) {
    const float d = y1 - y0;
    return (((m0 + m1 - 2.f * d) * t + (3.f * d - 2.f * m0 - m1)) * t + m0) * t + y0;
  }
  const float v = 1.f - w;
  const float Y0 = w * y0, Y1 = v * y1, M0 = w * m0, M1 = v * m1;
  const float d = Y1 - Y0;
  const float num = (((M0 + M1 - 2.f * d) * t + (3.f * d - 2.f * M0 - M1)) * t + M0) * t + Y0;
  const float L = (v - w) * t + w;
  const float A = (v - L) * t + L;
  const float B = (L - w) * t + w;
  const float D = (A - B) * t + B;
  return num / D;
}

// s+ : the curve value clamped below at 0, a NaN counting as 0.
VLX_HD inline float spline_positive(float e) { return e > 0.f ? e : 0.f; }

VLX_HD inline float decay_linear_value(float in, float e, float amount) {
  e = spline_positive(e);
  e = e < amount ? e : amount;
  const float h = in - e;
  return h > 0.f ? h : 0.f;
}

VLX_HD inline float emit_linear_value(float in, float e, float amount) {
  e = spline_positive(e);
  e = amount > e ? e : amount;
  return in > e ? e : in;
}

// min(s+, in) with a NaN taken as in.
VLX_HD inline float exponential_share(float in, float e) {
  e = spline_positive(e);
  return e < in ? e : in;
}

VLX_HD inline float decay_exponential_value(float in, float e, float fraction) {
  return in - exponential_share(in, e) * fraction;
}

VLX_HD inline float emit_exponential_value(float in, float e, float fraction) {
  return exponential_share(in, e) * fraction;
}

}  // namespace vlx
