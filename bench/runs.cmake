vlx_bench(runs_bench AREA headless SOURCES runs_bench.cpp)
target_link_libraries(runs_bench PRIVATE vlx_solvane_job)
