#pragma once
// Flattening of one segment of a RationalSpline into straight pieces: the
// rational cubic in y with control values c0..c3 and weights w0..w3, its x
// running linearly from x0 to x1, is halved by de Casteljau subdivision in
// homogeneous form until each piece is flat within a tolerance. The curve
// canvas draws these pieces; the running-integral tables (function1d.cpp)
// integrate over them.
#include <cmath>
#include <cstddef>

#include "Core/math/rational_spline.h"

namespace vlx {

// Deepest halving of one segment. A piece that is still not flat at this
// depth is taken as flat, so segments whose flatness test can never pass (a
// tolerance of 0 or below, or NaN) end after at most
// 2^kMaxSegmentFlattenDepth pieces instead of recursing without bound. Real
// curves reach any sensible tolerance long before: the deviation from flat
// shrinks fourfold with every halving.
inline constexpr int kMaxSegmentFlattenDepth = 16;

struct RationalCubicSegment {
  float c[4];  // control values in y
  float w[4];  // their weights
  double x0, x1;
};

// Segment i (knot i to knot i + 1 in x order) of an updated spline; i must
// be below the knot count less one.
inline RationalCubicSegment spline_segment(const RationalSpline& spline, size_t i) {
  const auto& ctl = spline.control_table();
  const float w = spline.weight_table()[i];
  return {{ctl[i][1], ctl[i][3], ctl[i + 1][2], ctl[i + 1][1]},
          {w, w, 1.f - w, 1.f - w},
          double(ctl[i][0]),
          double(ctl[i + 1][0])};
}

namespace detail {

inline bool all_finite(const float v[4]) {
  for (int k = 0; k < 4; ++k)
    if (!std::isfinite(v[k])) return false;
  return true;
}

// The midpoint of u and v as (v - u) / 2 + u, in single precision.
inline float halfway(float u, float v) { return (v - u) * 0.5f + u; }

// The piece with control values P and weights W over [xa, xb]. Calls
// flat(xa, ya, xb, yb) for each flat piece from left to right; a flat that
// returns false stops the walk, and so does this (false). A piece with a
// non-finite control value, weight or end (a knot at infinity, an
// overflowing weight) has no usable shape and gives no pieces.
template <class Flat>
bool flatten_piece(const float P[4], const float W[4], double xa, double xb, float tolerance, int depth,
                   Flat& flat) {
  if (!all_finite(P) || !all_finite(W) || !std::isfinite(xa) || !std::isfinite(xb)) return true;
  // The piece is flat when the inner control values lie where a straight
  // cubic would put them: c1 = (2 c0 + c3) / 3 and c2 = (c0 + 2 c3) / 3.
  const float m1 = float(double(P[3]) - 3.0 * double(P[3] - P[2]));
  const float m2 = float(double(P[0]) + 3.0 * double(P[1] - P[0]));
  const bool is_flat = std::fabs(P[0] - m1) <= tolerance && std::fabs(P[3] - m2) <= tolerance;
  if (is_flat || depth >= kMaxSegmentFlattenDepth) return flat(xa, P[0], xb, P[3]);
  // Halve in homogeneous form (de Casteljau on w*P and on w).
  float Q[4], w1[3], q1[3], w2[2], q2[2];
  for (int k = 0; k < 4; ++k) Q[k] = W[k] * P[k];
  for (int k = 0; k < 3; ++k) {
    q1[k] = halfway(Q[k], Q[k + 1]);
    w1[k] = halfway(W[k], W[k + 1]);
  }
  for (int k = 0; k < 2; ++k) {
    q2[k] = halfway(q1[k], q1[k + 1]);
    w2[k] = halfway(w1[k], w1[k + 1]);
  }
  const float q3 = halfway(q2[0], q2[1]);
  const float w3 = halfway(w2[0], w2[1]);
  const double xm = xa + (xb - xa) * 0.5;
  // A half whose weights are not all positive has no finite piece to draw.
  if (w1[0] > 0.f && w2[0] > 0.f && w3 > 0.f) {
    const float L[4] = {P[0], q1[0] / w1[0], q2[0] / w2[0], q3 / w3};
    const float LW[4] = {W[0], w1[0], w2[0], w3};
    if (!flatten_piece(L, LW, xa, xm, tolerance, depth + 1, flat)) return false;
  }
  if (w3 > 0.f && w2[1] > 0.f && w1[2] > 0.f) {
    const float R[4] = {q3 / w3, q2[1] / w2[1], q1[2] / w1[2], P[3]};
    const float RW[4] = {w3, w2[1], w1[2], W[3]};
    if (!flatten_piece(R, RW, xm, xb, tolerance, depth + 1, flat)) return false;
  }
  return true;
}

}  // namespace detail

// Walks the flat pieces of a segment from left to right within `tolerance`
// (in y): flat(double xa, float ya, double xb, float yb) -> bool, false to
// stop. Returns false when the walk was stopped.
template <class Flat>
bool flatten_segment(const RationalCubicSegment& s, float tolerance, Flat&& flat) {
  return detail::flatten_piece(s.c, s.w, s.x0, s.x1, tolerance, 0, flat);
}

}  // namespace vlx
