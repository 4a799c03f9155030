# Simulation control in the host: the simulation window, its commands and
# runs (batch and interactive) through the host stand-in, and the host's
# progress window.
vlx_test(c4d_simcontrol_test AREA c4d
  SOURCES c4d_simulation_window_test.cpp c4d_progress_dialog_test.cpp c4d_simulation_run_test.cpp
          c4d_interactive_run_test.cpp)
target_compile_definitions(c4d_simcontrol_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
