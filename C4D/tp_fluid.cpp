// The particle fluid node operator.
#include "C4D/plugin_registration.h"

namespace {
// The operator's ports and calculation come with the scene bridge; until
// then it is the host's default operator.
class PFluid : public GvOperatorData {
 public:
  static NodeData* Alloc() { return new PFluid; }
};
}  // namespace

Bool register_pfluid() { return register_fluid_operator(1024547, 10051, "PFluid", PFluid::Alloc); }
