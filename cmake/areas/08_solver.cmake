# Fluid solver modules and the simulation pipeline: module interfaces, the
# parameter record, the fluid operators, the velocity field, the pressure
# projection and the pipeline manager with its frame step and container
# adaptation.
vlx_area(solver
  SOURCES
    Core/simulation/simulation_module.cpp
    Core/simulation/simulation_parameters.cpp
    Core/simulation/fluid_tools3d.cpp
    Core/simulation/field_dispatch.cpp
    Core/simulation/velocity_field.cpp
    Core/simulation/velocity_projection.cpp
    Core/simulation/simulation_pipeline_manager.cpp
    Core/simulation/frame_step.cpp
    Core/simulation/container_adaptation.cpp
    Core/simulation/workspace_memory.cpp
  DEPENDS advection numerics io ui
)
