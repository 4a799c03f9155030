# Sources and solids: meshes and the ray crossing index, inside/outside
# classification, the solid distance transform, the simulation objects and
# groups, the particle and triangle voxelizers, polygon triangulation.
vlx_area(sources
  SOURCES
    Core/math/primitive_mesh.cpp
    Core/math/inside_outside.cpp
    Core/math/vcvdt.cpp
    Core/simulation/simulation_object.cpp
    Core/simulation/particle_voxelizer.cpp
    Core/simulation/triangle_voxelizer.cpp
    Core/simulation/polygon_triangulation.cpp
  DEPENDS numerics
)
