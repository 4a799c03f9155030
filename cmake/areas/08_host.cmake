# The stand-in of the host application and its SDK (Platform/host, in the
# plug-in's library vlx_plugin): the classes and services the plug-in calls,
# the host's records of those calls, its main window and its loop, which
# shares the platform's main loop with the windowing toolkit.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
vlx_area(host
  SOURCES
    Platform/host/c4d_animation.cpp
    Platform/host/c4d_console.cpp
    Platform/host/c4d_basecontainer.cpp
    Platform/host/c4d_basedocument.cpp
    Platform/host/c4d_baselist.cpp
    Platform/host/c4d_baseobject.cpp
    Platform/host/c4d_bitmap.cpp
    Platform/host/c4d_commands.cpp
    Platform/host/c4d_customgui.cpp
    Platform/host/c4d_gedata.cpp
    Platform/host/c4d_gedialog.cpp
    Platform/host/c4d_general.cpp
    Platform/host/c4d_gradient.cpp
    Platform/host/c4d_graphview.cpp
    Platform/host/c4d_hyperfile.cpp
    Platform/host/c4d_material.cpp
    Platform/host/c4d_particles.cpp
    Platform/host/c4d_plugin.cpp
    Platform/host/c4d_render.cpp
    Platform/host/c4d_pointobject.cpp
    Platform/host/c4d_string.cpp
    Platform/host/c4d_thread.cpp
    Platform/host/host_stub.cpp
    Platform/host/vendor_particle_libraries.cpp
  DEPENDS foundation
  LIBS PkgConfig::GTK3
)
