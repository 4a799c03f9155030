# The histogram of a 256^3 channel beside the memory triad, and a paint of
# the curve canvas beside an empty paint (under scripts/with_display.sh).
vlx_bench(ui_curve_editor_bench AREA curve_editor SOURCES ui_curve_editor_bench.cpp)
target_include_directories(ui_curve_editor_bench PRIVATE ${CMAKE_SOURCE_DIR}/bench)
# The paint runs in the host stand-in's loop.
target_link_libraries(ui_curve_editor_bench PRIVATE vlx_host)
