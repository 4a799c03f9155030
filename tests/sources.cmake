vlx_test(sources_test AREA headless SOURCES
  sources_geometry_test.cpp
  sources_objects_test.cpp
  sources_distance_test.cpp
  sources_splat_test.cpp)
vlx_test(sources_pipeline_test AREA solver SOURCES sources_pipeline_test.cpp)
target_link_libraries(sources_pipeline_test PRIVATE vlx_headless)
