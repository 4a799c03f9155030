#pragma once
// Affine 3x4 transforms, stored column by column: the three columns of the
// linear part, then the translation; each column is (row 0, row 1, row 2).
#include <vector>

#include "Core/math/vector.h"
#include "Core/util/host_device.h"

namespace vlx {

template <typename T>
struct AffineT {
  VectorT<T, 3> col[4];

  VLX_HD static AffineT identity() {
    AffineT a;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 3; ++r) a.col[c][r] = (c == r) ? T(1) : T(0);
    return a;
  }

  // Element at row r, column c (c = 3 is the translation).
  VLX_HD T& operator()(int r, int c) { return col[c][r]; }
  VLX_HD const T& operator()(int r, int c) const { return col[c][r]; }
  VLX_HD VectorT<T, 3>& translation() { return col[3]; }
  VLX_HD const VectorT<T, 3>& translation() const { return col[3]; }

  // The linear part applied to a vector; the whole transform to a point.
  VLX_HD VectorT<T, 3> linear(const VectorT<T, 3>& v) const {
    VectorT<T, 3> r;
    for (int i = 0; i < 3; ++i) r[i] = col[0][i] * v[0] + col[1][i] * v[1] + col[2][i] * v[2];
    return r;
  }
  VLX_HD VectorT<T, 3> apply(const VectorT<T, 3>& p) const { return linear(p) + col[3]; }

  template <typename U>
  VLX_HD explicit operator AffineT<U>() const {
    AffineT<U> a;
    for (int c = 0; c < 4; ++c) a.col[c] = static_cast<VectorT<U, 3>>(col[c]);
    return a;
  }
};

// a after b: p -> a(b(p)).
template <typename T>
VLX_HD inline AffineT<T> operator*(const AffineT<T>& a, const AffineT<T>& b) {
  AffineT<T> r;
  for (int c = 0; c < 3; ++c) r.col[c] = a.linear(b.col[c]);
  r.col[3] = a.apply(b.col[3]);
  return r;
}

template <typename T>
VLX_HD inline bool operator==(const AffineT<T>& a, const AffineT<T>& b) {
  for (int c = 0; c < 4; ++c)
    if (a.col[c] != b.col[c]) return false;
  return true;
}

// The inverse: the linear part by cofactors over the determinant, the
// translation -R^-1 t. A singular linear part gives non-finite entries.
template <typename T>
VLX_HD inline AffineT<T> inverse(const AffineT<T>& a) {
  const T m00 = a(0, 0), m01 = a(0, 1), m02 = a(0, 2);
  const T m10 = a(1, 0), m11 = a(1, 1), m12 = a(1, 2);
  const T m20 = a(2, 0), m21 = a(2, 1), m22 = a(2, 2);
  const T c00 = m11 * m22 - m12 * m21, c01 = m12 * m20 - m10 * m22, c02 = m10 * m21 - m11 * m20;
  const T det = m00 * c00 + m01 * c01 + m02 * c02;
  const T inv = T(1) / det;
  AffineT<T> r;
  r(0, 0) = c00 * inv;
  r(1, 0) = c01 * inv;
  r(2, 0) = c02 * inv;
  r(0, 1) = (m02 * m21 - m01 * m22) * inv;
  r(1, 1) = (m00 * m22 - m02 * m20) * inv;
  r(2, 1) = (m01 * m20 - m00 * m21) * inv;
  r(0, 2) = (m01 * m12 - m02 * m11) * inv;
  r(1, 2) = (m02 * m10 - m00 * m12) * inv;
  r(2, 2) = (m00 * m11 - m01 * m10) * inv;
  r.col[3] = -r.linear(a.col[3]);
  return r;
}

using Affine3f = AffineT<float>;
using Affine3d = AffineT<double>;

// The solid velocity transforms, indexed by element id: the transform of an
// id applied to a cell-centre position gives the collider's velocity there.
using SolidVelocityTransforms = std::vector<Affine3f>;

}  // namespace vlx
