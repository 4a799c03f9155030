vlx_bench(sources_bench AREA headless SOURCES sources_bench.cpp)
target_link_libraries(sources_bench PRIVATE vlx_solver)
