# Volume rendering: shaded volumes and their shaders, channel samplers and
# transfer tables, single and multiple scattering, the light propagation map,
# view geometry and the CPU ray caster; fluid light samples and the image
# motion blur.
vlx_area(rendering
  SOURCES
    Core/rendering/render_math.cpp
    Core/rendering/judd_vos_cmf.cpp
    Core/rendering/transfer_tables.cpp
    Core/rendering/channel_sampler.cpp
    Core/rendering/shaders.cpp
    Core/rendering/container_shading.cpp
    Core/rendering/shaded_volume.cpp
    Core/rendering/volume_sampling.cpp
    Core/rendering/lighting.cpp
    Core/rendering/directional_light.cpp
    Core/rendering/single_scattering.cpp
    Core/rendering/view_geometry.cpp
    Core/rendering/renderer.cpp
    Core/rendering/light_propagation_map.cpp
    Core/rendering/multiple_scattering.cpp
    Core/rendering/fluid_light_samples.cpp
    Core/math/image.cpp
  DEPENDS numerics advection io solver
)
