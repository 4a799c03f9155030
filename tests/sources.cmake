vlx_test(sources_test AREA headless SOURCES
  sources_geometry_test.cpp
  sources_objects_test.cpp
  sources_distance_test.cpp
  sources_splat_test.cpp)
