#pragma once
// Per-element and per-slice operators of the field library. Each operator is
// a small value object whose call computes one element; the CPU drivers of
// field_iteration.h apply it lane by lane to 4-float groups, GPU kernels call
// the same operators on their own elements. Nothing here depends on the host.
#include <cstdint>

#include "Core/math/host_device.h"

#include <cmath>
#if !defined(__CUDA_ARCH__)
#include <cstring>
#endif

namespace vlx {

// Bit pattern of a float and back (no conversion of the value).
VLX_HD inline uint32_t float_bits(float f) {
#if defined(__CUDA_ARCH__)
  return __float_as_uint(f);
#else
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
#endif
}
VLX_HD inline float bits_float(uint32_t u) {
#if defined(__CUDA_ARCH__)
  return __uint_as_float(u);
#else
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
#endif
}

// The selection rules of the library: p if p > q (p < q), else q. A NaN in
// either operand makes the comparison false, so q is chosen.
VLX_HD inline float sel_max(float p, float q) { return p > q ? p : q; }
VLX_HD inline float sel_min(float p, float q) { return p < q ? p : q; }

// The selections of the reductions: as sel_max / sel_min for numbers, but a
// NaN in either operand gives that NaN, so a NaN anywhere in a grid reaches
// the result of max, min and infnorm whatever its position.
VLX_HD inline float nan_max(float p, float q) { return (p > q || p != p) ? p : q; }
VLX_HD inline float nan_min(float p, float q) { return (p < q || p != p) ? p : q; }

// Flag bits of the voxelizer's closest-primitive grid that mark inside cells.
constexpr uint32_t kInsideFlagMask = 0x70000000u;

// ---- element-wise operators: out = op(in) / op(in1, in2) -------------------

struct CopyOperator {
  VLX_HD float operator()(float x) const { return x; }
};
struct ScalOperator {
  float a;
  VLX_HD float operator()(float x) const { return a * x; }
};
struct AddOperator {
  float a;
  VLX_HD float operator()(float x) const { return x + a; }
};
struct AddMax0Operator {
  float a;
  VLX_HD float operator()(float x) const { return sel_max(0.0f, x + a); }
};
struct MinAXOperator {
  float a;
  VLX_HD float operator()(float x) const { return sel_min(a, x); }
};
struct MaxAXOperator {
  float a;
  VLX_HD float operator()(float x) const { return sel_max(a, x); }
};
struct MaxAXYOperator {
  float a;
  VLX_HD float operator()(float x, float y) const { return sel_max(a * x, y); }
};
struct AxpyOperator {
  float a;
  VLX_HD float operator()(float x, float y) const { return a * x + y; }
};
struct AxpbyOperator {
  float a, b;
  VLX_HD float operator()(float x, float y) const { return b * y + a * x; }
};
// x with its sign bit set where the flags carry an inside bit.
struct InsideSignOperator {
  VLX_HD float operator()(float x, uint32_t flags) const {
    const uint32_t sign = (flags & kInsideFlagMask) != 0 ? 0x80000000u : 0u;
    return bits_float(float_bits(x) | sign);
  }
};
// sqrt(x) with its sign bit set where the flags carry an inside bit.
struct InsideSignSqrtOperator {
  VLX_HD float operator()(float x, uint32_t flags) const {
    const uint32_t sign = (flags & kInsideFlagMask) != 0 ? 0x80000000u : 0u;
#if defined(__CUDA_ARCH__)
    const float r = sqrtf(x);
#else
    const float r = std::sqrt(x);
#endif
    return bits_float(float_bits(r) | sign);
  }
};

// ---- reduction operators -----------------------------------------------------
// identity(): start value of every lane; transform(x): applied to each value
// and again to partials before they are merged (idempotent); combine(p, x):
// lane-wise accumulation (a sum, or nan_max / nan_min).

struct SumOperator {
  VLX_HD static float identity() { return 0.0f; }
  VLX_HD float transform(float x) const { return x; }
  VLX_HD float combine(float p, float x) const { return p + x; }
  // Fold of the four lanes: ((l1 + l0) + l2) + l3.
  VLX_HD float fold(const float* l) const { return ((l[1] + l[0]) + l[2]) + l[3]; }
};
struct MaxOperator {
  VLX_HD static float identity() { return bits_float(0xFF800000u); }  // -inf
  VLX_HD float transform(float x) const { return x; }
  VLX_HD float combine(float p, float x) const { return nan_max(p, x); }
  VLX_HD float fold(const float* l) const { return nan_max(nan_max(nan_max(l[0], l[1]), l[2]), l[3]); }
};
struct MinOperator {
  VLX_HD static float identity() { return bits_float(0x7F800000u); }  // +inf
  VLX_HD float transform(float x) const { return x; }
  VLX_HD float combine(float p, float x) const { return nan_min(p, x); }
  VLX_HD float fold(const float* l) const { return nan_min(nan_min(nan_min(l[0], l[1]), l[2]), l[3]); }
};
// Largest magnitude: the absolute value is taken by clearing the sign bit.
struct InfnormOperator {
  uint32_t mask = 0x7FFFFFFFu;
  VLX_HD static float identity() { return 0.0f; }
  VLX_HD float transform(float x) const { return bits_float(float_bits(x) & mask); }
  VLX_HD float combine(float p, float x) const { return nan_max(p, x); }
  VLX_HD float fold(const float* l) const { return nan_max(nan_max(nan_max(l[0], l[1]), l[2]), l[3]); }
};

// ---- slice operators: called with one element of a slice by reference -------

// Writes a constant.
struct SetBorderOper {
  float value;
  VLX_HD void operator()(float& e) const { e = value; }
};
// Copies the element at a fixed offset (in floats) from e, in another slice.
struct ClampBorderOper {
  long offset;
  VLX_HD void operator()(float& e) const { e = (&e)[offset]; }
};

}  // namespace vlx
