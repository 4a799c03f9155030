# Compute devices: launch shapes, GPU grids, field pools, the dual-storage
# field, the device registry and device reports (the CUDA layer and its
# emulated device are the foundation's).
vlx_area(device
  SOURCES
    Core/util/launch_config.cpp
    Core/math/field_pool.cpp
    Core/math/memory_stats.cpp
    Core/util/cuda_host_util.cpp
    Core/math/cuda_field.cpp
    Core/math/cuda_field_kernels_host.cpp
    Core/math/mfield.cpp
    Core/math/mfield_arithmetic.cpp
    Core/math/mfield_blur.cpp
    Core/simulation/fluid_system.cpp
  CUDA_SOURCES
    Core/math/cuda_field_kernels.cu
  DEPENDS fieldops
)

# CMake 3.25 does not yet know nvcc's C++20 switch; nvcc 12+ accepts it.
if(VLX_HAVE_CUDA AND NOT CMAKE_CUDA20_STANDARD_COMPILE_OPTION)
  set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION "-std=c++20")
  set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION "-std=c++20")
endif()
