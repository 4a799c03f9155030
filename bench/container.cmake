# The fluid container's particle output against plain sampling of the same
# cached flow.
vlx_bench(container_bench AREA c4d SOURCES container_bench.cpp)
