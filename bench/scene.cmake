# The scene side of a step against its voxelization, and the particle
# readers.
vlx_bench(scene_bench AREA c4d SOURCES scene_bench.cpp)
