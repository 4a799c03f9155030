# A run through the simulation window against the same scene stepped by the
# pipeline directly.
vlx_bench(simcontrol_bench AREA c4d SOURCES simcontrol_bench.cpp)
target_link_libraries(simcontrol_bench PRIVATE vlx_headless)
target_compile_definitions(simcontrol_bench PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
