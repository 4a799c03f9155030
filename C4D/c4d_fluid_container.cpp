/*
 * Registers the fluid container object with the host, carries its clone stamp into node copies,
 * and returns the cache binding.
 */
#include "C4D/c4d_fluid_container.h"

#include "C4D/plugin_ids.h"
#include "C4D/plugin_registration.h"

Bool C4DFluidContainer::CopyTo(NodeData* dest, const GeListNode*, GeListNode*, COPYFLAGS, AliasTrans*) const {
  static_cast<C4DFluidContainer*>(dest)->clone_stamp = clone_stamp;
  return true;
}

std::shared_ptr<vlx::SimulationCache> C4DFluidContainer::get_cache(bool) { return cache; }

Bool register_fluid_container() {
  const String name = GeLoadString(10000);
  // Without a name string nothing is registered, and the icon is not loaded either.
  if (name.IsEmpty()) return false;
  std::unique_ptr<BaseBitmap> icon = load_plugin_icon("icon_container.png");
  return RegisterObjectPlugin(kFluidContainerId, name, 32800, C4DFluidContainer::Alloc, String("Ovolume"), icon.get(),
                              0);
}
