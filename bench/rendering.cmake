# The ray caster on 640x480 images: the main job's pictures by grid size and
# thread count (their frames simulated by the program solvane), and a 128^3
# procedural plume: single and multiple scattering, all cores and one, and
# empty-space skipping. The program waits passively between loops, as the
# tools do.
vlx_bench(rendering_bench AREA rendering SOURCES rendering_bench.cpp)
target_sources(rendering_bench PRIVATE ${VLX_TOOL_WAIT_POLICY_SOURCE})
target_link_libraries(rendering_bench PRIVATE vlx_render_scene)
target_compile_definitions(rendering_bench PRIVATE SOLVANE_PROGRAM="$<TARGET_FILE:solvane>")
add_dependencies(rendering_bench solvane)
