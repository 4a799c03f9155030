# The names of the kernels the device launchers launch.
vlx_test(gpu_kernel_names_test AREA solver SOURCES gpu_kernel_names_test.cpp)
