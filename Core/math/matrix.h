/*
 * Provides small fixed-size matrices stored as plain arrays, with a product whose inner dimensions
 * must match at compile time.
 */
#pragma once
#include "Core/math/vector.h"
#include "Core/util/host_device.h"

namespace vlx {

// Rows x Cols elements of T, row-major: m[r][c].
template <typename T, int Rows, int Cols>
struct MatrixT {
  // Has no default value: a matrix declared without braces holds indeterminate elements, while
  // MatrixT{} is all zero.
  T m[Rows][Cols];

  VLX_HD T* operator[](int r) { return m[r]; }
  VLX_HD const T* operator[](int r) const { return m[r]; }

  VLX_HD static MatrixT identity() {
    MatrixT r{};
    for (int i = 0; i < Rows && i < Cols; ++i) r.m[i][i] = T(1);
    return r;
  }
};

template <typename T, int R, int K, int C>
VLX_HD inline MatrixT<T, R, C> operator*(const MatrixT<T, R, K>& a, const MatrixT<T, K, C>& b) {
  // The product is built in a separate matrix, so its result may be assigned to either operand.
  MatrixT<T, R, C> r{};
  for (int i = 0; i < R; ++i)
    for (int j = 0; j < C; ++j) {
      T s = T(0);
      for (int k = 0; k < K; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

using Matrix4d = MatrixT<double, 4, 4>;

}  // namespace vlx
