#pragma once
// Colour functions and tables from the host's gradients and from the
// container's black-body parameters.
#include "Core/math/function1d.h"
#include "Core/math/vector.h"
#include "c4d.h"

// A colour function over a private copy of a host gradient, its knot
// colours multiplied by `scale`. May be evaluated from several threads once
// made.
class C4DColorFunction : public vlx::Function1D<vlx::VectorT<float, 3>> {
 public:
  C4DColorFunction(BaseDocument* doc, const Gradient* source, float scale);
  ~C4DColorFunction() override;
  C4DColorFunction(const C4DColorFunction&) = delete;
  C4DColorFunction& operator=(const C4DColorFunction&) = delete;

  vlx::VectorT<float, 3> evaluate(double x) const override;

 private:
  Gradient gradient_;
  InitRenderStruct irs_;
};

// n entries of the gradient over [0, 1]: (colour · m · k, alpha) with
// alpha from the gradient's alpha gradient times a (else a) and m the alpha
// when premultiplied (else 1); colours converted from sRGB to linear first
// when asked. The end slopes are left as they are.
void build_color_transfer_table(vlx::DiscreteFunction1D<vlx::VectorT<float, 4>>& table, Gradient* gradient,
                                bool premultiply, bool srgb, int n, float k, float a);

// The colours of the temperature colouring: 256 black-body colours over
// [0, 1] from parameter 1234 (the low temperature, read default 1000) to
// 1127 (the high one, default 2000, the low one when not above it), tinted
// by 1300 to 1302 and scaled by 1 / 1299 (2^52 for 0), with the physical mix
// exp(-1403).
void build_temperature_color_table(vlx::DiscreteFunction1D<vlx::VectorT<float, 3>>& table, const BaseContainer& data);
