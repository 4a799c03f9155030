# The windowing layer (library vlx_ui, wxWidgets): the hosted windowing
# application and its wake of the main-thread queue, the host's main window
# and the message boxes and folder chooser on it.
vlx_area(ui
  SOURCES
    Core/ui/plugin_app.cpp
    Core/ui/host_main_window.cpp
  DEPENDS foundation io
)
