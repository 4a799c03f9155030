// Builds the spline device operations for the emulated device when the build
// has no CUDA compiler.
#if !defined(VLX_HAVE_CUDA)
#include "Core/math/cuda_rational_spline.cu"
#endif
