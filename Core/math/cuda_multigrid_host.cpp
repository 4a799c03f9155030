// Without nvcc the device multigrid is built by the host compiler for the
// emulated device.
#if !defined(VLX_HAVE_CUDA)
#include "Core/math/cuda_multigrid.cu"
#endif
