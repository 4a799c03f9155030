vlx_test(solver_operators_test AREA solver SOURCES solver_operators_test.cpp)
vlx_test(solver_projection_test AREA solver SOURCES solver_projection_test.cpp)
vlx_test(solver_velocity_test AREA solver SOURCES solver_velocity_test.cpp)
vlx_test(solver_pipeline_test AREA solver SOURCES solver_pipeline_test.cpp)
