# Container files and the frame cache: codecs, BCF files, cached frames, the
# sequence cache, cache directories and their registry.
vlx_area(io
  SOURCES
    Core/io/frame_time.cpp
    Core/io/compression.cpp
    Core/io/binary_container_file.cpp
    Core/io/frame_files.cpp
    Core/io/record_bytes.cpp
    Core/io/simulation_cache_frame.cpp
    Core/io/sequence_cache.cpp
    Core/io/cache_frame_guard.cpp
    Core/io/simulation_cache.cpp
    Core/io/cache_hive.cpp
    Core/io/field_stats.cpp
  DEPENDS device
)
