#pragma once
// Stand-in of the host SDK: the scalar types and the small value types
// (vectors, matrices, times) that the plug-in exchanges with the host.
#include <cmath>
#include <cstdint>

using Int32 = int32_t;
using UInt16 = uint16_t;
using UInt32 = uint32_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using Float = double;
using Float32 = float;
using Float64 = double;
using Bool = bool;
using UChar = unsigned char;

// The host's vector of three doubles.
struct Vector {
  Float x = 0.0, y = 0.0, z = 0.0;

  constexpr Vector() = default;
  constexpr explicit Vector(Float v) : x(v), y(v), z(v) {}
  constexpr Vector(Float a, Float b, Float c) : x(a), y(b), z(c) {}

  constexpr Vector operator+(const Vector& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector operator-(const Vector& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector operator*(Float s) const { return {x * s, y * s, z * s}; }
  constexpr bool operator==(const Vector& o) const = default;
};

// The host's vector of three single-precision floats (particle arrays of
// other vendors' libraries).
struct Vector32 {
  Float32 x = 0.0f, y = 0.0f, z = 0.0f;
  constexpr bool operator==(const Vector32& o) const = default;
};

// The host's affine matrix: the offset and the three axis vectors.
struct Matrix {
  Vector off;
  Vector v1{1.0, 0.0, 0.0};
  Vector v2{0.0, 1.0, 0.0};
  Vector v3{0.0, 0.0, 1.0};
  constexpr bool operator==(const Matrix& o) const = default;
};

// A point in document time as a fraction numerator / denominator (seconds).
class BaseTime {
 public:
  constexpr BaseTime() = default;
  constexpr explicit BaseTime(Float seconds) : num_(seconds), den_(1.0) {}
  constexpr BaseTime(Float numerator, Float denominator) : num_(numerator), den_(denominator) {}

  constexpr Float Get() const { return den_ != 0.0 ? num_ / den_ : 0.0; }
  constexpr Float GetNumerator() const { return num_; }
  constexpr Float GetDenominator() const { return den_; }
  // The frame at `fps` frames per second: floor(fps × numerator) /
  // floor(denominator), truncated.
  Int32 GetFrame(Float fps) const { return Int32(std::floor(fps * num_) / std::floor(den_)); }
  constexpr bool operator==(const BaseTime& o) const { return num_ * o.den_ == o.num_ * den_; }

 private:
  Float num_ = 0.0;
  Float den_ = 1.0;
};
