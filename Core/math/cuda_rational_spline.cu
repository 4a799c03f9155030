// Device copies of rational splines and the spline-driven device field
// operations. Compiled by nvcc when the build has CUDA, else by the host
// compiler through cuda_rational_spline_host.cpp (emulated device only).
#include <vector>

#include "Core/math/cuda_field.h"
#include "Core/math/cuda_spline_kernels.h"
#include "Core/math/rational_spline.h"
#include "Core/math/rational_spline_kernels.h"
#include "Core/util/cuda_launch.h"
#include "Core/util/exception.h"

namespace vlx {
namespace {

constexpr const char* kSource = "Core/math/rational_spline";

// A device buffer holding a copy of host floats, freed when the last
// reference goes (a failing free is only logged).
std::shared_ptr<float> device_copy(const float* host, size_t count) {
  void* p = nullptr;
  VLX_CUDA_CHECK(cuda::malloc_linear(&p, count * sizeof(float)));
  std::shared_ptr<float> buffer(static_cast<float*>(p), [](float* q) { VLX_CUDA_LOG(cuda::free(q)); });
  VLX_CUDA_CHECK(cuda::memcpy(p, host, count * sizeof(float), CudaCopyKind::HostToDevice));
  return buffer;
}

enum class SplineOp { Apply, DecayLinear, EmitLinear, DecayExponential, EmitExponential };

// One cell per thread.
template <SplineOp Op>
struct spline_op_d {
  CUDAFieldPtr out, in, key;
  const float* points;
  const float* weights;
  int knots;
  float step;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y(), z = li.global_z();
    if (x >= out.nx || y >= out.ny || z >= out.nz) return;
    const float v = in.at(x, y, z);
    if (Op == SplineOp::Apply) {
      out.at(x, y, z) = spline_evaluate(points, weights, knots, v);
      return;
    }
    const float e = spline_evaluate(points, weights, knots, key.at(x, y, z));
    float r;
    if (Op == SplineOp::DecayLinear)
      r = decay_linear_value(v, e, step);
    else if (Op == SplineOp::EmitLinear)
      r = emit_linear_value(v, e, step);
    else if (Op == SplineOp::DecayExponential)
      r = decay_exponential_value(v, e, step);
    else
      r = emit_exponential_value(v, e, step);
    out.at(x, y, z) = r;
  }
};

template <SplineOp Op>
void launch_spline_op(CUDAField& out, CUDAField& in, CUDAField& key, RationalSpline& spline, float step, int line) {
  if (out.dims() != in.dims() || out.dims() != key.dims()) throw FieldDimensionMismatchException(kSource, line);
  CUDARationalSpline s(spline);
  if (out.empty()) return;
  // Every operand is allocated before the launch.
  const CUDAFieldPtr po(out), pi(in), pk(key);
  Dim3 grid, block;
  compute_launch_config(kernel_attributes<spline_op_d<Op>>(), out.dims(), grid, block, {{1, 1, 1}});
  launch_kernel(spline_op_d<Op>{po, pi, pk, s.points(), s.weights(), s.knot_count(), step}, grid, block);
}

}  // namespace

CUDARationalSpline::CUDARationalSpline(RationalSpline& spline) {
  if (spline.dirty()) spline.update();
  const int n = static_cast<int>(spline.weight_table().size());
  if (n > 0) {
    points_ = device_copy(reinterpret_cast<const float*>(spline.point_table().data()), size_t(n) * 4);
    weights_ = device_copy(spline.weight_table().data(), size_t(n));
  }
  knots_ = n;
}

CUDARationalSpline::~CUDARationalSpline() = default;

void cuda_apply_function(CUDAField& out, CUDAField& in, RationalSpline& spline) {
  launch_spline_op<SplineOp::Apply>(out, in, in, spline, 0.f, 473);
}
void cuda_decay_linear(CUDAField& out, CUDAField& in, CUDAField& key, RationalSpline& spline, float step) {
  launch_spline_op<SplineOp::DecayLinear>(out, in, key, spline, step, 488);
}
void cuda_emit_linear(CUDAField& out, CUDAField& in, CUDAField& key, RationalSpline& spline, float step) {
  launch_spline_op<SplineOp::EmitLinear>(out, in, key, spline, step, 507);
}
void cuda_decay_exponential(CUDAField& out, CUDAField& in, CUDAField& key, RationalSpline& spline, float step) {
  launch_spline_op<SplineOp::DecayExponential>(out, in, key, spline, step, 526);
}
void cuda_emit_exponential(CUDAField& out, CUDAField& in, CUDAField& key, RationalSpline& spline, float step) {
  launch_spline_op<SplineOp::EmitExponential>(out, in, key, spline, step, 546);
}

}  // namespace vlx
