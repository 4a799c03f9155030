#include "Core/math/mfield_arithmetic.h"

#include "Core/math/cuda_field.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_ops.h"
#include "Core/math/mfield_dispatch.h"

namespace vlx {

float infnorm(MField& f) {
  if (!f.has_data()) return 0.0f;
  return dispatch_fields([](CUDAField& g) { return cuda_infnorm(g); }, [](FieldT<float>& g) { return infnorm(g); }, f);
}

float sum(MField& f) {
  if (!f.has_data()) return 0.0f;
  return dispatch_fields([](CUDAField& g) { return cuda_sum(g); }, [](FieldT<float>& g) { return sum(g); }, f);
}

void clamp(MField& f, float lo, float hi) {
  if (!f.has_data()) return;
  dispatch_fields([&](CUDAField& g) { cuda_clamp(g, lo, hi); }, [&](FieldT<float>& g) { clamp(g, lo, hi); }, f);
}

namespace {

// The element-wise operations out = op(in, a) and out = op(x, y, a) with
// their device form d and CPU form h. The output is the last operand, so
// that it takes its shape once the inputs have moved to the side the
// operation runs on.
using DeviceUnary = void (*)(CUDAField&, CUDAField&, float);
using HostUnary = void (*)(FieldT<float>&, const FieldT<float>&, float);
using DeviceBinary = void (*)(CUDAField&, CUDAField&, CUDAField&, float);
using HostBinary = void (*)(FieldT<float>&, const FieldT<float>&, const FieldT<float>&, float);

void elementwise(MField& out, MField& in, float a, DeviceUnary d, HostUnary h) {
  if (!in.has_data()) return;
  dispatch_fields([&](CUDAField& i, CUDAField& o) { d(o, i, a); },
                  [&](FieldT<float>& i, FieldT<float>& o) { h(o, i, a); }, in, output_like(out, in));
}

// Shaped like y.
void elementwise(MField& out, MField& x, MField& y, float a, DeviceBinary d, HostBinary h) {
  if (!x.has_data() || !y.has_data()) return;
  dispatch_fields([&](CUDAField& fx, CUDAField& fy, CUDAField& o) { d(o, fx, fy, a); },
                  [&](FieldT<float>& fx, FieldT<float>& fy, FieldT<float>& o) { h(o, fx, fy, a); }, x, y,
                  output_like(out, y, &x));
}

}  // namespace

void add(MField& out, MField& in, float a) { elementwise(out, in, a, cuda_add, add); }
void scal(MField& out, MField& in, float a) { elementwise(out, in, a, cuda_scal, scal); }
void axpy(MField& out, MField& x, MField& y, float a) { elementwise(out, x, y, a, cuda_axpy, axpy); }
void max_ax_y(MField& out, MField& x, MField& y, float a) { elementwise(out, x, y, a, cuda_max_ax_y, max_ax_y); }
void max_a_x(MField& out, MField& in, float a) { elementwise(out, in, a, cuda_max_a_x, max_a_x); }
void add_max0(MField& out, MField& in, float a) { elementwise(out, in, a, cuda_add_max0, add_max0); }
void min_a_x(MField& out, MField& in, float a) { elementwise(out, in, a, cuda_min_a_x, min_a_x); }

}  // namespace vlx
