#pragma once
// Stand-in of the host SDK: the host's colour gradient (a custom data value)
// and the render preparation of shaders and gradients. The stand-in
// interpolates linearly between the knots (colour times brightness, by
// position) and refuses to prepare a gradient without knots; a colour is
// only computed between InitRender and FreeRender.
#include <memory>
#include <vector>

#include "c4d_basecontainer.h"

class BaseDocument;

// The custom data type id of gradient values.
enum : Int32 { CUSTOMDATATYPE_GRADIENT = 1000481 };

struct GradientKnot {
  Vector col{1.0, 1.0, 1.0};
  Float brightness = 1.0;
  Float pos = 0.0;
  Float bias = 0.5;
  Int32 index = 0;
  Int32 interpolation = 2;
};

// The render preparation of a document.
class InitRenderStruct {
 public:
  InitRenderStruct() = default;
  explicit InitRenderStruct(BaseDocument* document) : doc(document) {}
  BaseDocument* doc = nullptr;
};

class Gradient : public CustomDataType {
 public:
  static Gradient* Alloc() { return new Gradient; }
  static void Free(Gradient*& g) {
    delete g;
    g = nullptr;
  }
  Gradient() = default;
  Gradient(const Gradient& o);
  Gradient& operator=(const Gradient&) = delete;
  CustomDataType* Clone() const override { return new Gradient(*this); }

  Int32 GetKnotCount() const { return Int32(knots_.size()); }
  GradientKnot GetKnot(Int32 index) const;
  // Returns the knot's index.
  Int32 InsertKnot(const GradientKnot& knot);
  // Replaces knot `index` (nothing for an index out of range).
  void SetKnot(Int32 index, const GradientKnot& knot);
  void FlushKnots() { knots_.clear(); }
  // The gradient's settings (interpolation and the like) by id.
  GeData GetData(Int32 id) const;
  Bool SetData(Int32 id, const GeData& data);

  Bool InitRender(const InitRenderStruct& irs);
  void FreeRender();
  // The colour at a position in [0, 1]; black unless prepared.
  Vector CalcGradientPixel(Float pos) const;

  // The gradient of the alpha values, when the gradient has one.
  Gradient* GetAlphaGradient() const { return alpha_.get(); }
  Gradient* AllocAlphaGradient();

 private:
  std::vector<GradientKnot> knots_;
  BaseContainer settings_;
  std::vector<GradientKnot> render_;  // sorted by position while prepared
  bool prepared_ = false;
  std::unique_ptr<Gradient> alpha_;
};
