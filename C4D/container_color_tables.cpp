/*
 * Samples the container's gradients into colour tables for smoke and fire. Both functions read the
 * parameters from the object's node data and return with the table untouched when there is no
 * object. The fire table comes from build_temperature_color_table instead when its mode is not the
 * gradient one.
 */
#include "C4D/container_color_tables.h"

#include <algorithm>

#include "C4D/c4d_fluid_container.h"
#include "C4D/c4d_util.h"
#include "C4D/container_render_info.h"
#include "Core/rendering/preview_render.h"

namespace {

constexpr int kColorEntries = 256;

float real32(const BaseContainer& bc, Int32 id, double def) { return float(bc.GetFloat(id, def)); }

const Gradient* gradient(const BaseContainer& bc, Int32 id) {
  return static_cast<const Gradient*>(bc.GetCustomDataType(id, CUSTOMDATATYPE_GRADIENT));
}

}  // namespace

void build_gradient_color_table(C4DFluidContainer& container, vlx::DiscreteFunction1D<vlx::Vec3f>& table) {
  BaseList2D* node = container.Get();
  if (!node) return;
  const BaseContainer& bc = *node->GetDataInstance();
  const C4DColorFunction colour(node->GetDocument(), gradient(bc, 1202), 1.0f);
  const float a = real32(bc, 1018, 1.0);
  const float b = std::max(real32(bc, 1204, 1.0), 0.0f);
  // With 1018 at 2 and 1204 at 0.75 the scale is 1.5, so the gradient's colour at x = 0.5 is
  // multiplied by 0.75. A negative 1204 was raised to 0 and gives black throughout.
  vlx::sample_color_function(table, colour, kColorEntries, true, 0.0, 1.0, float(double(b) * double(a)));
}

void build_shading_color_table(C4DFluidContainer& container, vlx::DiscreteFunction1D<vlx::Vec3f>& table) {
  BaseList2D* node = container.Get();
  if (!node) return;
  const BaseContainer& bc = *node->GetDataInstance();
  if (bc.GetInt32(1178, 1179) != 1179) {
    build_temperature_color_table(table, bc);
    return;
  }
  const C4DColorFunction colour(node->GetDocument(), gradient(bc, 1037), 1.0f);
  vlx::sample_color_function(table, colour, kColorEntries, false, 0.0, 1.0, real32(bc, 1042, 1.0));
}
