#pragma once
// Per-element and per-slice operators of the field library. Each operator is
// a small value object whose call computes one element; the CPU drivers of
// field_iteration.h apply it lane by lane to 4-float groups, GPU kernels call
// the same operators on their own elements. Nothing here depends on the host.
#include <cstddef>
#include <cstdint>

#include "Core/util/host_device.h"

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
// max(min(x, hi), lo): a NaN x gives hi, lo > hi gives lo.
struct ClampOperator {
  float lo, hi;
  VLX_HD float operator()(float x) const { return sel_max(sel_min(x, hi), lo); }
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
//
// The device reductions (reduce_d in cuda_field_kernels) use the same types:
// device_identity() starts every thread and block (and is the result of an
// empty field there), map(value, x, y, z) is what one cell contributes,
// combine() merges inside a block, and fold_partials(r, v) folds the block
// partials on the host in block order.

// The host folds of block partials: v when r is NaN, else the better of the
// two (so a NaN partial is passed over once any partial is a number).
VLX_HD inline float nan_aware_larger(float r, float v) { return r != r ? v : (v > r ? v : r); }
VLX_HD inline float nan_aware_smaller(float r, float v) { return r != r ? v : (v < r ? v : r); }

struct SumOperator {
  VLX_HD static float identity() { return 0.0f; }
  VLX_HD float transform(float x) const { return x; }
  VLX_HD float combine(float p, float x) const { return p + x; }
  // Fold of the four lanes: ((l1 + l0) + l2) + l3.
  VLX_HD float fold(const float* l) const { return ((l[1] + l[0]) + l[2]) + l[3]; }
  VLX_HD float device_identity() const { return 0.0f; }
  VLX_HD float map(float x, int, int, int) const { return x; }
  VLX_HD float fold_partials(float r, float v) const { return r + v; }
};
struct SqrnormOperator {
  VLX_HD static float identity() { return 0.0f; }
  VLX_HD float transform(float x) const { return x * x; }
  VLX_HD float combine(float p, float x) const { return p + x; }
  VLX_HD float device_identity() const { return 0.0f; }
  VLX_HD float map(float x, int, int, int) const { return x * x; }
  VLX_HD float fold_partials(float r, float v) const { return r + v; }
};
struct MaxOperator {
  VLX_HD static float identity() { return bits_float(0xFF800000u); }  // -inf
  VLX_HD float transform(float x) const { return x; }
  VLX_HD float combine(float p, float x) const { return nan_max(p, x); }
  VLX_HD float fold(const float* l) const { return nan_max(nan_max(nan_max(l[0], l[1]), l[2]), l[3]); }
  VLX_HD float device_identity() const { return -3.4028235e38f; }
  VLX_HD float map(float x, int, int, int) const { return x; }
  VLX_HD float fold_partials(float r, float v) const { return nan_aware_larger(r, v); }
};
struct MinOperator {
  VLX_HD static float identity() { return bits_float(0x7F800000u); }  // +inf
  VLX_HD float transform(float x) const { return x; }
  VLX_HD float combine(float p, float x) const { return nan_min(p, x); }
  VLX_HD float fold(const float* l) const { return nan_min(nan_min(nan_min(l[0], l[1]), l[2]), l[3]); }
  VLX_HD float device_identity() const { return 3.4028235e38f; }
  VLX_HD float map(float x, int, int, int) const { return x; }
  VLX_HD float fold_partials(float r, float v) const { return nan_aware_smaller(r, v); }
};
// Largest magnitude: the absolute value is taken by clearing the sign bit.
struct InfnormOperator {
  uint32_t mask = 0x7FFFFFFFu;
  VLX_HD static float identity() { return 0.0f; }
  VLX_HD float transform(float x) const { return bits_float(float_bits(x) & mask); }
  VLX_HD float combine(float p, float x) const { return nan_max(p, x); }
  VLX_HD float fold(const float* l) const { return nan_max(nan_max(nan_max(l[0], l[1]), l[2]), l[3]); }
  VLX_HD float device_identity() const { return 0.0f; }
  VLX_HD float map(float x, int, int, int) const { return transform(x); }
  VLX_HD float fold_partials(float r, float v) const { return nan_aware_larger(r, v); }
};

// The squared speed of a cell of a staggered velocity field whose component
// along each axis is the larger magnitude of its two faces.
VLX_HD inline float centered_speed_squared(float u0, float u1, float v0, float v1, float w0, float w1) {
  const float u = sel_max(std::fabs(u0), std::fabs(u1));
  const float v = sel_max(std::fabs(v0), std::fabs(v1));
  const float w = sel_max(std::fabs(w0), std::fabs(w1));
  return u * u + v * v + w * w;
}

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
// Keeps values below 0; everything else (NaN too) becomes 0.
struct Min0Oper {
  VLX_HD void operator()(float& e) const { e = e < 0.0f ? e : 0.0f; }
};
// Keeps values above 0; everything else (NaN too) becomes 0.
struct Max0Oper {
  VLX_HD void operator()(float& e) const { e = e > 0.0f ? e : 0.0f; }
};

}  // namespace vlx
