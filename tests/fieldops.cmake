vlx_test(fieldops_test AREA fieldops SOURCES
  fieldops_elementwise_test.cpp
  fieldops_border_test.cpp
  fieldops_sampling_test.cpp
  fieldops_convolution_test.cpp
  LABELS parallel_loops)
