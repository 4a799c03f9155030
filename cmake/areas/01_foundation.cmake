# Grids, small value types, exceptions, logging, settings, text helpers, the
# main-thread call queue and signals, the build's version texts.
vlx_area(foundation
  SOURCES
    Core/math/number_util.cpp
    Core/math/rational.cpp
    Core/util/exception.cpp
    Core/util/logger.cpp
    Core/util/md5.cpp
    Core/util/progress_timer.cpp
    Core/util/rw_lock.cpp
    Core/util/settings.cpp
    Core/util/signal.cpp
    Core/util/string_util.cpp
    Core/util/thread_id.cpp
    Core/util/version.cpp
)
