// The preferences page.
#include "C4D/plugin_registration.h"

namespace {
// The page's parameters come with the simulation control; until then the
// page is the host's default page.
class S4DPrefsDialog : public PrefsDialogObject {
 public:
  static NodeData* Alloc() { return new S4DPrefsDialog; }
};
}  // namespace

Bool RegisterS4DPrefsDialog() {
  return PrefsDialogObject::Register(1024510, S4DPrefsDialog::Alloc, String("Solvane"), String("PSolvane"), 0,
                                     10000070);
}
