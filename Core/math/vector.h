/*
 * Provides a fixed-size vector with component-wise arithmetic, dot and cross products, length and
 * stream output. The compound operators do the work in place; the binary ones take their vector
 * operand by value, update that copy and return it, so the caller's operands stay unchanged. Apart
 * from stream output, the functions carry VLX_HD.
 */
#pragma once
#include <cmath>
#include <cstddef>
#include <ostream>

#include "Core/util/host_device.h"

namespace vlx {

// N components of type T in one plain array, nothing else.
template <typename T, int N>
struct VectorT {
  // Not initialised by a plain declaration; empty braces set every component to zero.
  T v[N];

  // The index is not checked and must lie in 0 .. N - 1.
  VLX_HD T& operator[](int i) { return v[i]; }
  VLX_HD const T& operator[](int i) const { return v[i]; }
  VLX_HD T* data() { return v; }
  VLX_HD const T* data() const { return v; }
  static constexpr int size() { return N; }

  VLX_HD static VectorT filled(T x) {
    VectorT r;
    for (int i = 0; i < N; ++i) r.v[i] = x;
    return r;
  }
  template <typename U>
  VLX_HD explicit operator VectorT<U, N>() const {
    // Converts by static_cast, so float to int drops the fraction: 2.7 gives 2 and -2.7 gives -2.
    VectorT<U, N> r;
    for (int i = 0; i < N; ++i) r.v[i] = static_cast<U>(v[i]);
    return r;
  }

  VLX_HD VectorT& operator+=(const VectorT& o) { for (int i = 0; i < N; ++i) v[i] += o.v[i]; return *this; }
  VLX_HD VectorT& operator-=(const VectorT& o) { for (int i = 0; i < N; ++i) v[i] -= o.v[i]; return *this; }
  VLX_HD VectorT& operator*=(T s) { for (int i = 0; i < N; ++i) v[i] *= s; return *this; }
  VLX_HD VectorT& operator/=(T s) { for (int i = 0; i < N; ++i) v[i] /= s; return *this; }
};

template <typename T, int N>
VLX_HD inline VectorT<T, N> operator+(VectorT<T, N> a, const VectorT<T, N>& b) { return a += b; }
template <typename T, int N>
VLX_HD inline VectorT<T, N> operator-(VectorT<T, N> a, const VectorT<T, N>& b) { return a -= b; }
template <typename T, int N>
VLX_HD inline VectorT<T, N> operator-(VectorT<T, N> a) { for (int i = 0; i < N; ++i) a.v[i] = -a.v[i]; return a; }
// T is deduced from both arguments, so the scalar must have the exact component type: a Vec3f
// times 2.0 does not compile, times 2.0f does.
template <typename T, int N>
VLX_HD inline VectorT<T, N> operator*(VectorT<T, N> a, T s) { return a *= s; }
template <typename T, int N>
VLX_HD inline VectorT<T, N> operator*(T s, VectorT<T, N> a) { return a *= s; }
template <typename T, int N>
VLX_HD inline VectorT<T, N> operator/(VectorT<T, N> a, T s) { return a /= s; }
// Component-wise product.
template <typename T, int N>
VLX_HD inline VectorT<T, N> mul(VectorT<T, N> a, const VectorT<T, N>& b) { for (int i = 0; i < N; ++i) a.v[i] *= b.v[i]; return a; }

template <typename T, int N>
VLX_HD inline bool operator==(const VectorT<T, N>& a, const VectorT<T, N>& b) {
  // Exact comparison without tolerance; a NaN component makes a vector unequal even to itself.
  for (int i = 0; i < N; ++i)
    if (!(a.v[i] == b.v[i])) return false;
  return true;
}
template <typename T, int N>
VLX_HD inline bool operator!=(const VectorT<T, N>& a, const VectorT<T, N>& b) { return !(a == b); }

template <typename T, int N>
VLX_HD inline T dot(const VectorT<T, N>& a, const VectorT<T, N>& b) {
  // The sum is accumulated in T, so integer vectors with large components can overflow.
  T s = T(0);
  for (int i = 0; i < N; ++i) s += a.v[i] * b.v[i];
  return s;
}
template <typename T>
VLX_HD inline VectorT<T, 3> cross(const VectorT<T, 3>& a, const VectorT<T, 3>& b) {
  // Right-handed order: (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
  return {{a.v[1] * b.v[2] - a.v[2] * b.v[1], a.v[2] * b.v[0] - a.v[0] * b.v[2], a.v[0] * b.v[1] - a.v[1] * b.v[0]}};
}
// The root is converted back to T, so the int vector (1, 1, 0) has length 1.
template <typename T, int N>
VLX_HD inline T length(const VectorT<T, N>& a) { return std::sqrt(dot(a, a)); }

template <typename T, int N>
inline std::ostream& operator<<(std::ostream& os, const VectorT<T, N>& a) {
  os << "(";
  for (int i = 0; i < N; ++i) os << (i ? ", " : "") << a.v[i];
  return os << ")";
}

using Vec3i = VectorT<int, 3>;
using Vec3f = VectorT<float, 3>;
using Vec3d = VectorT<double, 3>;
using Vec4f = VectorT<float, 4>;

}  // namespace vlx
