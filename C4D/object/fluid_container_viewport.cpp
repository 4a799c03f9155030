// The fluid container's part in the scene's execution and its colour
// tables: the fire and smoke colours sampled from its colour settings.
#include <memory>

#include "C4D/common/color_tables.h"
#include "C4D/object/fluid_container.h"
#include "Core/rendering/preview_render.h"

namespace {

// Shared by every container this class registers, so they all enter the scene's execution at the
// same priority.
constexpr Int32 kExecutionPriority = 4000;
constexpr int kColourEntries = 256;

// Null when the container holds no gradient under the id; both table builders pass that straight
// on to C4DColorFunction.
const Gradient* gradient_of(const BaseContainer& bc, Int32 id) {
  return static_cast<const Gradient*>(bc.GetCustomDataType(id, CUSTOMDATATYPE_GRADIENT));
}

}  // namespace

// A null list adds nothing, yet the call still reports success.
Bool C4DFluidContainer::AddToExecution(BaseObject* op, PriorityList* list) {
  if (list) list->Add(op, kExecutionPriority, EXECUTIONFLAGS::NONE);
  return true;
}

// Marking the object's data dirty on each execution makes the host treat it as changed at every
// pass, even when no parameter was edited.
EXECUTIONRESULT C4DFluidContainer::Execute(BaseObject* op, BaseDocument*, BaseThread*, Int32, EXECUTIONFLAGS) {
  if (op) op->SetDirty(DIRTYFLAGS::DATA);
  return EXECUTIONRESULT::OK;
}

void build_shading_color_table(const BaseContainer& bc, BaseDocument* doc, vlx::DiscreteFunction1D<vlx::Vec3f>& out) {
  // A container without a stored mode counts as black body, so the gradient is read only when it
  // was chosen explicitly.
  if (bc.GetInt32(kFcFireColourMode, kFireColourBlackBody) != kFireColourGradient) {
    build_temperature_color_table(out, bc);
    return;
  }
  const C4DColorFunction colour(doc, gradient_of(bc, kFcFireGradient), 1.0f);
  vlx::sample_color_function(out, colour, kColourEntries, false, 0.0, 1.0,
                             float(bc.GetFloat(kFcFireColourIntensity, 1.0)));
}

void build_gradient_color_table(const BaseContainer& bc, BaseDocument* doc, vlx::DiscreteFunction1D<vlx::Vec3f>& out) {
  const C4DColorFunction colour(doc, gradient_of(bc, kFcSmokeGradient), 1.0f);
  const float a = float(bc.GetFloat(kFcSmokeColourScale, 1.0));
  float b = float(bc.GetFloat(kFcSmokeColourFactor, 1.0));
  // Only the factor is held at 0 or above; the scale keeps its sign. A factor of 0.5 and a scale
  // of 2 sample the gradient at strength 1, a factor of -3 at strength 0.
  if (b < 0.0f) b = 0.0f;
  vlx::sample_color_function(out, colour, kColourEntries, true, 0.0, 1.0, float(double(b) * double(a)));
}
