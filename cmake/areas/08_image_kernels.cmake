# GPU image path: pitched device images, the sample generator, the image
# filter and the thin-lens camera record.
vlx_area(imagekernels
  SOURCES
    Core/rendering/cuda_image_sampler_host.cpp
  CUDA_SOURCES
    Core/rendering/cuda_image_sampler.cu
  DEPENDS device
)
