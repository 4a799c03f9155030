vlx_bench(sources_bench AREA headless SOURCES sources_bench.cpp)
