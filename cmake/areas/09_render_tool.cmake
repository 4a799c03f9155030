# The render tool: renders a cached frame (or a procedural plume written
# through the frame cache) to PNG with a self-shadowing light. Its scene
# set-up and PNG files are a library that the tests and benchmarks share.
find_package(PNG REQUIRED)
add_library(vlx_render_scene STATIC
  ${CMAKE_SOURCE_DIR}/tools/render/png_io.cpp
  ${CMAKE_SOURCE_DIR}/tools/render/plume.cpp
  ${CMAKE_SOURCE_DIR}/tools/render/render_scene.cpp)
target_compile_options(vlx_render_scene PRIVATE ${VLX_CXX_FLAGS})
target_link_libraries(vlx_render_scene PUBLIC vlx_rendering PNG::PNG)

add_executable(render_tool ${CMAKE_SOURCE_DIR}/tools/render/main.cpp ${VLX_TOOL_WAIT_POLICY_SOURCE})
target_compile_options(render_tool PRIVATE ${VLX_CXX_FLAGS})
target_link_libraries(render_tool PRIVATE vlx_render_scene vlx_tools_common)
