vlx_bench(advection_bench AREA advection SOURCES advection_bench.cpp)
# The velocity's self-advection of the main job's plume, beside the kernels
# of c7ba243 (bench/advection_reference, their wide files built for their
# instruction sets as the tree's are).
set(vlx_advection_reference_sources
  advection_reference/reference_velocity.cpp
  advection_reference/cpu_advection_cubic.cpp
  advection_reference/cpu_advection_rk2.cpp)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  foreach(kernel cubic rk2)
    foreach(isa avx2 avx512)
      set(wide advection_reference/cpu_advection_${kernel}_${isa}.cpp)
      list(APPEND vlx_advection_reference_sources ${wide})
      set(flag -mavx2)
      if(isa STREQUAL "avx512")
        set(flag -mavx512f)
      endif()
      set_source_files_properties(${CMAKE_SOURCE_DIR}/bench/${wide} PROPERTIES COMPILE_OPTIONS "${flag}")
    endforeach()
  endforeach()
endif()
vlx_bench(advection_plume_bench AREA headless SOURCES advection_plume_bench.cpp ${vlx_advection_reference_sources})
target_link_libraries(advection_plume_bench PRIVATE vlx_solvane_job)
