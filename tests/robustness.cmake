# Threads meeting in the device layer (registry, pools, transfer counts).
vlx_test(device_threads_test AREA device SOURCES device_threads_test.cpp)
# The file part of error texts.
vlx_test(error_texts_test AREA io SOURCES error_texts_test.cpp)
target_compile_definitions(error_texts_test PRIVATE VLX_SOURCE_DIR="${CMAKE_SOURCE_DIR}/")
