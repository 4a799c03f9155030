#pragma once
// The device copy of a rational spline and the spline-driven device field
// operations (defined with the spline code of the numerics area).
//
// Operands follow the CPU operations' rule: the output and every input must
// hold the same number of stored elements in the host layout (row stride
// FieldT<float>::stride_for(nx) times ny times nz), else
// FieldDimensionMismatchException at "Core/math/cuda_rational_spline_kernels"
// and the operation's line. Elements are paired as the CPU loops pair them,
// by their flat index in that layout; where an output cell pairs with a row
// padding element of an input of other dims, the input counts as 0.
#include <cstdint>

#include "Core/math/cuda_field.h"
#include "Core/math/vector.h"
#include "Core/util/cuda_host_util.h"

namespace vlx {

class RationalSpline;

// The spline's two evaluation tables on the device: the knot table (x, y,
// in-tangent, out-tangent per knot, by x) and the weight table, each in a
// shared device buffer. Copies share the buffers, which go with the last
// copy.
class CUDARationalSpline {
 public:
  // Brings a dirty spline up to date first; uploads the knot table, then the
  // weight table. A failed upload raises vlx::CUDAException, after both
  // tables are released.
  explicit CUDARationalSpline(RationalSpline& spline);

  const float* knots() const { return reinterpret_cast<const float*>(knot_table_.get()); }
  const float* weights() const { return weight_table_.get(); }
  int64_t knot_count() const { return knot_count_; }

 private:
  shared_device_ptr<Vec4f> knot_table_;
  shared_device_ptr<float> weight_table_;  // released first
  int64_t knot_count_ = 0;
};

// out = S(in). Without knots out is set to 0.
void cuda_apply_function(CUDAField& out, CUDAField& in, const CUDARationalSpline& spline);
// With s = max(S(t), 0) (a NaN curve value counting as 0); without knots out
// is left unchanged.
void cuda_decay_linear(CUDAField& out, CUDAField& in, CUDAField& t, float a, const CUDARationalSpline& spline);       // max(in - min(s, a), 0)
void cuda_emit_linear(CUDAField& out, CUDAField& in, CUDAField& t, float a, const CUDARationalSpline& spline);        // min(in, min(a, s))
void cuda_decay_exponential(CUDAField& out, CUDAField& in, CUDAField& t, float a, const CUDARationalSpline& spline);  // in - a * min(s, in)
void cuda_emit_exponential(CUDAField& out, CUDAField& in, CUDAField& t, float a, const CUDARationalSpline& spline);   // a * min(s, in)

// The low faces of the cells 2 .. n-3 of fx add a x S(t) x the sum of their
// two cells' forces (fx to u, fy to v, fz to w); without knots they add 0.
// fy, fz, t have fx's dims and u, v, w are its face grids, else
// FieldDimensionMismatchException (line 78).
void cuda_add_scaled_center_force_to_mac(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& fx, CUDAField& fy,
                                         CUDAField& fz, float a, CUDAField& t, const CUDARationalSpline& spline);

// The same with a host spline, copied to the device for the call.
void cuda_apply_function(CUDAField& out, CUDAField& in, RationalSpline& spline);
void cuda_decay_linear(CUDAField& out, CUDAField& in, CUDAField& t, RationalSpline& spline, float a);
void cuda_emit_linear(CUDAField& out, CUDAField& in, CUDAField& t, RationalSpline& spline, float a);
void cuda_decay_exponential(CUDAField& out, CUDAField& in, CUDAField& t, RationalSpline& spline, float a);
void cuda_emit_exponential(CUDAField& out, CUDAField& in, CUDAField& t, RationalSpline& spline, float a);
void cuda_add_scaled_center_force_to_mac(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& fx, CUDAField& fy,
                                         CUDAField& fz, float a, CUDAField& t, RationalSpline& spline);

}  // namespace vlx
