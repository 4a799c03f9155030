# Helpers that define the libraries of the system from its areas, its tests
# and its benchmarks.
#
# An area (cmake/areas/*.cmake, one vlx_area call) belongs to one of four
# libraries, which follow the layers of the README's layout:
#   core      vlx_core: Core/ (but the windows) and the emulated device; no
#             windowing toolkit, no GTK, no host stand-in. The main job and
#             the render tool link nothing else of the system.
#   ui        vlx_ui: the windowing layer (Core/ui, wxWidgets), on the core.
#   headless  vlx_headless: the run without a host (Headless/), on the core.
#   plugin    vlx_plugin: the plug-in (C4D/) with the host stand-in
#             (Platform/host, GTK), on the windowing layer.
# An area names its library with LIBRARY; without it the library follows
# from the folders of its sources (C4D/ or Platform/host/: plugin, else
# Core/ui/: ui, else Headless/: headless, else core).
#
# By default each library is one static library. With VLX_SPLIT_LIBS=ON each
# area becomes a static library vlx_<area> that links the areas it depends
# on, and tests link only the area they test; vlx_<library> then links every
# area of that library. Without the split, vlx_<area> names the library of
# the area.

set_property(GLOBAL PROPERTY VLX_AREAS "")
set(VLX_LIBRARY_KINDS core ui headless plugin)
# What each library builds on.
set(VLX_LIBRARY_BELOW_core "")
set(VLX_LIBRARY_BELOW_ui core)
set(VLX_LIBRARY_BELOW_headless core)
set(VLX_LIBRARY_BELOW_plugin ui core)

# Compile settings and dependencies of a target of the given library kind.
function(vlx_setup_target tgt kind)
  target_include_directories(${tgt} PUBLIC ${CMAKE_SOURCE_DIR})
  target_include_directories(${tgt} SYSTEM PUBLIC ${RAPIDJSON_INCLUDE})
  target_compile_options(${tgt} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${VLX_CXX_FLAGS}>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-fopenmp,-Wall,-Wextra,-ffp-contract=off --expt-relaxed-constexpr -fmad=false>)
  target_link_libraries(${tgt} PUBLIC
    vlx_openmp Threads::Threads
    Boost::filesystem Boost::system Boost::regex Boost::date_time Boost::random)
  if(kind STREQUAL "ui" OR kind STREQUAL "plugin")
    target_link_libraries(${tgt} PUBLIC ${wxWidgets_LIBRARIES})
    target_include_directories(${tgt} SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(${tgt} PUBLIC ${wxWidgets_DEFINITIONS})
  endif()
  if(kind STREQUAL "plugin")
    # The host SDK's headers are included by their own names.
    target_include_directories(${tgt} PUBLIC ${CMAKE_SOURCE_DIR}/Platform/host)
  endif()
  if(VLX_HAVE_CUDA)
    target_compile_definitions(${tgt} PUBLIC VLX_HAVE_CUDA=1)
    target_link_libraries(${tgt} PUBLIC CUDA::cudart_static)
    set_target_properties(${tgt} PROPERTIES CUDA_SEPARABLE_COMPILATION OFF)
  endif()
endfunction()

# The library kind that an area's sources imply.
function(vlx_library_of_sources out)
  set(kind core)
  foreach(s ${ARGN})
    if(s MATCHES "^(C4D|Platform/host)/")
      set(kind plugin)
    elseif(s MATCHES "^Core/ui/" AND NOT kind STREQUAL "plugin")
      set(kind ui)
    elseif(s MATCHES "^Headless/" AND kind STREQUAL "core")
      set(kind headless)
    endif()
  endforeach()
  set(${out} ${kind} PARENT_SCOPE)
endfunction()

# vlx_area(name [LIBRARY core|ui|headless|plugin] SOURCES a.cpp b.cpp
#          CUDA_SOURCES k.cu DEPENDS other_area LIBS imported::target)
function(vlx_area name)
  cmake_parse_arguments(A "" "LIBRARY" "SOURCES;CUDA_SOURCES;DEPENDS;LIBS" ${ARGN})
  if(A_LIBRARY)
    if(NOT A_LIBRARY IN_LIST VLX_LIBRARY_KINDS)
      message(FATAL_ERROR "vlx_area(${name}): LIBRARY ${A_LIBRARY} is none of ${VLX_LIBRARY_KINDS}")
    endif()
    set(kind ${A_LIBRARY})
  else()
    vlx_library_of_sources(kind ${A_SOURCES} ${A_CUDA_SOURCES})
  endif()
  set(srcs ${A_SOURCES})
  if(VLX_HAVE_CUDA)
    list(APPEND srcs ${A_CUDA_SOURCES})
  endif()
  list(TRANSFORM srcs PREPEND ${CMAKE_SOURCE_DIR}/)
  set_property(GLOBAL APPEND PROPERTY VLX_AREAS ${name})
  set_property(GLOBAL PROPERTY VLX_AREA_${name}_LIBRARY ${kind})
  set_property(GLOBAL PROPERTY VLX_AREA_${name}_SOURCES ${srcs})
  set_property(GLOBAL PROPERTY VLX_AREA_${name}_DEPENDS ${A_DEPENDS})
  set_property(GLOBAL PROPERTY VLX_AREA_${name}_LIBS ${A_LIBS})
endfunction()

function(vlx_finish_core)
  get_property(areas GLOBAL PROPERTY VLX_AREAS)
  foreach(kind ${VLX_LIBRARY_KINDS})
    set(areas_${kind} "")
  endforeach()
  foreach(a ${areas})
    get_property(kind GLOBAL PROPERTY VLX_AREA_${a}_LIBRARY)
    list(APPEND areas_${kind} ${a})
  endforeach()

  if(VLX_SPLIT_LIBS)
    foreach(a ${areas})
      get_property(kind GLOBAL PROPERTY VLX_AREA_${a}_LIBRARY)
      get_property(srcs GLOBAL PROPERTY VLX_AREA_${a}_SOURCES)
      add_library(vlx_${a} STATIC ${srcs})
      vlx_setup_target(vlx_${a} ${kind})
    endforeach()
    # Each library: the area of its own name, which then links the library's
    # other areas, or else an interface library over all of them.
    foreach(kind ${VLX_LIBRARY_KINDS})
      if(NOT TARGET vlx_${kind})
        add_library(vlx_${kind} INTERFACE)
      endif()
      foreach(a ${areas_${kind}})
        if(NOT a STREQUAL kind)
          target_link_libraries(vlx_${kind} INTERFACE vlx_${a})
        endif()
      endforeach()
    endforeach()
    foreach(a ${areas})
      get_property(kind GLOBAL PROPERTY VLX_AREA_${a}_LIBRARY)
      get_property(deps GLOBAL PROPERTY VLX_AREA_${a}_DEPENDS)
      foreach(d ${deps})
        target_link_libraries(vlx_${a} PUBLIC vlx_${d})
      endforeach()
      foreach(below ${VLX_LIBRARY_BELOW_${kind}})
        target_link_libraries(vlx_${a} PUBLIC vlx_${below})
      endforeach()
      get_property(libs GLOBAL PROPERTY VLX_AREA_${a}_LIBS)
      target_link_libraries(vlx_${a} PUBLIC ${libs})
    endforeach()
  else()
    foreach(kind ${VLX_LIBRARY_KINDS})
      set(all "")
      foreach(a ${areas_${kind}})
        get_property(srcs GLOBAL PROPERTY VLX_AREA_${a}_SOURCES)
        list(APPEND all ${srcs})
      endforeach()
      if(all)
        add_library(vlx_${kind} STATIC ${all})
        vlx_setup_target(vlx_${kind} ${kind})
      else()
        add_library(vlx_${kind} INTERFACE)
      endif()
    endforeach()
    foreach(kind ${VLX_LIBRARY_KINDS})
      get_target_property(type vlx_${kind} TYPE)
      set(scope PUBLIC)
      if(type STREQUAL "INTERFACE_LIBRARY")
        set(scope INTERFACE)
      endif()
      foreach(below ${VLX_LIBRARY_BELOW_${kind}})
        target_link_libraries(vlx_${kind} ${scope} vlx_${below})
      endforeach()
      foreach(a ${areas_${kind}})
        get_property(libs GLOBAL PROPERTY VLX_AREA_${a}_LIBS)
        target_link_libraries(vlx_${kind} ${scope} ${libs})
        if(NOT a STREQUAL kind)
          add_library(vlx_${a} ALIAS vlx_${kind})
        endif()
      endforeach()
    endforeach()
  endif()
endfunction()

# vlx_test(name AREA area SOURCES t.cpp [LABELS ...] [DISPLAY] [SERIAL])
# One GoogleTest executable; its cases are registered with CTest. With
# DISPLAY, every case runs on a private virtual X display of its own; with
# SERIAL, every case runs with no other test beside it (for cases that watch
# the machine's own time). Every
# test program links the one entry point (tests/support/test_main.cpp),
# compiled once as the object library vlx_test_main.
function(vlx_test name)
  cmake_parse_arguments(T "DISPLAY;SERIAL" "AREA" "SOURCES;LABELS" ${ARGN})
  if(NOT TARGET vlx_test_main)
    add_library(vlx_test_main OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
    target_compile_options(vlx_test_main PRIVATE ${VLX_CXX_FLAGS})
    target_link_libraries(vlx_test_main PRIVATE GTest::gtest)
  endif()
  list(TRANSFORM T_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tests/)
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${VLX_CXX_FLAGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE vlx_test_main vlx_${T_AREA} GTest::gtest GTest::gmock)
  if(T_DISPLAY)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/with_display.sh)
  endif()
  # Worker threads wait passively, so parallel test processes do not starve
  # each other of cores.
  # (An empty LABELS value would vanish from the property list and take
  # ENVIRONMENT as the label, so it is passed only when given.)
  set(props TIMEOUT 300 ENVIRONMENT "OMP_WAIT_POLICY=passive")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# vlx_bench(name AREA area SOURCES b.cpp)
function(vlx_bench name)
  cmake_parse_arguments(B "" "AREA" "SOURCES" ${ARGN})
  list(TRANSFORM B_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/bench/)
  add_executable(${name} ${B_SOURCES})
  target_compile_options(${name} PRIVATE ${VLX_CXX_FLAGS})
  target_link_libraries(${name} PRIVATE vlx_${B_AREA} benchmark::benchmark)
endfunction()
