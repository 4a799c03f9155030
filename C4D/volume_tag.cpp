/*
 * Registers the emitter tag with the host; an empty name string ends registration before the icon
 * is loaded.
 */
#include "C4D/volume_tag.h"

#include <memory>

#include "C4D/plugin_ids.h"
#include "C4D/plugin_registration.h"

Bool register_volume_tag() {
  const String name = GeLoadString(10004);
  if (name.IsEmpty()) return false;
  std::unique_ptr<BaseBitmap> icon = load_plugin_icon("icon_emitter.png");
  return RegisterTagPlugin(kVolumeTagId, name, 11, VolumeTag::Alloc, String("Tvolume"), icon.get(), 0);
}
