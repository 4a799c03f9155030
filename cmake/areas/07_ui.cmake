# The windowing layer (library vlx_ui, wxWidgets): the hosted windowing
# application and its wake of the main-thread queue, the host's main window
# and the message boxes and folder chooser on it.
# The toolkit runs on GTK here; the host window's wrapper reaches its GDK
# window.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
vlx_area(ui
  SOURCES
    Core/ui/plugin_app.cpp
    Core/ui/host_main_window.cpp
  DEPENDS foundation io
  LIBS PkgConfig::GTK3
)
