#pragma once
// The registration functions of the plug-in's classes, which the start-up
// calls in its fixed order, and the helpers they share. Each function
// lives beside its class and reports success as a boolean.
#include <memory>

#include "c4d.h"

// shell/help_tool.cpp, shell/update_check_tool.cpp
Bool RegisterHelpTool();
Bool RegisterUpdateCheckTool();
// windows/simulation_tool.cpp
Bool RegisterOpenSimDialogTool();
Bool RegisterSimulationTool();
Bool RegisterInteractiveSimTool();
Bool RegisterUpresTool();
Bool RegisterStopSimTool();
Bool RegisterContinueTool();
Bool RegisterSimulationDialogCommand();
// windows/preview_tool.cpp
Bool RegisterPreviewTool();
Bool RegisterPreviewDialogCommand();
// windows/pref_dialog.cpp
Bool RegisterS4DPrefsDialog();
// data_types/cache_list_widget.cpp, biased_spline_widget.cpp, gradient_display.cpp
Bool RegisterCacheList();
Bool RegisterBiasedSpline();
Bool RegisterGradientDisplay();
// object/fluid_container.cpp, video_post/volume_renderer.cpp, tag/volume_tag.cpp,
// library/lib_slv_impl.cpp
Bool register_fluid_container();
Bool register_volume_renderer();
Bool register_volume_tag();
Bool install_lib_slv();
// nodes/xpresso_getfluiddata.cpp, nodes/tp_fluid.cpp
Bool register_get_fluid_data();
Bool register_pfluid();

// The shared steps.

// A file of the plug-in's folder "res": plug-in path + "/res" + "/<file>".
Filename plugin_resource_file(const char* file);
// A picture of the plug-in's folder "res" (plugin_resource_file). A failed
// load leaves the bitmap empty.
std::unique_ptr<BaseBitmap> load_plugin_icon(const char* file);

// The name of the class to register under `id`, from its name resource.
// False when the string is missing or empty, after a level-3 line naming
// the resource: the class is then left unregistered, which does not fail
// the start-up.
bool registration_name(Int32 name_resource, Int32 id, String& name);
// A command named by a resource string, which is also its help text, with
// its icon: true with nothing registered when the string is missing or
// empty (registration_name), else the host's answer.
Bool register_resource_command(Int32 id, Int32 name_resource, const char* icon_file, CommandData* (*make)());
// A command hidden from the plug-in menu, with a literal name, no icon and
// no help.
Bool register_hidden_command(Int32 id, const char* name, CommandData* data);

// A custom data type with its parameter widget: installs the widget's
// library of the host's standard custom-widget functions, then registers
// the type and the widget. The first failure ends it with false.
struct DataTypeRegistration {
  Int32 library_id;
  const char* type_name;
  Int32 type_info;
  Int32 disk_level;
  const char* gui_name;
  Int32 gui_info;
};
Bool register_data_type_with_gui(const DataTypeRegistration& r, CustomDataTypeClass* type, CustomGuiData* gui);

// A node operator of the plug-in's group, with the host's operator icon:
// false when its name resource is missing or empty or the icon is not
// available, else the host's answer.
Bool register_fluid_operator(Int32 id, Int32 name_resource, const char* description, DataAllocator* allocator);
