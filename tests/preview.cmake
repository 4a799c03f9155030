# The viewport preview: slice geometry, transfer tables and the render
# record, the GPU framework's wrappers and the slicer, through the
# framework's stand-in.
vlx_test(preview_test AREA preview SOURCES
  preview/preview_geometry_test.cpp
  preview/preview_transfer_test.cpp
  preview/preview_slicer_test.cpp
  support/allocation_limit.cpp)

# The hooks on the GPU classes and their tracked queues, without the host
# (also a ThreadSanitizer suite).
vlx_test(metal_bridge_test AREA metal_bridge SOURCES preview/metal_bridge_test.cpp)
