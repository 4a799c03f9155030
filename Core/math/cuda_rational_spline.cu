// Device copies of rational splines and the spline-driven device field
// operations. Compiled by nvcc when the build has CUDA, else by the host
// compiler through cuda_rational_spline_host.cpp (emulated device only).
#include <cstdint>

#include "Core/math/center_force_cells.h"
#include "Core/math/cuda_field.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/cuda_spline_kernels.h"
#include "Core/math/rational_spline.h"
#include "Core/math/rational_spline_kernels.h"
#include "Core/util/cuda_launch.h"
#include "Core/util/exception.h"

namespace vlx {
namespace {

constexpr const char* kUnit = "Core/math/cuda_rational_spline_kernels";

// Stored elements of a grid of these dims in the host layout.
size_t host_stored_size(const CUDAField& f) {
  if (f.empty()) return 0;
  return size_t(FieldT<float>::stride_for(f.nx())) * size_t(f.ny()) * size_t(f.nz());
}

// An operand read at the output's cells. Grids of equal dims pair cell by
// cell; others pair by the flat index of the host layout, as the CPU loops
// over the stored elements do (an operand's row padding reads as 0).
struct PairedView {
  CUDAFieldPtr f;
  uint32_t stride, out_stride;  // host row strides of the operand and of the output
  int out_ny;
  bool same;
  VLX_HD float at(int x, int y, int z) const {
    if (same) return f.at(x, y, z);
    const uint64_t i = uint64_t(x) + uint64_t(out_stride) * (uint64_t(y) + uint64_t(out_ny) * uint64_t(z));
    const uint64_t px = i % stride, row = i / stride;
    if (px >= uint64_t(f.nx)) return 0.0f;
    return f.at(int(px), int(row % uint64_t(f.ny)), int(row / uint64_t(f.ny)));
  }
};

PairedView paired(const CUDAFieldPtr& view, const CUDAField& operand, const CUDAField& out) {
  const bool same = operand.nx() == out.nx() && operand.ny() == out.ny() && operand.nz() == out.nz();
  return PairedView{view, uint32_t(FieldT<float>::stride_for(operand.nx())), uint32_t(FieldT<float>::stride_for(out.nx())),
                    out.ny(), same};
}

enum class SplineOp { Apply, DecayLinear, EmitLinear, DecayExponential, EmitExponential };

// One cell per thread, with the per-element formulas of the CPU operations;
// the named kernels below are its instances.
template <SplineOp Op>
struct spline_op_kernel {
  static constexpr SplineOp op = Op;
  CUDAFieldPtr out;
  PairedView in, t;
  float a;
  const float* knots;
  const float* weights;
  int count;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y(), z = li.global_z();
    if (!out.inside(x, y, z)) return;
    const float v = in.at(x, y, z);
    if (Op == SplineOp::Apply) {
      out.at(x, y, z) = spline_evaluate(knots, weights, count, v);
      return;
    }
    const float s = spline_evaluate(knots, weights, count, t.at(x, y, z));
    float r;
    if (Op == SplineOp::DecayLinear)
      r = decay_linear_value(v, s, a);
    else if (Op == SplineOp::EmitLinear)
      r = emit_linear_value(v, s, a);
    else if (Op == SplineOp::DecayExponential)
      r = decay_exponential_value(v, s, a);
    else
      r = emit_exponential_value(v, s, a);
    out.at(x, y, z) = r;
  }
};

struct apply_function_d : spline_op_kernel<SplineOp::Apply> {};
struct decay_linear_d : spline_op_kernel<SplineOp::DecayLinear> {};
struct emit_linear_d : spline_op_kernel<SplineOp::EmitLinear> {};
struct decay_exponential_d : spline_op_kernel<SplineOp::DecayExponential> {};
struct emit_exponential_d : spline_op_kernel<SplineOp::EmitExponential> {};

template <class K>
void launch_spline_op(CUDAField& out, CUDAField& in, CUDAField& t, float a, const CUDARationalSpline& spline, int line) {
  constexpr SplineOp Op = K::op;
  const size_t n = host_stored_size(out);
  if (host_stored_size(in) != n || host_stored_size(t) != n) throw FieldDimensionMismatchException(kUnit, line);
  if (spline.knot_count() <= 0) {
    if (Op == SplineOp::Apply) cuda_set(out, 0.0f);
    return;
  }
  if (out.empty()) return;
  Dim3 grid, block;
  compute_launch_config(get_kernel_attributes<K>(), out.dims(), grid, block, {{1, 1, 1}});
  const CUDAFieldPtr po(out), pi(in), pt(t);
  const CUDARationalSpline held(spline);  // both tables stay alive during the launch call
  const K k{{po, paired(pi, in, out), paired(pt, t, out), a, held.knots(), held.weights(), int(held.knot_count())}};
  launch_kernel(k, grid, block, LaunchSite{kUnit, line});
}

// The low faces of the cells 2 .. n-3 add a x S(t) x the sum of their two
// cells' forces, as the CPU operator does.
struct add_scaled_center_force_to_mac_d {
  GridRef u, v, w;
  GridView fx, fy, fz, t;
  float a;
  const float* knots;
  const float* weights;
  int count;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y(), z = li.global_z();
    if (!center_force_interior(x, y, z, fx.nx, fx.ny, fx.nz)) return;
    const float k = a * spline_evaluate(knots, weights, count, t(x, y, z));
    center_force_cell(u, v, w, fx, fy, fz, x, y, z, k);
  }
};


bool has_dims(const CUDAField& f, int nx, int ny, int nz) { return f.nx() == nx && f.ny() == ny && f.nz() == nz; }

}  // namespace

CUDARationalSpline::CUDARationalSpline(RationalSpline& spline) {
  if (spline.dirty()) spline.update();
  knot_table_.upload(spline.point_table());
  weight_table_.upload(spline.weight_table());
  knot_count_ = int64_t(spline.point_table().size());
}

void cuda_apply_function(CUDAField& out, CUDAField& in, const CUDARationalSpline& spline) {
  launch_spline_op<apply_function_d>(out, in, in, 0.0f, spline, 33);
}
void cuda_decay_linear(CUDAField& out, CUDAField& in, CUDAField& t, float a, const CUDARationalSpline& spline) {
  launch_spline_op<decay_linear_d>(out, in, t, a, spline, 108);
}
void cuda_emit_linear(CUDAField& out, CUDAField& in, CUDAField& t, float a, const CUDARationalSpline& spline) {
  launch_spline_op<emit_linear_d>(out, in, t, a, spline, 135);
}
void cuda_decay_exponential(CUDAField& out, CUDAField& in, CUDAField& t, float a, const CUDARationalSpline& spline) {
  launch_spline_op<decay_exponential_d>(out, in, t, a, spline, 162);
}
void cuda_emit_exponential(CUDAField& out, CUDAField& in, CUDAField& t, float a, const CUDARationalSpline& spline) {
  launch_spline_op<emit_exponential_d>(out, in, t, a, spline, 189);
}

void cuda_add_scaled_center_force_to_mac(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& fx, CUDAField& fy,
                                         CUDAField& fz, float a, CUDAField& t, const CUDARationalSpline& spline) {
  const int nx = fx.nx(), ny = fx.ny(), nz = fx.nz();
  if (!has_dims(u, nx + 1, ny, nz) || !has_dims(v, nx, ny + 1, nz) || !has_dims(w, nx, ny, nz + 1) ||
      fy.dims() != fx.dims() || fz.dims() != fx.dims() || t.dims() != fx.dims())
    throw FieldDimensionMismatchException(kUnit, 78);
  if (fx.empty()) return;
  using K = add_scaled_center_force_to_mac_d;
  launch_over<K>(fx.dims(), {{1, 1, 1}}, LaunchSite{kUnit, 78}, [&] {
    const CUDAFieldPtr pu(u), pv(v), pw(w), px(fx), py(fy), pz(fz), pt(t);
    return K{ref_of(pu), ref_of(pv), ref_of(pw), view_of(px), view_of(py), view_of(pz), view_of(pt), a,
             spline.knots(), spline.weights(), int(spline.knot_count())};
  });
}

void cuda_add_scaled_center_force_to_mac(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& fx, CUDAField& fy,
                                         CUDAField& fz, float a, CUDAField& t, RationalSpline& spline) {
  cuda_add_scaled_center_force_to_mac(u, v, w, fx, fy, fz, a, t, CUDARationalSpline(spline));
}

void cuda_apply_function(CUDAField& out, CUDAField& in, RationalSpline& spline) {
  cuda_apply_function(out, in, CUDARationalSpline(spline));
}
void cuda_decay_linear(CUDAField& out, CUDAField& in, CUDAField& t, RationalSpline& spline, float a) {
  cuda_decay_linear(out, in, t, a, CUDARationalSpline(spline));
}
void cuda_emit_linear(CUDAField& out, CUDAField& in, CUDAField& t, RationalSpline& spline, float a) {
  cuda_emit_linear(out, in, t, a, CUDARationalSpline(spline));
}
void cuda_decay_exponential(CUDAField& out, CUDAField& in, CUDAField& t, RationalSpline& spline, float a) {
  cuda_decay_exponential(out, in, t, a, CUDARationalSpline(spline));
}
void cuda_emit_exponential(CUDAField& out, CUDAField& in, CUDAField& t, RationalSpline& spline, float a) {
  cuda_emit_exponential(out, in, t, a, CUDARationalSpline(spline));
}

}  // namespace vlx
