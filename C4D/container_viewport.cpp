// The fluid container's part in the scene's execution and its colour
// tables: the fire and smoke colours sampled from its colour settings.
#include <memory>

#include "C4D/c4d_fluid_container.h"
#include "C4D/c4d_util.h"
#include "Core/rendering/preview_render.h"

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

// The gradient still belongs to the container, so callers use it at once and never free it.
const Gradient* gradient_of(const BaseContainer& bc, Int32 id) {
  return static_cast<const Gradient*>(bc.GetCustomDataType(id, CUSTOMDATATYPE_GRADIENT));
}

}  // namespace

// Registers the object at a fixed priority, which is what makes the host call Execute() in its
// passes. A null list is skipped and still counts as success.
Bool C4DFluidContainer::AddToExecution(BaseObject* op, PriorityList* list) {
  if (list) list->Add(op, kExecutionPriority, EXECUTIONFLAGS::NONE);
  return true;
}

EXECUTIONRESULT C4DFluidContainer::Execute(BaseObject* op, BaseDocument*, BaseThread*, Int32, EXECUTIONFLAGS) {
  // Marking the data dirty in each pass makes the host treat the object as changed, even when no
  // parameter was edited.
  if (op) op->SetDirty(DIRTYFLAGS::DATA);
  return EXECUTIONRESULT::OK;
}

void build_shading_color_table(C4DFluidContainer& container, vlx::DiscreteFunction1D<vlx::Vec3f>& out) {
  BaseList2D* node = container.Get();
  // Without a node the table keeps its earlier contents.
  if (!node) return;
  const BaseContainer& bc = *node->GetDataInstance();
  // An unset mode reads as black body, so only an explicit gradient mode reaches the sampling
  // below.
  if (bc.GetInt32(kFireColourMode, kFireColourBlackBody) != kFireColourGradientMode) {
    build_temperature_color_table(out, bc);
    return;
  }
  const C4DColorFunction colour(node->GetDocument(), gradient_of(bc, kFireColourGradient), 1.0f);
  vlx::sample_color_function(out, colour, kColourEntries, false, 0.0, 1.0, float(bc.GetFloat(kFireColourIntensity, 1.0)));
}

void build_gradient_color_table(C4DFluidContainer& container, vlx::DiscreteFunction1D<vlx::Vec3f>& out) {
  BaseList2D* node = container.Get();
  if (!node) return;
  const BaseContainer& bc = *node->GetDataInstance();
  const C4DColorFunction colour(node->GetDocument(), gradient_of(bc, kSmokeColourGradient), 1.0f);
  const float a = float(bc.GetFloat(kSmokeColourScale, 1.0));
  // A negative factor counts as 0 and makes the whole product 0, while a negative scale passes
  // through: scale 2 with factor -0.5 gives 0, scale -2 with factor 0.5 gives -1.
  float b = float(bc.GetFloat(kSmokeColourFactor, 1.0));
  if (b < 0.0f) b = 0.0f;
  vlx::sample_color_function(out, colour, kColourEntries, true, 0.0, 1.0, float(double(b) * double(a)));
}
