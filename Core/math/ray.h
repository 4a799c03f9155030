#pragma once
#include "Core/math/vector.h"
#include "Core/util/host_device.h"

namespace vlx {

// A ray: origin, direction and the parameter range [start, end] along it.
template <typename T, int N>
struct RayT {
  VectorT<T, N> origin;
  VectorT<T, N> direction;
  T start;
  T end;
};

}  // namespace vlx
