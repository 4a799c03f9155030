# The scene side of a step against its voxelization, and the particle
# readers.
vlx_bench(scene_bench AREA c4d SOURCES scene_bench.cpp)
target_link_libraries(scene_bench PRIVATE vlx_headless)
