// Without nvcc the device advection is built by the host compiler for the
// emulated device.
#if !defined(VLX_HAVE_CUDA)
#include "Core/simulation/cuda_advection.cu"
#endif
