vlx_bench(solver_bench AREA solver SOURCES solver_bench.cpp)
