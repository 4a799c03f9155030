# The ray caster on a 640x480 image of a 128^3 plume: single and multiple
# scattering, all cores and one, and empty-space skipping.
vlx_bench(rendering_bench AREA rendering SOURCES rendering_bench.cpp)
target_link_libraries(rendering_bench PRIVATE vlx_render_scene)
