# Grids, small value types, exceptions, logging, settings, text helpers, the
# removal of a folder tree and the files kept in a held folder, from
# descriptors, the folders derived from another made and opened inside
# their parent's descriptor, the main-thread call queue and signals, the
# build's version texts, the directory of the library file that holds the
# code, and the CUDA layer with its emulated device (the errors'
# texts come from it).
vlx_area(foundation
  SOURCES
    Platform/cuda_emu/cuda_emu.cpp
    Core/util/cuda_api.cpp
    Core/math/number_util.cpp
    Core/math/rational.cpp
    Core/math/progress_timer.cpp
    Core/util/derived_folder.cpp
    Core/util/exception.cpp
    Core/util/folder_removal.cpp
    Core/util/held_folder.cpp
    Core/util/logger.cpp
    Core/util/md5.cpp
    Core/util/plugin_directory.cpp
    Core/util/rw_lock.cpp
    Core/util/settings.cpp
    Core/util/signal.cpp
    Core/util/string_util.cpp
    Core/util/thread_id.cpp
    Core/util/version.cpp
  LIBS ${CMAKE_DL_LIBS}
)
