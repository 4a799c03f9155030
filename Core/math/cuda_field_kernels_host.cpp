// Builds the device fills, borders, reductions and filters for the emulated
// device when the build has no CUDA compiler.
#if !defined(VLX_HAVE_CUDA)
#include "Core/math/cuda_field_kernels.cu"
#endif
