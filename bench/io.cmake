# Predictive codec against zlib and zstd (linked here only).
vlx_bench(io_codec_bench AREA io SOURCES io_codec_bench.cpp)
target_link_libraries(io_codec_bench PRIVATE z zstd)
