# Numerical methods: the multigrid Poisson solver, rational splines and their
# sampled function tables, spline-driven field operations, wavelet and
# gradient noise, and their device launchers.
vlx_area(numerics
  SOURCES
    Core/math/multigrid_solver3d.cpp
    Core/math/rational_spline.cpp
    Core/math/function1d.cpp
    Core/math/spline_field_ops.cpp
    Core/math/wavelet_noise.cpp
    Core/math/perlin_noise.cpp
    Core/math/cuda_rational_spline_host.cpp
    Core/math/cuda_wavelet_noise_host.cpp
    Core/math/cuda_multigrid_host.cpp
  CUDA_SOURCES
    Core/math/cuda_rational_spline.cu
    Core/math/cuda_wavelet_noise.cu
    Core/math/cuda_multigrid.cu
  DEPENDS device
)
