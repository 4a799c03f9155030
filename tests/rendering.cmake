# The volume renderer: tables, samplers and shaders, the frame hand-over,
# volume sampling, the ray caster, single and multiple scattering, the light
# propagation map and the periphery.
vlx_test(rendering_test AREA rendering SOURCES
  rendering/rendering_raycast_test.cpp)
