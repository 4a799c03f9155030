vlx_test(advection_test AREA advection SOURCES advection_test.cpp)
vlx_test(advection_device_test AREA advection SOURCES advection_device_test.cpp)
vlx_test(advection_cubic_test AREA advection SOURCES advection_cubic_test.cpp)
vlx_test(advection_rk2_test AREA advection SOURCES advection_rk2_test.cpp)
vlx_test(advection_limiter_test AREA advection SOURCES advection_limiter_test.cpp)
# The vector width capped from the environment, in a process of its own.
add_test(NAME VectorWidth.TheLoopsTakeTheCapOfTheEnvironment.sse
         COMMAND advection_cubic_test --gtest_filter=VectorWidth.TheLoopsTakeTheCapOfTheEnvironment)
set_tests_properties(VectorWidth.TheLoopsTakeTheCapOfTheEnvironment.sse PROPERTIES TIMEOUT 60
                     ENVIRONMENT "OMP_WAIT_POLICY=passive;VLX_VECTOR_WIDTH=sse")
# The main job's frames at every thread count and vector width.
vlx_test(advection_job_test AREA headless SOURCES advection_job_test.cpp)
target_compile_definitions(advection_job_test PRIVATE SOLVANE_PROGRAM="$<TARGET_FILE:solvane>")
add_dependencies(advection_job_test solvane)
target_link_libraries(advection_job_test PRIVATE vlx_solvane_job)
