// Builds the sampler and filter launchers for builds without a CUDA
// compiler (their launches are refused there).
#if !defined(VLX_HAVE_CUDA)
#include "Core/rendering/cuda_image_sampler.cu"
#endif
