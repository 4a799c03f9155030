# CPU field operations: iteration drivers, element-wise operations and
# reductions, borders, resampling, sampling and geometry, convolution.
vlx_area(fieldops
  SOURCES
    Core/math/field_ops.cpp
    Core/math/field_border.cpp
    Core/math/field_sampling.cpp
    Core/math/field_resample.cpp
    Core/math/convolution.cpp
    Core/math/particle_trace.cpp
  DEPENDS foundation
)
