vlx_bench(numerics_bench AREA numerics SOURCES numerics_bench.cpp)
