# The container in the host's GPU viewport: its render record, the view's
# matrices, the bridge's hooks on the GPU classes, and the drawport render
# object.
vlx_test(c4d_drawport_test AREA c4d_drawport SOURCES
  c4d/drawport/render_record_test.cpp
  c4d/drawport/metal_bridge_test.cpp
  c4d/drawport/metal_swizzle_test.mm
  c4d/drawport/fluid_container_renderer_test.cpp
  support/allocation_limit.cpp)
target_compile_definitions(c4d_drawport_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")

# The replayed picture (OpenGL through surfaceless EGL: no display needed).
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
vlx_test(c4d_preview_picture_test AREA c4d_drawport SOURCES
  c4d/drawport/preview_picture_test.cpp
  preview/gl_replay.cpp)
target_link_libraries(c4d_preview_picture_test PRIVATE OpenGL::OpenGL OpenGL::EGL)
