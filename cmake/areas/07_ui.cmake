# The windowing side: the main-thread call queue and signals, the hosted
# windowing application, the host's main window and the message boxes.
vlx_area(ui
  SOURCES
    Core/ui/signal.cpp
    Core/ui/plugin_app.cpp
    Core/ui/host_main_window.cpp
    Core/util/version.cpp
  DEPENDS foundation io host
)
