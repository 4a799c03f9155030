# The scene's sources in the host stand-in: the walk, polygon and selection
# objects, particle readers, textures, object groups and the emitter tag,
# and a run of a small scene through the pipeline.
vlx_test(scene_test AREA c4d SOURCES
  scene_walk_test.cpp
  scene_polygon_test.cpp
  scene_particles_test.cpp
  scene_groups_test.cpp
  scene_tag_test.cpp
  scene_run_test.cpp
  scene_host_test.cpp)
target_compile_definitions(scene_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
# The scene's run stands on a headless container.
target_link_libraries(scene_test PRIVATE vlx_headless)
