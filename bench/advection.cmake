vlx_bench(advection_bench AREA advection SOURCES advection_bench.cpp)
