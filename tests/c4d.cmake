# The plug-in shell on a virtual display, driven by the host stand-in.
vlx_test(c4d_shell_test AREA c4d SOURCES c4d/shell/shell_test.cpp DISPLAY)
target_compile_definitions(c4d_shell_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
# The plug-in's shared helpers, the host stand-in itself, and a start
# without a windowing toolkit.
vlx_test(c4d_test AREA c4d
  SOURCES c4d/common/helpers_test.cpp host_sdk_test.cpp c4d/shell/start_fallback_test.cpp)
target_compile_definitions(c4d_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
# The fluid container, its table of parameters and the host-side data
# types, through the host stand-in.
vlx_test(c4d_container_test AREA c4d
  SOURCES c4d/object/fluid_container_test.cpp c4d/object/fluid_container_params_test.cpp
          c4d/data_types/data_types_test.cpp)
target_compile_definitions(c4d_container_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
