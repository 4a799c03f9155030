# The usage texts of the main job and the render tool (runs both programs).
vlx_test(tools_usage_test AREA core SOURCES tools_usage_test.cpp)
target_compile_definitions(tools_usage_test PRIVATE SOLVANE_PROGRAM="$<TARGET_FILE:solvane>"
                                                    RENDER_TOOL_PROGRAM="$<TARGET_FILE:render_tool>")
add_dependencies(tools_usage_test solvane render_tool)
