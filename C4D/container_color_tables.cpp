#include "C4D/container_color_tables.h"

#include <algorithm>
#include <cmath>

#include "C4D/c4d_fluid_container.h"
#include "C4D/c4d_util.h"
#include "Core/rendering/transfer_tables.h"

namespace {

constexpr int kColorEntries = 256;

float real32(const BaseContainer& bc, Int32 id, double def) { return float(bc.GetFloat(id, def)); }

const Gradient* gradient(const BaseContainer& bc, Int32 id) {
  return static_cast<const Gradient*>(bc.GetCustomDataType(id, CUSTOMDATATYPE_GRADIENT));
}

// kColorEntries samples of the colour over [0, 1], each times `scale`
// (and times its position when asked), the products in single precision.
void sample_colors(vlx::DiscreteFunction1D<vlx::Vec3f>& table, const vlx::Function1D<vlx::Vec3f>& colour,
                   bool times_position, float scale) {
  table.x_min = 0.0;
  table.x_max = 1.0;
  table.width = 1.0;
  table.samples.resize(kColorEntries);
  for (int i = 0; i < kColorEntries; ++i) {
    const double x = double(i) / double(kColorEntries - 1);
    const vlx::Vec3f c = colour.evaluate(x);
    const float f = times_position ? float(x) * scale : scale;
    for (int k = 0; k < 3; ++k) table.samples[size_t(i)][k] = c[k] * f;
  }
}

}  // namespace

void build_gradient_color_table(C4DFluidContainer& container, vlx::DiscreteFunction1D<vlx::Vec3f>& table) {
  BaseList2D* node = container.Get();
  if (!node) return;
  const BaseContainer& bc = *node->GetDataInstance();
  const C4DColorFunction colour(node->GetDocument(), gradient(bc, 1202), 1.0f);
  const float a = real32(bc, 1018, 1.0);
  const float b = std::max(real32(bc, 1204, 1.0), 0.0f);
  sample_colors(table, colour, true, float(double(b) * double(a)));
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
  sample_colors(table, colour, false, real32(bc, 1042, 1.0));
}

void build_temperature_color_table(vlx::DiscreteFunction1D<vlx::Vec3f>& table, const BaseContainer& bc) {
  const float low = real32(bc, 1234, 1000.0);
  float high = real32(bc, 1127, 2000.0);
  if (!(high > low)) high = low;
  const float q = real32(bc, 1299, 0.0);
  const double scale = q != 0.0f ? 1.0 / double(q) : 4503599627370496.0;
  const double mix = std::exp(-bc.GetFloat(1403, 0.0));
  const vlx::Vec3f tint{{real32(bc, 1300, 1.0), real32(bc, 1301, 1.0), real32(bc, 1302, 1.0)}};
  vlx::blackbody_ramp(table, tint, kColorEntries, double(low), double(high), scale, mix);
}
