# Advection: context, departure-point tracing, interpolators, semi-Lagrangian
# kernels, MacCormack correction (CPU and device), plus the fluid operators
# it relies on (velocity boundaries, fresh fields).
vlx_area(advection
  SOURCES
    Core/simulation/cpu_advection.cpp
    Core/simulation/fluid_operators.cpp
    Core/simulation/cuda_advection_host.cpp
  CUDA_SOURCES
    Core/simulation/cuda_advection.cu
  DEPENDS device
)
