# GPU image path: pitched device images, the sample generator, the image
# filter and the thin-lens camera record.
vlx_area(imagekernels
  SOURCES
    Core/rendering/cuda_image_sampler_host.cpp
  CUDA_SOURCES
    Core/rendering/cuda_image_sampler.cu
  DEPENDS device
)

# Without nvcc the kernels are built for the emulated device by the host
# compiler, from the cuRAND headers of a CUDA toolkit when there is one.
if(NOT VLX_HAVE_CUDA)
  find_path(VLX_CURAND_INCLUDE curand_kernel.h PATHS /usr/local/cuda/include)
  if(VLX_CURAND_INCLUDE)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/Core/rendering/cuda_image_sampler_host.cpp PROPERTIES
      COMPILE_OPTIONS "-isystem;${VLX_CURAND_INCLUDE}"
      COMPILE_DEFINITIONS VLX_HAVE_CURAND=1)
  endif()
endif()
