#pragma once
// Stand-in of the host SDK: a viewport's camera as the plug-in's drawing
// reads it. The host side sets it.
#include "c4d_types.h"

class BaseView {
 public:
  virtual ~BaseView() = default;
  // The world-to-camera matrix.
  Matrix GetMi() const { return mi_; }
  void GetViewParameter(Vector* offset, Vector* scale, Vector* scale_z) const {
    *offset = offset_;
    *scale = scale_;
    *scale_z = scale_z_;
  }
  // The projection: 0 perspective, 1 parallel, 2 to 7 the axis views, 8 to
  // 11 the axonometric views, and so on.
  Int32 GetProjection() const { return projection_; }

  void SetMi(const Matrix& m) { mi_ = m; }
  void SetViewParameter(const Vector& offset, const Vector& scale, const Vector& scale_z) {
    offset_ = offset;
    scale_ = scale;
    scale_z_ = scale_z;
  }
  void SetProjection(Int32 p) { projection_ = p; }

 private:
  Matrix mi_;
  Vector offset_{400.0, 300.0, 0.0}, scale_{400.0, 400.0, 1.0}, scale_z_{1.0, 1.0, 1.0};
  Int32 projection_ = 0;
};

class BaseDraw : public BaseView {};
