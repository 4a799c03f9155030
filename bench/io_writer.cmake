# Frame writing of padded grids beside plain copies of the same bytes.
vlx_bench(io_writer_bench AREA io SOURCES io_writer_bench.cpp)
