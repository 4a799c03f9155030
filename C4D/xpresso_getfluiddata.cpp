// The fluid data node operator.
#include "C4D/plugin_registration.h"

namespace {
// The operator's ports and calculation come with the scene bridge; until
// then it is the host's default operator.
class GetFluidData : public GvOperatorData {
 public:
  static NodeData* Alloc() { return new GetFluidData; }
};
}  // namespace

Bool register_get_fluid_data() { return register_fluid_operator(1024545, 10049, "GVgetfluiddata", GetFluidData::Alloc); }
