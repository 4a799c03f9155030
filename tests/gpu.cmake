vlx_test(gpu_launch_test AREA device SOURCES
  gpu_launch_test.cpp
  gpu_fieldops_test.cpp
  gpu_reduction_test.cpp)
vlx_test(gpu_fallback_test AREA io SOURCES gpu_fallback_test.cpp)
vlx_test(gpu_numerics_test AREA numerics SOURCES gpu_spline_noise_test.cpp)
vlx_test(gpu_image_test AREA imagekernels SOURCES gpu_image_test.cpp)
vlx_test(gpu_multigrid_test AREA numerics SOURCES gpu_multigrid_test.cpp)
vlx_test(gpu_fluid_test AREA solver SOURCES gpu_fluid_test.cpp)
vlx_test(gpu_forces_test AREA solver SOURCES gpu_forces_test.cpp)
