// Builds the sampler and filter launchers and kernels for builds without a
// CUDA compiler (the emulated device runs the kernels when the cuRAND
// headers are found, and refuses their launches otherwise).
#if !defined(VLX_HAVE_CUDA)
#include "Core/rendering/cuda_image_sampler.cu"
#endif
