# Grids, small value types, exceptions, logging, settings, text helpers.
vlx_area(foundation
  SOURCES
    Platform/host/c4d_console.cpp
    Core/util/exception.cpp
    Core/util/logger.cpp
    Core/util/string_util.cpp
    Core/util/thread_id.cpp
)
