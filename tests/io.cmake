# Codec and container-file robustness (also run under the sanitizers).
vlx_test(io_robust_test AREA io SOURCES io/io_robust_test.cpp LABELS io_robust)
# Inputs of the readers that were found from outside (tests/io/data).
target_compile_definitions(io_robust_test PRIVATE VLX_IO_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/io/data/")
# Byte formats, frame times and container-file details.
vlx_test(io_format_test AREA io SOURCES io/io_format_test.cpp)
# Cached frames, the sequence cache, cache directories and the registry.
vlx_test(io_cache_test AREA io SOURCES io/io_cache_test.cpp)
# The order of syncs and renames of a frame write (replaces fsync and rename).
vlx_test(io_durable_test AREA io SOURCES io/io_durable_test.cpp)
# The files a cache keeps in its folder against what is planted there, a
# swapped folder name and the temporaries of killed writers.
vlx_test(io_kept_files_test AREA io SOURCES io/io_kept_files_test.cpp)
