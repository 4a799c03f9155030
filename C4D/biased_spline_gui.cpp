// The curve parameter type and its widget.
#include "C4D/plugin_ids.h"
#include "C4D/plugin_registration.h"

namespace {
// The type's operations and the widget come with the curve widget; until
// then they are the host's defaults.
class BiasedSplineDataTypeClass : public CustomDataTypeClass {
 public:
  Int32 GetId() override { return kBiasedSplineTypeId; }
};
class BiasedSplineGuiData : public CustomGuiData {
 public:
  Int32 GetId() override { return 1025068; }
};
}  // namespace

Bool RegisterBiasedSpline() {
  return register_data_type_with_gui({1025068, "VLX_BIASED_SPLINE", 128, 0, "VLX_BIASED_SPLINE_GUI", 2},
                                     new BiasedSplineDataTypeClass, new BiasedSplineGuiData);
}
