# The video post's answer to camera rays against the ray caster's
# trace_ray on the same frame and lights, at 8 and 2 render threads.
vlx_bench(c4d_render_bench AREA c4d SOURCES c4d_render_bench.cpp)
target_compile_definitions(c4d_render_bench PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
