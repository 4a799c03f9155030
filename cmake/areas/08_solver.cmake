# Fluid solver modules and the simulation pipeline: module interfaces, the
# parameter record, the fluid operators, the velocity field, the pressure
# projection, the scalar channels, the vorticity confinement and curl noise
# and the pipeline manager with its frame step, container adaptation, source
# emission and solid update.
set(VLX_SOLVER_WIDE_SOURCES "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  # The curl noise's row loop in 256-bit vectors, called only where the
  # processor runs them.
  set(VLX_SOLVER_WIDE_SOURCES Core/simulation/noise_force_operators_avx2.cpp)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/Core/simulation/noise_force_operators_avx2.cpp PROPERTIES
    COMPILE_OPTIONS "-mavx2")
endif()
vlx_area(solver
  SOURCES
    Core/simulation/simulation_module.cpp
    Core/simulation/simulation_parameters.cpp
    Core/simulation/fluid_tools3d.cpp
    Core/simulation/scaled_curl_operators.cpp
    Core/simulation/speed_measures.cpp
    Core/simulation/solid_velocity_constraint.cpp
    Core/simulation/active_box.cpp
    Core/simulation/channel_inside_solid.cpp
    Core/simulation/vorticity_operators.cpp
    Core/simulation/projection_operators.cpp
    Core/simulation/noise_force_operators.cpp
    ${VLX_SOLVER_WIDE_SOURCES}
    Core/simulation/face_force_operators.cpp
    Core/simulation/velocity_field.cpp
    Core/simulation/velocity_upres.cpp
    Core/simulation/texture_channel.cpp
    Core/simulation/velocity_projection.cpp
    Core/simulation/scalar_fluid_channel.cpp
    Core/simulation/vorticity_confinement.cpp
    Core/simulation/curl_noise.cpp
    Core/simulation/simulation_pipeline_manager.cpp
    Core/simulation/frame_step.cpp
    Core/simulation/container_adaptation.cpp
    Core/simulation/source_update.cpp
    Core/simulation/solid_update.cpp
    Core/simulation/simulation_run.cpp
    Core/simulation/simulation_storage.cpp
    Core/simulation/timing_table.cpp
    Core/simulation/cuda_fluid_tools3d_kernels_host.cpp
  CUDA_SOURCES
    Core/simulation/cuda_fluid_tools3d_kernels.cu
  DEPENDS advection numerics io sources
)
# The row loops of the force operators vectorise only when sqrt need not set
# errno and a comparison may be evaluated for every lane; neither changes a
# computed value.
set_source_files_properties(Core/simulation/scaled_curl_operators.cpp Core/simulation/speed_measures.cpp
  Core/simulation/vorticity_operators.cpp Core/simulation/noise_force_operators.cpp
  Core/simulation/face_force_operators.cpp PROPERTIES
  COMPILE_OPTIONS "-fno-math-errno;-fno-trapping-math")
