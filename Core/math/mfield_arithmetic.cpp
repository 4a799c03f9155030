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

// out = op(in), shaped like in, by the device form gpu(out, in) or the CPU
// form cpu(out, in).
template <class Gpu, class Cpu>
void elementwise(MField& out, MField& in, const Gpu& gpu, const Cpu& cpu) {
  if (!in.has_data()) return;
  dispatch_fields([&](CUDAField& src, CUDAField& o) { gpu(o, src); },
                  [&](FieldT<float>& src, FieldT<float>& o) { cpu(o, src); }, in, output_like(out, in));
}

}  // namespace

void add(MField& out, MField& in, float a) {
  elementwise(
      out, in, [a](CUDAField& o, CUDAField& i) { cuda_add(o, i, a); },
      [a](FieldT<float>& o, const FieldT<float>& i) { add(o, i, a); });
}

void scal(MField& out, MField& in, float a) {
  elementwise(
      out, in, [a](CUDAField& o, CUDAField& i) { cuda_scal(o, i, a); },
      [a](FieldT<float>& o, const FieldT<float>& i) { scal(o, i, a); });
}

namespace {

// out = op(x, y), shaped like y, by gpu(out, x, y) or cpu(out, x, y).
template <class Gpu, class Cpu>
void elementwise2(MField& out, MField& x, MField& y, const Gpu& gpu, const Cpu& cpu) {
  if (!x.has_data() || !y.has_data()) return;
  dispatch_fields([&](CUDAField& fx, CUDAField& fy, CUDAField& o) { gpu(o, fx, fy); },
                  [&](FieldT<float>& fx, FieldT<float>& fy, FieldT<float>& o) { cpu(o, fx, fy); }, x, y,
                  output_like(out, y, &x));
}

}  // namespace

void axpy(MField& out, MField& x, MField& y, float a) {
  elementwise2(
      out, x, y, [a](CUDAField& o, CUDAField& fx, CUDAField& fy) { cuda_axpy(o, fx, fy, a); },
      [a](FieldT<float>& o, const FieldT<float>& fx, const FieldT<float>& fy) { axpy(o, fx, fy, a); });
}

void max_ax_y(MField& out, MField& x, MField& y, float a) {
  elementwise2(
      out, x, y, [a](CUDAField& o, CUDAField& fx, CUDAField& fy) { cuda_max_ax_y(o, fx, fy, a); },
      [a](FieldT<float>& o, const FieldT<float>& fx, const FieldT<float>& fy) { max_ax_y(o, fx, fy, a); });
}

void max_a_x(MField& out, MField& in, float a) {
  elementwise(
      out, in, [a](CUDAField& o, CUDAField& i) { cuda_max_a_x(o, i, a); },
      [a](FieldT<float>& o, const FieldT<float>& i) { max_a_x(o, i, a); });
}

void add_max0(MField& out, MField& in, float a) {
  elementwise(
      out, in, [a](CUDAField& o, CUDAField& i) { cuda_add_max0(o, i, a); },
      [a](FieldT<float>& o, const FieldT<float>& i) { add_max0(o, i, a); });
}

void min_a_x(MField& out, MField& in, float a) {
  elementwise(
      out, in, [a](CUDAField& o, CUDAField& i) { cuda_min_a_x(o, i, a); },
      [a](FieldT<float>& o, const FieldT<float>& i) { min_a_x(o, i, a); });
}

}  // namespace vlx
