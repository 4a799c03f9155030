#pragma once
// Marks functions that run both on the host and inside CUDA kernels. Kernel
// bodies are written once with VLX_HD so that the emulated device (and the CPU
// twins) execute exactly the same per-cell code as the GPU.
#if defined(__CUDACC__)
#define VLX_HD __host__ __device__
#define VLX_DEVICE __device__
#else
#define VLX_HD
#define VLX_DEVICE
#endif

// A per-cell formula that is small and called once per cell: inlined on the
// host too, so that the CPU loops over a row vectorise.
#if defined(__CUDACC__)
#define VLX_HD_CELL __host__ __device__ __forceinline__
#else
#define VLX_HD_CELL __attribute__((always_inline)) inline
#endif
