# The render path in the host: the volume render video post, the host
# lights, the render-time shaded volume with its shading inputs and its
# render-time simulation, a picture rendered through the video post and the
# questions about the render in progress, driven by the host stand-in's
# renderer.
vlx_test(c4d_render_test AREA c4d
  SOURCES c4d/video_post/video_post_test.cpp c4d/video_post/lighting_test.cpp c4d/video_post/shading_test.cpp
          c4d/video_post/render_simulation_test.cpp c4d/video_post/render_picture_test.cpp)
target_compile_definitions(c4d_render_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
target_link_libraries(c4d_render_test PRIVATE vlx_render_scene)
