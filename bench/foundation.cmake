vlx_bench(foundation_bench AREA foundation SOURCES foundation_bench.cpp)
