# Advection: context, departure-point tracing, interpolators, semi-Lagrangian
# kernels, MacCormack correction (CPU and device), plus the fluid operators
# it relies on (velocity boundaries, fresh fields).
set(VLX_ADVECTION_WIDE_SOURCES "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  # The cubic sampler's wide kernels, each built for its instruction set and
  # called only where the processor runs it (the rest stays portable).
  set(VLX_ADVECTION_WIDE_SOURCES
    Core/simulation/cpu_advection_cubic_avx2.cpp
    Core/simulation/cpu_advection_cubic_avx512.cpp)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/Core/simulation/cpu_advection_cubic_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/Core/simulation/cpu_advection_cubic_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f")
  # The RK2 tracer's wide kernels, likewise.
  list(APPEND VLX_ADVECTION_WIDE_SOURCES
    Core/simulation/cpu_advection_rk2_avx2.cpp
    Core/simulation/cpu_advection_rk2_avx512.cpp)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/Core/simulation/cpu_advection_rk2_avx2.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx2")
  set_source_files_properties(${CMAKE_SOURCE_DIR}/Core/simulation/cpu_advection_rk2_avx512.cpp
    PROPERTIES COMPILE_OPTIONS "-mavx512f")
endif()
vlx_area(advection
  SOURCES
    Core/simulation/cpu_advection.cpp
    Core/simulation/cpu_advection_cubic.cpp
    Core/simulation/cpu_advection_rk2.cpp
    ${VLX_ADVECTION_WIDE_SOURCES}
    Core/simulation/fluid_operators.cpp
    Core/simulation/cuda_advection_host.cpp
  CUDA_SOURCES
    Core/simulation/cuda_advection.cu
  DEPENDS device
)
