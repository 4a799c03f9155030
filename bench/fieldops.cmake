vlx_bench(fieldops_bench AREA fieldops SOURCES fieldops_bench.cpp)
