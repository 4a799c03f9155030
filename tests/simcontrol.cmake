# Simulation control in the host: the simulation window, its commands and
# runs (batch and interactive) through the host stand-in, and the host's
# progress window.
vlx_test(c4d_simcontrol_test AREA c4d
  SOURCES c4d/windows/simulation_window_test.cpp c4d/windows/progress_dialog_test.cpp c4d/run/simulation_run_test.cpp
          c4d/run/interactive_run_test.cpp)
target_compile_definitions(c4d_simcontrol_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
