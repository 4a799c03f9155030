# The particle fluid node over a large cached frame against a plain
# trilinear sample of the same field.
vlx_bench(pfluid_bench AREA c4d SOURCES pfluid_bench.cpp)
target_include_directories(pfluid_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
