# The point queries of a frame's velocity that move particles with the fluid.
vlx_test(particle_trace_test AREA solver SOURCES particle_trace_test.cpp)
