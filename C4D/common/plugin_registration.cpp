/*
 * Wraps the host's registration calls for commands, parameter types and node operators, so that a
 * class supplies little more than its ids, names and objects. Commands and operators take their
 * names from string resources, hidden commands and data types from literals. A resource command
 * without a name is skipped and counts as success, while an operator without one fails.
 */
#include "C4D/common/plugin_registration.h"

#include <memory>
#include <string>

#include "C4D/common/plugin_ids.h"
#include "Core/util/logger.h"

namespace {

// The host's general operator class and the icon of the plug-in's operators.
constexpr Int32 kGeneralOperatorClass = 1001111;
constexpr Int32 kOperatorIcon = 300000136;

}  // namespace

Filename plugin_resource_file(const char* file) {
  return GeGetPluginPath() + Filename("/res") + Filename((std::string("/") + file).c_str());
}

std::unique_ptr<BaseBitmap> load_plugin_icon(const char* file) {
  std::unique_ptr<BaseBitmap> bmp(BaseBitmap::Alloc());
  bmp->Init(plugin_resource_file(file));
  return bmp;
}

bool registration_name(Int32 name_resource, Int32 id, String& name) {
  name = GeLoadString(name_resource);
  if (!name.IsEmpty()) return true;
  vlx::log_message("Missing name resource " + std::to_string(name_resource) + ": plug-in " + std::to_string(id) +
                       " not registered",
                   vlx::LogLevel::Error);
  return false;
}

Bool register_resource_command(Int32 id, Int32 name_resource, const char* icon_file, CommandData* (*make)()) {
  String name;
  if (!registration_name(name_resource, id, name)) return true;
  std::unique_ptr<BaseBitmap> icon = load_plugin_icon(icon_file);
  // make runs only here, after the name check, so a skipped command creates no object. The icon
  // stays owned by this function and is freed when it returns.
  return RegisterCommandPlugin(id, name, 0, icon.get(), name, make());
}

Bool register_hidden_command(Int32 id, const char* name, CommandData* data) {
  return RegisterCommandPlugin(id, String(name), PLUGINFLAG_HIDEPLUGINMENU, nullptr, String(), data);
}

Bool register_data_type_with_gui(const DataTypeRegistration& r, CustomDataTypeClass* type, CustomGuiData* gui) {
  // Until release gives a pointer up, an early return deletes its object: a failed library
  // installation frees both, a failed type registration still frees the widget.
  std::unique_ptr<CustomDataTypeClass> owned_type(type);
  std::unique_ptr<CustomGuiData> owned_gui(gui);
  // The host keeps the library's table for as long as the process runs.
  auto* library = new CustomGuiLibrary;
  FillBaseCustomGui(*library);
  if (!InstallLibrary(r.library_id, library, 1000, Int32(sizeof(CustomGuiLibrary)))) {
    delete library;
    return false;
  }
  // The library stays installed even when one of these two registrations fails.
  if (!RegisterCustomDataTypePlugin(String(r.type_name), r.type_info, owned_type.release(), r.disk_level)) return false;
  return RegisterCustomGuiPlugin(String(r.gui_name), r.gui_info, owned_gui.release());
}

Bool register_fluid_operator(Int32 id, Int32 name_resource, const char* description, DataAllocator* allocator) {
  const String name = GeLoadString(name_resource);
  if (name.IsEmpty()) return false;
  IconData icon;
  if (!GetIcon(kOperatorIcon, &icon)) return false;
  return GvRegisterOperatorPlugin(id, name, 0, allocator, String(description), 0, kGeneralOperatorClass,
                                  kOperatorGroupId, 0, icon.bmp);
}
