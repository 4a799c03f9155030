// The plug-in's host library for other plug-ins.
#include "C4D/plugin_ids.h"
#include "C4D/plugin_registration.h"

namespace {
// The table: the header and ten entries. The entries come with the library
// for other plug-ins; until then they are empty.
struct LibSlv : C4DLibrary {
  void* entries[10] = {};
};
static_assert(sizeof(LibSlv) == 88);
LibSlv g_lib_slv;
}  // namespace

Bool install_lib_slv() {
  g_lib_slv = LibSlv();
  return InstallLibrary(kLibSlvId, &g_lib_slv, 6, Int32(sizeof(LibSlv)));
}
