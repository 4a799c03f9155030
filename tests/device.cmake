vlx_test(device_field_test AREA device SOURCES device_field_test.cpp)
vlx_test(device_dispatch_test AREA device SOURCES device_dispatch_test.cpp)
vlx_test(device_runtime_test AREA device SOURCES device_runtime_test.cpp)
