// Without nvcc the device fluid operators are built by the host compiler for
// the emulated device.
#if !defined(VLX_HAVE_CUDA)
#include "Core/simulation/cuda_fluid_tools3d_kernels.cu"
#endif
