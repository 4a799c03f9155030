# Stand-ins for the host's scene: rigid meshes, particles and code-built
# object groups, and a run context without the pipeline manager (library
# vlx_headless, on the core alone).
vlx_area(headless
  SOURCES
    Headless/headless_scene.cpp
    Headless/headless_simulation.cpp
  DEPENDS sources solver
)
