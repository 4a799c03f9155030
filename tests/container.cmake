# The fluid container's behaviour in the host stand-in: its messages and
# buttons, the scene version stamp and the upgrade of older scenes, its
# panel, its viewport side and colour tables, and its particle output.
vlx_test(c4d_container_behaviour_test AREA c4d
  SOURCES c4d/object/fluid_container_messages_test.cpp c4d/object/scene_upgrade_test.cpp
          c4d/object/fluid_container_panel_test.cpp c4d/object/fluid_container_viewport_test.cpp
          c4d/object/fluid_container_particles_test.cpp)
target_compile_definitions(c4d_container_behaviour_test PRIVATE VLX_PLUGIN_DIR="${CMAKE_SOURCE_DIR}/C4D")
# The tracer that carries particles through a frame's velocity grids.
vlx_test(particle_trace_test AREA fieldops SOURCES fieldops_particle_trace_test.cpp)
