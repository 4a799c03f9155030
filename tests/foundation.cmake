vlx_test(field_test AREA foundation SOURCES field_test.cpp)
