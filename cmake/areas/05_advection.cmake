# Advection: context, departure-point tracing, interpolators, semi-Lagrangian
# kernels, MacCormack correction (CPU and device), plus the fluid operators
# it relies on (velocity boundaries, fresh fields).
set(VLX_ADVECTION_WIDE_SOURCES "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  # The wide kernels of the cubic sampler, the RK2 tracer and the MacCormack
  # limiter, each built for its instruction set and called only where the
  # processor runs it (the rest stays portable).
  foreach(kernel cubic rk2 limiter)
    foreach(isa avx2 avx512)
      set(wide Core/simulation/cpu_advection_${kernel}_${isa}.cpp)
      list(APPEND VLX_ADVECTION_WIDE_SOURCES ${wide})
      set(flag -mavx2)
      if(isa STREQUAL "avx512")
        set(flag -mavx512f)
      endif()
      set_source_files_properties(${CMAKE_SOURCE_DIR}/${wide} PROPERTIES COMPILE_OPTIONS "${flag}")
    endforeach()
  endforeach()
endif()
vlx_area(advection
  SOURCES
    Core/simulation/cpu_advection.cpp
    Core/simulation/cpu_advection_cubic.cpp
    Core/simulation/cpu_advection_rk2.cpp
    Core/simulation/cpu_advection_limiter.cpp
    ${VLX_ADVECTION_WIDE_SOURCES}
    Core/simulation/fluid_operators.cpp
    Core/simulation/cuda_advection_host.cpp
  CUDA_SOURCES
    Core/simulation/cuda_advection.cu
  DEPENDS device
)
