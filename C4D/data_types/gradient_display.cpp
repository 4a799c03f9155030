// The gradient display parameter: a bar in the attribute manager that shows
// the fire colour ramp which the active fluid container's temperature
// colour parameters make. Its value holds nothing; the bar reads the active
// object.
#include "C4D/data_types/gradient_display.h"

#include <algorithm>
#include <cmath>

#include "C4D/common/color_tables.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/gadget_frame.h"
#include "Core/math/function1d.h"

namespace {

// An sRGB-encoded channel of a linear value.
float srgb(float v) { return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; }

// The parameter needs a value object to exist, though there is nothing to keep in it, so a clone
// is simply a new one.
class GradientDisplayData : public CustomDataType {
 public:
  CustomDataType* Clone() const override { return new GradientDisplayData; }
};

}  // namespace

Bool GradientDisplayControl::GetMinSize(Int32& w, Int32& h) {
  w = 100;
  h = 15;
  return true;
}

// The frame is drawn before the active object is looked up, so with no document, no active object
// or another object type the gadget shows as an empty frame. The colour table is rebuilt from the
// object's parameters at every draw; nothing is cached between draws.
void GradientDisplayControl::DrawMsg(Int32, Int32, Int32, Int32, const BaseContainer&) {
  const Int32 w = GetWidth(), h = GetHeight();
  draw_gadget_frame(*this, w, h);

  BaseDocument* doc = GetActiveDocument();
  BaseObject* op = doc ? doc->GetActiveObject() : nullptr;
  if (!op || op->GetType() != kFluidContainerId) return;
  vlx::DiscreteFunction1D<vlx::Vec3f> table;
  build_temperature_color_table(table, *op->GetDataInstance());
  if (w < 3) return;
  const bool enabled = IsEnabled();
  for (Int32 i = 1; i <= w - 2; ++i) {
    // The first inner column samples 0 and the last one stays just below 1: at a width of 102,
    // column 1 samples 0 and column 100 samples 0.99.
    const vlx::Vec3f c = table.evaluate(double(float(i - 1) / float(w - 2)));
    float rgb[3];
    for (int k = 0; k < 3; ++k) {
      float v = srgb(c[k]);
      // Moves the channel halfway to white: 0 becomes 0.5, 0.2 becomes 0.6 and 1 stays 1.
      if (!enabled) v = (v - 1.0f) * 0.5f + 1.0f;
      rgb[k] = std::clamp(v, 0.0f, 1.0f);
    }
    DrawSetPen(Vector(rgb[0], rgb[1], rgb[2]));
    DrawLine(i, h - 2, i, 1);
  }
}

GradientDisplayGui::GradientDisplayGui(const BaseContainer& settings, CustomGuiData* plugin)
    : iCustomGui(settings, plugin) {}

Bool GradientDisplayGui::CreateLayout() {
  AddUserArea(kGradientDisplayArea, BFH_SCALEFIT | BFV_SCALEFIT, 0, 0);
  AttachUserArea(control_, kGradientDisplayArea, USERAREAFLAGS_COREMESSAGE);
  return true;
}

Int32 GradientDisplayGui::Message(const BaseContainer& msg, BaseContainer& result) {
  // The message still goes on to the base class after the redraw, which needs every message for
  // its own handling.
  if (msg.GetId() == BFM_CORE && msg.GetInt32(BFM_CORE_ID) == EVMSG_CHANGE) control_.Redraw();
  return iCustomGui::Message(msg, result);
}

CustomDataType* GradientDisplayDataTypeClass::AllocData() { return new GradientDisplayData; }

void GradientDisplayDataTypeClass::GetDefaultProperties(BaseContainer& data) {
  data.SetInt32(DESC_CUSTOMGUI, kGradientDisplayGuiId);
  data.SetInt32(DESC_ANIMATE, 0);
}

Int32 GradientDisplayGuiData::GetResourceDataType(Int32*& table) {
  // Static because the caller reads the table through the pointer after this function has
  // returned.
  static Int32 types[] = {kGradientDisplayTypeId};
  table = types;
  return 1;
}

Bool RegisterGradientDisplay() {
  return register_data_type_with_gui(
      {kGradientDisplayTypeId, "VLX_GRADIENT_DISPLAY", 128, 0, "VLX_GRADIENT_DISPLAY_GUI", 0},
      new GradientDisplayDataTypeClass, new GradientDisplayGuiData);
}
