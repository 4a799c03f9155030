// Builds the device wavelet-noise fill for the emulated device when the
// build has no CUDA compiler.
#if !defined(VLX_HAVE_CUDA)
#include "Core/math/cuda_wavelet_noise.cu"
#endif
