# Whole runs: start-up, run loop, clean-up, frame storage and resume, the
# timing table, up-resolution, and the main job killed and resumed.
vlx_test(runs_pipeline_test AREA headless SOURCES runs_pipeline_test.cpp)
vlx_test(runs_job_test AREA headless SOURCES runs_job_test.cpp)
target_compile_definitions(runs_job_test PRIVATE SOLVANE_PROGRAM="$<TARGET_FILE:solvane>"
                                                 RENDER_TOOL_PROGRAM="$<TARGET_FILE:render_tool>")
add_dependencies(runs_job_test solvane render_tool)
target_link_libraries(runs_job_test PRIVATE vlx_solvane_job)
foreach(job_test runs_job_resume_test runs_job_lines_test runs_job_mends_test)
  vlx_test(${job_test} AREA headless SOURCES ${job_test}.cpp)
  target_compile_definitions(${job_test} PRIVATE SOLVANE_PROGRAM="$<TARGET_FILE:solvane>")
  add_dependencies(${job_test} solvane)
  target_link_libraries(${job_test} PRIVATE vlx_solvane_job)
endforeach()
# The time left the job prints against the time it takes, alone on the machine.
vlx_test(runs_job_time_left_test AREA headless SOURCES runs_job_time_left_test.cpp SERIAL)
target_compile_definitions(runs_job_time_left_test PRIVATE SOLVANE_PROGRAM="$<TARGET_FILE:solvane>")
add_dependencies(runs_job_time_left_test solvane)
target_link_libraries(runs_job_time_left_test PRIVATE vlx_solvane_job)
vlx_test(runs_upres_test AREA headless SOURCES runs_upres_test.cpp)
# The time left of a run, replayed from the frame records of real runs
# (tests/data/frame_timings.csv).
vlx_test(runs_progress_test AREA headless SOURCES runs_progress_test.cpp)
target_compile_definitions(runs_progress_test PRIVATE VLX_PROGRESS_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data/frame_timings.csv")
target_link_libraries(runs_progress_test PRIVATE vlx_solvane_job)
