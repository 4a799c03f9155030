# The volume renderer: tables, samplers and shaders, the frame hand-over,
# volume sampling, the ray caster, single and multiple scattering, the light
# propagation map and the periphery.
vlx_test(rendering_test AREA rendering SOURCES
  rendering/rendering_tables_test.cpp
  rendering/rendering_sampling_test.cpp
  rendering/rendering_queue_test.cpp
  rendering/rendering_raycast_test.cpp
  rendering/rendering_scatter_test.cpp
  rendering/rendering_periphery_test.cpp
  LABELS parallel_loops)

# The render tool end to end (runs the tool's executable).
vlx_test(rendering_tool_test AREA rendering SOURCES rendering/rendering_tool_test.cpp)
target_link_libraries(rendering_tool_test PRIVATE vlx_render_scene)
target_compile_definitions(rendering_tool_test PRIVATE RENDER_TOOL_PATH="$<TARGET_FILE:render_tool>")
add_dependencies(rendering_tool_test render_tool)

# The render tool's scene of a frame file (the main job's pictures): its
# bytes at every thread count and the traces of smoke it skips.
vlx_test(rendering_scene_test AREA rendering SOURCES rendering/rendering_scene_test.cpp)
target_link_libraries(rendering_scene_test PRIVATE vlx_render_scene)
