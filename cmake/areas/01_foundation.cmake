# Grids, small value types, exceptions, logging, settings, text helpers.
vlx_area(foundation
  SOURCES
    Platform/host/c4d_console.cpp
    Core/math/number_util.cpp
    Core/math/rational.cpp
    Core/util/exception.cpp
    Core/util/logger.cpp
    Core/util/md5.cpp
    Core/util/progress_timer.cpp
    Core/util/rw_lock.cpp
    Core/util/settings.cpp
    Core/util/string_util.cpp
    Core/util/thread_id.cpp
)
