# The main job: the built-in plume scene and the job that runs it headless
# (a library the tests and benchmarks share), and the program "solvane".
add_library(vlx_solvane_job STATIC
  ${CMAKE_SOURCE_DIR}/tools/solvane/cache_report.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/end_estimate.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/folder_lock.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/frame_pictures.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/interrupt.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/job.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/job_folders.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/job_plan.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/job_report.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/job_run.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/job_stop.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/plume_scene.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/resume_plan.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/run_progress.cpp
  ${CMAKE_SOURCE_DIR}/tools/solvane/stored_frames.cpp)
target_compile_options(vlx_solvane_job PRIVATE ${VLX_CXX_FLAGS})
target_link_libraries(vlx_solvane_job PUBLIC vlx_headless vlx_render_scene vlx_tools_common)

add_executable(solvane ${CMAKE_SOURCE_DIR}/tools/solvane/main.cpp ${VLX_TOOL_WAIT_POLICY_SOURCE})
target_compile_options(solvane PRIVATE ${VLX_CXX_FLAGS})
target_link_libraries(solvane PRIVATE vlx_solvane_job)
