# The scene's sources in the host stand-in: the walk, polygon and selection
# objects, particle readers, textures, object groups and the emitter tag,
# and a run of a small scene through the pipeline.
vlx_test(scene_test AREA c4d SOURCES
  c4d/run/evaluated_walk_test.cpp
  c4d/run/polygon_test.cpp
  c4d/run/particles_test.cpp
  c4d/run/groups_test.cpp
  c4d/tag/volume_tag_test.cpp
  c4d/run/scene_run_test.cpp
  c4d/run/host_scene_test.cpp)
target_compile_definitions(scene_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
# The scene's run stands on a headless container.
target_link_libraries(scene_test PRIVATE vlx_headless)
