vlx_bench(solver_bench AREA solver SOURCES solver_bench.cpp)
vlx_bench(solver_forces_bench AREA solver SOURCES forces_bench.cpp)
