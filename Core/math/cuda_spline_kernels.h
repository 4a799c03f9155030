#pragma once
// Launchers of the spline-driven device operations (defined with the spline
// code of the numerics area).
#include <memory>

#include "Core/math/cuda_field.h"

namespace vlx {

class RationalSpline;

// Device copy of a RationalSpline for one call: point table (x, y, in-, out-
// tangent per knot) and weight table in two reference-counted device buffers.
class CUDARationalSpline {
 public:
  explicit CUDARationalSpline(RationalSpline& spline);
  ~CUDARationalSpline();
  const float* points() const { return points_.get(); }
  const float* weights() const { return weights_.get(); }
  int knot_count() const { return knots_; }

 private:
  std::shared_ptr<float> points_;
  std::shared_ptr<float> weights_;
  int knots_ = 0;
};

void cuda_apply_function(CUDAField& out, CUDAField& in, RationalSpline& spline);
void cuda_decay_linear(CUDAField& out, CUDAField& in, CUDAField& key, RationalSpline& spline, float step);
void cuda_emit_linear(CUDAField& out, CUDAField& in, CUDAField& key, RationalSpline& spline, float step);
void cuda_decay_exponential(CUDAField& out, CUDAField& in, CUDAField& key, RationalSpline& spline, float step);
void cuda_emit_exponential(CUDAField& out, CUDAField& in, CUDAField& key, RationalSpline& spline, float step);

}  // namespace vlx
