// The fluid container's part in the scene's execution and its colour
// tables: the fire and smoke colours sampled from its colour settings.
#include <memory>

#include "C4D/c4d_fluid_container.h"
#include "C4D/c4d_util.h"

namespace {

constexpr Int32 kExecutionPriority = 4000;
constexpr int kColourEntries = 256;

// Parameters of the colour settings.
constexpr Int32 kFireColourMode = 1178;  // kFireColourGradientMode: gradient 1037 times 1042
constexpr Int32 kFireColourGradientMode = 1179;
constexpr Int32 kFireColourBlackBody = 1180;
constexpr Int32 kFireColourGradient = 1037;
constexpr Int32 kFireColourIntensity = 1042;
constexpr Int32 kSmokeColourGradient = 1202;
constexpr Int32 kSmokeColourScale = 1018;
constexpr Int32 kSmokeColourFactor = 1204;

const Gradient* gradient_of(const BaseContainer& bc, Int32 id) {
  return static_cast<const Gradient*>(bc.GetCustomDataType(id, CUSTOMDATATYPE_GRADIENT));
}

// n colours over [0, 1]: colour(x) * scale, or colour(x) * x * scale, the
// products in single precision.
void sample_colours(vlx::DiscreteFunction1D<vlx::Vec3f>& table, const vlx::Function1D<vlx::Vec3f>& colour, int n,
                    bool times_position, float scale) {
  table.x_min = 0.0;
  table.x_max = 1.0;
  table.width = 1.0;
  table.samples.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    const double x = n > 1 ? double(i) / double(n - 1) : 0.0;
    const float f = times_position ? float(x) * scale : scale;
    table.samples[size_t(i)] = colour.evaluate(x) * f;
  }
}

}  // namespace

Bool C4DFluidContainer::AddToExecution(BaseObject* op, PriorityList* list) {
  if (list) list->Add(op, kExecutionPriority, EXECUTIONFLAGS::NONE);
  return true;
}

EXECUTIONRESULT C4DFluidContainer::Execute(BaseObject* op, BaseDocument*, BaseThread*, Int32, EXECUTIONFLAGS) {
  if (op) op->SetDirty(DIRTYFLAGS::DATA);
  return EXECUTIONRESULT::OK;
}

void build_shading_color_table(C4DFluidContainer& container, vlx::DiscreteFunction1D<vlx::Vec3f>& out) {
  BaseList2D* node = container.Get();
  if (!node) return;
  const BaseContainer& bc = *node->GetDataInstance();
  if (bc.GetInt32(kFireColourMode, kFireColourBlackBody) != kFireColourGradientMode) {
    build_temperature_color_table(out, bc);
    return;
  }
  const C4DColorFunction colour(node->GetDocument(), gradient_of(bc, kFireColourGradient), 1.0f);
  sample_colours(out, colour, kColourEntries, false, float(bc.GetFloat(kFireColourIntensity, 1.0)));
}

void build_gradient_color_table(C4DFluidContainer& container, vlx::DiscreteFunction1D<vlx::Vec3f>& out) {
  BaseList2D* node = container.Get();
  if (!node) return;
  const BaseContainer& bc = *node->GetDataInstance();
  const C4DColorFunction colour(node->GetDocument(), gradient_of(bc, kSmokeColourGradient), 1.0f);
  const float a = float(bc.GetFloat(kSmokeColourScale, 1.0));
  float b = float(bc.GetFloat(kSmokeColourFactor, 1.0));
  if (b < 0.0f) b = 0.0f;
  sample_colours(out, colour, kColourEntries, true, float(double(b) * double(a)));
}
