/*
 * Turns host gradients and black-body parameters into colours for the core. The colour function
 * keeps its own gradient prepared from constructor to destructor, so evaluation only samples it.
 * The gradient table instead prepares the caller's gradient, samples it and releases it within one
 * call, while the temperature table reads its parameters and leaves the colours to blackbody_ramp.
 */
#include "C4D/common/color_tables.h"

#include <cmath>
#include <cstddef>

#include "C4D/common/fluid_container_ids.h"
#include "Core/rendering/transfer_tables.h"
#include "Core/util/logger.h"

namespace {

vlx::VectorT<float, 3> to_float3(const Vector& v) { return {{float(v.x), float(v.y), float(v.z)}}; }

float srgb_to_linear(float x) {
  // The two factors are 1/1.055 and 1/12.92 of the sRGB curve; 0.5 becomes about 0.214.
  return x > 0.04045f ? float(std::pow((double(x) + 0.055) * 0.9478672985781991, 2.4)) : float(double(x) * 0.07739938080495357);
}

}  // namespace

C4DColorFunction::C4DColorFunction(BaseDocument* doc, const Gradient* source, float scale) : irs_(doc) {
  if (source) {
    for (Int32 i = 0; i < source->GetKnotCount(); ++i) {
      GradientKnot knot = source->GetKnot(i);
      knot.col = knot.col * double(scale);
      gradient_.InsertKnot(knot);
    }
    for (Int32 id : {1005, 1002, 1003}) gradient_.SetData(id, source->GetData(id));
  }
  // A failure is only logged; the object is still constructed.
  if (!gradient_.InitRender(irs_)) vlx::log_message("Gradient::InitRender failed", vlx::LogLevel::Error);
}

C4DColorFunction::~C4DColorFunction() { gradient_.FreeRender(); }

vlx::VectorT<float, 3> C4DColorFunction::evaluate(double x) const { return to_float3(gradient_.CalcGradientPixel(x)); }

void build_color_transfer_table(vlx::DiscreteFunction1D<vlx::VectorT<float, 4>>& table, Gradient* gradient,
                                bool premultiply, bool srgb, int n, float k, float a) {
  table.x_min = 0.0;
  table.x_max = 1.0;
  table.width = 1.0;
  // Sized and zeroed before the early returns, so a null gradient or failed preparation leaves n
  // zero entries; a negative n gives none.
  table.samples.resize(size_t(n > 0 ? n : 0), vlx::VectorT<float, 4>::filled(0.f));
  if (!gradient) return;
  const InitRenderStruct irs;
  Gradient* alpha = gradient->GetAlphaGradient();
  if (!gradient->InitRender(irs) || (alpha && !alpha->InitRender(irs))) {
    vlx::log_message("Gradient::InitRender failed", vlx::LogLevel::Error);
    gradient->FreeRender();
    return;
  }
  for (int i = 0; i < n; ++i) {
    // A one-entry table samples the gradient's start.
    const float t = n > 1 ? float(i) / float(n - 1) : 0.f;
    const float al = alpha ? float(alpha->CalcGradientPixel(t).x) * a : a;
    const float m = premultiply ? al : 1.f;
    vlx::VectorT<float, 3> c = to_float3(gradient->CalcGradientPixel(t));
    // Linearised before scaling, since the curve is not linear.
    if (srgb)
      for (int j = 0; j < 3; ++j) c[j] = srgb_to_linear(c[j]);
    // k scales the colour but not alpha: colour 0.8, alpha 0.5 and k 2 store 0.8 and 0.5 when
    // premultiplied.
    table.samples[size_t(i)] = {{c[0] * m * k, c[1] * m * k, c[2] * m * k, al}};
  }
  gradient->FreeRender();
  if (alpha) alpha->FreeRender();
}

void build_temperature_color_table(vlx::DiscreteFunction1D<vlx::VectorT<float, 3>>& table, const BaseContainer& bc) {
  const float low = float(bc.GetFloat(kFcBlackBodyLow, 1000.0));
  float high = float(bc.GetFloat(kFcBlackBodyHigh, 2000.0));
  // The negated test also catches a NaN.
  if (!(high > low)) high = low;
  const float q = float(bc.GetFloat(kFcBlackBodyScale, 0.0));
  const double scale = q != 0.0f ? 1.0 / double(q) : 4503599627370496.0;
  // A falloff of 0 gives a mix of 1, and larger values approach 0.
  const double mix = std::exp(-bc.GetFloat(kFcBlackBodyFalloff, 0.0));
  const vlx::Vec3f tint{{float(bc.GetFloat(kFcBlackBodyTintRed, 1.0)), float(bc.GetFloat(kFcBlackBodyTintGreen, 1.0)),
                              float(bc.GetFloat(kFcBlackBodyTintBlue, 1.0))}};
  vlx::blackbody_ramp(table, tint, 256, double(low), double(high), scale, mix);
}
