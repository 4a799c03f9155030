# The viewport preview: slice geometry, the render record and its transfer
# tables, the GPU framework's wrappers and the volume slicer; and the
# stand-in of that framework (Platform/metal), which is Objective-C++ on the
# GNU Objective-C runtime (Debian's gobjc++ and libobjc).
if(CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_OBJCXX_COMPILER_LAUNCHER)
  set(CMAKE_OBJCXX_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
# The C++ compiler compiles the Objective-C++ as well.
if(NOT CMAKE_OBJCXX_COMPILER)
  set(CMAKE_OBJCXX_COMPILER ${CMAKE_CXX_COMPILER})
endif()
enable_language(OBJCXX)

# The runtime library and its headers come with GCC; clang is pointed at
# them and told to emit code for that runtime.
execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE VLX_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND gcc -print-file-name=libobjc.so OUTPUT_VARIABLE VLX_OBJC_SO OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(VLX_OBJC_DIR "${VLX_OBJC_SO}" DIRECTORY)
find_library(VLX_OBJC_LIBRARY objc HINTS ${VLX_OBJC_DIR} REQUIRED)
add_library(vlx_objc INTERFACE)
target_link_libraries(vlx_objc INTERFACE ${VLX_OBJC_LIBRARY})
target_compile_options(vlx_objc INTERFACE $<$<COMPILE_LANGUAGE:OBJCXX>:-Wall -Wextra -ffp-contract=off>)
if(CMAKE_OBJCXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(vlx_objc INTERFACE $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-runtime=gcc -isystem ${VLX_GCC_INCLUDE}>)
endif()

vlx_area(metal_platform
  SOURCES
    Platform/metal/fake_metal_state.cpp
    Platform/metal/foundation.mm
    Platform/metal/fake_metal.mm
  LIBS vlx_objc
)

vlx_area(preview
  SOURCES
    Core/rendering/slice_geometry.cpp
    Core/rendering/preview_render.cpp
    Core/metal/metal_objects.mm
    Core/metal/volume_slicing.cpp
  DEPENDS rendering metal_platform
  LIBS vlx_objc
)
