// The gradient display parameter type and its widget.
#include "C4D/plugin_registration.h"

namespace {
// The display comes with the gradient display widget; until then the type
// and the widget are the host's defaults.
class GradientDisplayDataTypeClass : public CustomDataTypeClass {
 public:
  Int32 GetId() override { return 1025112; }
};
class GradientDisplayGuiData : public CustomGuiData {
 public:
  Int32 GetId() override { return 1025113; }
};
}  // namespace

Bool RegisterGradientDisplay() {
  return register_data_type_with_gui({1025112, "VLX_GRADIENT_DISPLAY", 128, 0, "VLX_GRADIENT_DISPLAY_GUI", 0},
                                     new GradientDisplayDataTypeClass, new GradientDisplayGuiData);
}
