vlx_bench(device_bench AREA device SOURCES device_bench.cpp)
