# Helpers that define the core's areas, its tests and its benchmarks.
#
# By default every area's sources go into the one static library vlx_core.
# With VLX_SPLIT_LIBS=ON each area becomes a static library vlx_<area> that
# links the areas it depends on, and tests link only the area they test.

set_property(GLOBAL PROPERTY VLX_AREAS "")

function(vlx_setup_target tgt)
  target_include_directories(${tgt} PUBLIC
    ${CMAKE_SOURCE_DIR}
    ${CMAKE_SOURCE_DIR}/Platform/host
    ${RAPIDJSON_INCLUDE})
  target_compile_options(${tgt} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${VLX_CXX_FLAGS}>
    $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-fopenmp,-Wall,-Wextra,-ffp-contract=off --expt-relaxed-constexpr -fmad=false>)
  target_link_libraries(${tgt} PUBLIC
    vlx_openmp Threads::Threads
    Boost::filesystem Boost::system Boost::regex Boost::date_time Boost::random
    ${wxWidgets_LIBRARIES})
  target_include_directories(${tgt} SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(${tgt} PUBLIC ${wxWidgets_DEFINITIONS})
  if(VLX_HAVE_CUDA)
    target_compile_definitions(${tgt} PUBLIC VLX_HAVE_CUDA=1)
    target_link_libraries(${tgt} PUBLIC CUDA::cudart_static)
    set_target_properties(${tgt} PROPERTIES CUDA_SEPARABLE_COMPILATION OFF)
  endif()
endfunction()

# vlx_area(name SOURCES a.cpp b.cpp CUDA_SOURCES k.cu DEPENDS other_area
#          LIBS imported::target)
function(vlx_area name)
  cmake_parse_arguments(A "" "" "SOURCES;CUDA_SOURCES;DEPENDS;LIBS" ${ARGN})
  set(srcs ${A_SOURCES})
  if(VLX_HAVE_CUDA)
    list(APPEND srcs ${A_CUDA_SOURCES})
  endif()
  list(TRANSFORM srcs PREPEND ${CMAKE_SOURCE_DIR}/)
  set_property(GLOBAL APPEND PROPERTY VLX_AREAS ${name})
  set_property(GLOBAL PROPERTY VLX_AREA_${name}_SOURCES ${srcs})
  set_property(GLOBAL PROPERTY VLX_AREA_${name}_DEPENDS ${A_DEPENDS})
  set_property(GLOBAL PROPERTY VLX_AREA_${name}_LIBS ${A_LIBS})
endfunction()

function(vlx_finish_core)
  get_property(areas GLOBAL PROPERTY VLX_AREAS)
  if(VLX_SPLIT_LIBS)
    foreach(a ${areas})
      get_property(srcs GLOBAL PROPERTY VLX_AREA_${a}_SOURCES)
      add_library(vlx_${a} STATIC ${srcs})
      vlx_setup_target(vlx_${a})
    endforeach()
    foreach(a ${areas})
      get_property(deps GLOBAL PROPERTY VLX_AREA_${a}_DEPENDS)
      foreach(d ${deps})
        target_link_libraries(vlx_${a} PUBLIC vlx_${d})
      endforeach()
      get_property(libs GLOBAL PROPERTY VLX_AREA_${a}_LIBS)
      target_link_libraries(vlx_${a} PUBLIC ${libs})
    endforeach()
    add_library(vlx_core INTERFACE)
    foreach(a ${areas})
      target_link_libraries(vlx_core INTERFACE vlx_${a})
    endforeach()
  else()
    set(all "")
    foreach(a ${areas})
      get_property(srcs GLOBAL PROPERTY VLX_AREA_${a}_SOURCES)
      list(APPEND all ${srcs})
    endforeach()
    add_library(vlx_core STATIC ${all})
    vlx_setup_target(vlx_core)
    foreach(a ${areas})
      add_library(vlx_${a} ALIAS vlx_core)
      get_property(libs GLOBAL PROPERTY VLX_AREA_${a}_LIBS)
      target_link_libraries(vlx_core PUBLIC ${libs})
    endforeach()
  endif()
endfunction()

# vlx_test(name AREA area SOURCES t.cpp [LABELS ...] [DISPLAY])
# One GoogleTest executable; its cases are registered with CTest. With
# DISPLAY, every case runs on a private virtual X display of its own.
function(vlx_test name)
  cmake_parse_arguments(T "DISPLAY" "AREA" "SOURCES;LABELS" ${ARGN})
  list(TRANSFORM T_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tests/)
  add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
  target_compile_options(${name} PRIVATE ${VLX_CXX_FLAGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE vlx_${T_AREA} GTest::gtest GTest::gmock)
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
