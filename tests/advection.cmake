vlx_test(advection_test AREA advection SOURCES advection_test.cpp)
vlx_test(advection_device_test AREA advection SOURCES advection_device_test.cpp)
vlx_test(advection_cubic_test AREA advection SOURCES advection_cubic_test.cpp)
vlx_test(advection_rk2_test AREA advection SOURCES advection_rk2_test.cpp)
