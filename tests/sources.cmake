vlx_test(sources_test AREA headless SOURCES
  sources_geometry_test.cpp
  sources_objects_test.cpp)
